#pragma once
// The application's main queue: work is invoked, queued, on the GUI thread's
// event loop, in the order it was posted.

#include "VeltraneDirect/workspace/MainQueue.h"

namespace veltrane::direct {

class QtMainQueue final : public MainQueue {
public:
    // Needs the Q(Core)Application; work posted after it has gone is dropped.
    void post(Work work) override;
    void postAfterWaitingEvents(Work work) override;
};

} // namespace veltrane::direct
