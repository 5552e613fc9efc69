/*
 * Keeps scheduled work in a map sorted by due time and order of scheduling, which advance()
 * empties from the front as it moves the time. Handles hold the state weakly, so cancelling after
 * the clock is gone does nothing.
 */
#include "tests/VeltraneDirect/support/FakeClock.h"

#include <algorithm>

namespace veltrane::direct::testing {

FakeClock::FakeClock() : state_(std::make_shared<State>()) {}

Scheduler::Handle FakeClock::after(std::chrono::nanoseconds delay, Work work)
{
    const auto key = std::make_pair(state_->now + std::max(delay, std::chrono::nanoseconds::zero()), state_->nextOrder++);
    state_->calls.emplace(key, std::move(work));
    return Handle([weak = std::weak_ptr<State>(state_), key] {
        if (const auto state = weak.lock())
            state->calls.erase(key);
    });
}

void FakeClock::advance(std::chrono::nanoseconds step)
{
    const auto until = state_->now + std::max(step, std::chrono::nanoseconds::zero());
    while (!state_->calls.empty() && state_->calls.begin()->first.first <= until) {
        // Taken out before it runs, so the work can itself schedule or cancel calls.
        auto due = state_->calls.extract(state_->calls.begin());
        state_->now = due.key().first;
        due.mapped()();
    }
    state_->now = until;
}

} // namespace veltrane::direct::testing
