#include "VeltraneDirect/workspace/Observed.h"

#include <vector>

namespace veltrane::direct {

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        end();
        end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
}

void Subscription::end()
{
    if (auto end = std::exchange(end_, nullptr))
        end();
}

ObserverList::ObserverList() : observers_(std::make_shared<Observers>()) {}

Subscription ObserverList::observe(Observer observer) const
{
    const std::uint64_t id = observers_->nextId++;
    observers_->byId.emplace(id, std::make_shared<const Observer>(std::move(observer)));
    return Subscription([weak = std::weak_ptr<Observers>(observers_), id] {
        if (const auto observers = weak.lock())
            observers->byId.erase(id);
    });
}

void ObserverList::notify() const
{
    // The list stays alive even if an observer destroys the thing it observes,
    // and each observer stays alive while it runs even if it unsubscribes.
    const auto observers = observers_;
    std::vector<std::uint64_t> ids;
    ids.reserve(observers->byId.size());
    for (const auto& entry : observers->byId)
        ids.push_back(entry.first);
    for (const std::uint64_t id : ids) {
        const auto found = observers->byId.find(id);
        if (found == observers->byId.end())
            continue;
        const auto observer = found->second;
        (*observer)();
    }
}

} // namespace veltrane::direct
