#pragma once
// The clock for budgets and debounce: CLOCK_BOOTTIME keeps running through suspend.

#include <chrono>

namespace veltrane::platform {

class MonotonicClock {
public:
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
    static double secondsSince(time_point start) noexcept;
};

} // namespace veltrane::platform
