#pragma once
// Delayed calls on the main thread, on the monotonic clock: the application's
// precise timers, or a clock that tests move forward by hand.

#include <chrono>
#include <functional>

namespace veltrane::direct {

class Scheduler {
public:
    using Work = std::function<void()>;

    // A call that has not run yet. cancel(), destroying the handle or assigning
    // another call to it stops the call from running; once the call has run,
    // all of them do nothing. Used on the main thread only.
    class Handle {
    public:
        Handle() = default;
        // cancel stops the scheduled call; it must be harmless after the call ran.
        explicit Handle(std::function<void()> cancel);
        Handle(Handle&& other) noexcept;
        Handle& operator=(Handle&& other) noexcept;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle();

        void cancel();
        // Whether this handle holds a call (which may have run already).
        explicit operator bool() const noexcept { return static_cast<bool>(cancel_); }

    private:
        std::function<void()> cancel_;
    };

    virtual ~Scheduler() = default;

    // Runs work on the main thread once delay has passed (never earlier); a
    // negative delay counts as none. Call on the main thread.
    [[nodiscard]] virtual Handle after(std::chrono::nanoseconds delay, Work work) = 0;
};

} // namespace veltrane::direct
