#pragma once
// The processor time the calling thread has used. A budget read on it measures the
// thread's own work, so other work on the machine that keeps the thread waiting for
// a processor does not spend it.

#include <chrono>

namespace veltrane::platform {

class ThreadProcessorClock {
public:
    // The calling thread's processor time since it started.
    static std::chrono::nanoseconds used() noexcept;
};

} // namespace veltrane::platform
