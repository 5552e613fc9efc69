#pragma once
// The main thread's queue of work. The window, the workspace model and the
// preview controller live on the main thread; work done anywhere else hands its
// result back by posting it here. The application posts to the GUI thread's
// event loop; tests drain a queue by hand.

#include <functional>
#include <utility>

namespace veltrane::direct {

class MainQueue {
public:
    using Work = std::function<void()>;

    virtual ~MainQueue() = default;

    // Runs work later on the main thread, after everything posted before it.
    // Safe to call from any thread; never runs work before returning.
    virtual void post(Work work) = 0;
    // Runs work later on the main thread, once the timers falling due and the
    // input waiting meanwhile have had their turn: for work that comes back to
    // itself turn after turn, which the window's timers must not wait behind.
    // No order with post(). Call on the main thread. A queue with neither
    // timers nor input runs it as post() does.
    virtual void postAfterWaitingEvents(Work work) { post(std::move(work)); }
};

} // namespace veltrane::direct
