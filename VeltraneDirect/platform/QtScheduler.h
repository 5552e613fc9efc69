#pragma once
// The application's scheduler: one precise single-shot QTimer per call, on the
// GUI thread (Qt's timers run on the monotonic clock).

#include "VeltraneDirect/workspace/Scheduler.h"

namespace veltrane::direct {

class QtScheduler final : public Scheduler {
public:
    // The delay is rounded up to whole milliseconds, so a call never runs early.
    [[nodiscard]] Handle after(std::chrono::nanoseconds delay, Work work) override;
};

} // namespace veltrane::direct
