/*
 * Reads the boot-time clock as one nanosecond count, and measures elapsed seconds by subtracting a
 * caller's earlier time point from a fresh reading.
 */
#include "Platform/system/MonotonicClock.h"

#include <ctime>

namespace veltrane::platform {

MonotonicClock::time_point MonotonicClock::now() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

double MonotonicClock::secondsSince(time_point start) noexcept
{
    return std::chrono::duration<double>(now() - start).count();
}

} // namespace veltrane::platform
