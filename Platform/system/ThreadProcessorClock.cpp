/*
 * Reads two per-thread figures from Linux: processor time used, and time spent waiting for a
 * processor.
 */
#include "Platform/system/ThreadProcessorClock.h"

#include <cstdint>
#include <ctime>
#include <fstream>

namespace veltrane::platform {

std::chrono::nanoseconds threadProcessorClock::used() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds threadProcessorClock::waitedForProcessor() noexcept
{
    // Running time, then waiting time, both in nanoseconds.
    std::ifstream schedstat("/proc/thread-self/schedstat");
    // Both stay zero when the file cannot be opened, which gives the zero result promised for
    // kernels without these counts.
    std::uint64_t running = 0;
    std::uint64_t waiting = 0;
    schedstat >> running >> waiting;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(waiting));
}

} // namespace veltrane::platform
