#include "VeltraneDirect/workspace/Scheduler.h"

#include <utility>

namespace veltrane::direct {

Scheduler::Handle::Handle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

Scheduler::Handle::Handle(Handle&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}

Scheduler::Handle& Scheduler::Handle::operator=(Handle&& other) noexcept
{
    if (this != &other) {
        cancel();
        cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
}

Scheduler::Handle::~Handle() { cancel(); }

void Scheduler::Handle::cancel()
{
    // Taken out first, so a cancel that destroys this handle's owner finds it empty.
    if (auto cancel = std::exchange(cancel_, nullptr))
        cancel();
}

} // namespace veltrane::direct
