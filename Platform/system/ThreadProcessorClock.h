#pragma once
// The processor time the calling thread has used. A budget read on it measures the
// thread's own work, so other work on the machine that keeps the thread waiting for
// a processor does not spend it.

#include <chrono>

namespace veltrane::platform {

namespace threadProcessorClock {

// The calling thread's processor time since it started.
std::chrono::nanoseconds used() noexcept;
// How long the calling thread has waited, runnable, for a processor since it
// started (the scheduler's own count); zero where the kernel does not keep it.
std::chrono::nanoseconds waitedForProcessor() noexcept;

} // namespace threadProcessorClock

} // namespace veltrane::platform
