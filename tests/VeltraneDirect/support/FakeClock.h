#pragma once
// The scheduler of headless tests: time stands still until the test moves it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "VeltraneDirect/workspace/Scheduler.h"

namespace veltrane::direct::testing {

class FakeClock final : public Scheduler {
public:
    FakeClock();

    [[nodiscard]] Handle after(std::chrono::nanoseconds delay, Work work) override;

    // Moves time forward by step. Each call that falls due runs at its own due
    // time, earliest first and, at equal times, in the order scheduled; calls
    // scheduled meanwhile run too when they fall within the step.
    void advance(std::chrono::nanoseconds step);
    // Time passed since the clock was made.
    std::chrono::nanoseconds now() const noexcept { return state_->now; }
    // Calls scheduled and neither run nor cancelled.
    std::size_t pending() const noexcept { return state_->calls.size(); }

private:
    struct State {
        std::chrono::nanoseconds now{0};
        std::uint64_t nextOrder = 0;
        // Keyed by due time and then by the order of scheduling.
        std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, Work> calls;
    };
    std::shared_ptr<State> state_;
};

} // namespace veltrane::direct::testing
