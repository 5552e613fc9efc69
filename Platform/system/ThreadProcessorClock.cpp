#include "Platform/system/ThreadProcessorClock.h"

#include <ctime>

namespace veltrane::platform {

std::chrono::nanoseconds ThreadProcessorClock::used() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace veltrane::platform
