#pragma once
// Observable state of the main-thread models. A view subscribes to a field (or
// to a model's whole list of changes) and redraws when it is told; a write of an
// unchanged value tells nobody, except for the fields that react to every write.
// Everything here belongs to the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace veltrane::direct {

// Keeps one observer subscribed; destroying it (or end()) unsubscribes. It may
// outlive what it observes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { end(); }

    void end();

private:
    std::function<void()> end_;
};

// The observers of one thing. notify() calls, in the order they subscribed, the
// observers subscribed when it starts that are still subscribed when their turn
// comes; an observer may subscribe, unsubscribe or write observed state.
class ObserverList {
public:
    using Observer = std::function<void()>;

    ObserverList();
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    // Subscribing changes no observed state, so it works through a const reference.
    [[nodiscard]] Subscription observe(Observer observer) const;
    void notify() const;

private:
    struct Observers {
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::shared_ptr<const Observer>> byId;
    };
    std::shared_ptr<Observers> observers_;
};

// A value held once and never changed, which a worker or a list may keep while
// its owner moves on, without a copy. Equal when the values are, so a write of an
// equal value still tells nobody.
template <typename Value> struct Shared {
    std::shared_ptr<const Value> value;

    friend bool operator==(const Shared& left, const Shared& right)
    {
        return left.value == right.value || (left.value && right.value && *left.value == *right.value);
    }
};

enum class Notify {
    onChange,   // only when the written value differs (by ==) from the stored one
    onEveryWrite,
};

// One observed field. A write notifies the field's own observers and then, when
// given, the owning model's list, so a view may follow a single field or the model.
template <typename Value, Notify notifies = Notify::onChange> class Observed {
public:
    explicit Observed(Value initial = Value{}) : value_(std::move(initial)) {}
    explicit Observed(ObserverList& owner, Value initial = Value{}) : value_(std::move(initial)), owner_(&owner) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const Value& get() const noexcept { return value_; }
    const Value& operator*() const noexcept { return value_; }
    const Value* operator->() const noexcept { return &value_; }

    void set(Value value)
    {
        if constexpr (notifies == Notify::onChange) {
            if (value_ == value)
                return;
        }
        value_ = std::move(value);
        tell();
    }

    // The value to change in place, telling nobody: for a value too large to copy
    // for each change (a queue of tens of thousands of images). tell() must follow
    // once the change is whole.
    Value& edit() noexcept { return value_; }
    // Tells the observers of a change made through edit().
    void tell()
    {
        observers_.notify();
        if (owner_ != nullptr)
            owner_->notify();
    }

    [[nodiscard]] Subscription observe(ObserverList::Observer observer) const { return observers_.observe(std::move(observer)); }

private:
    Value value_;
    ObserverList* owner_ = nullptr;
    ObserverList observers_;
};

} // namespace veltrane::direct
