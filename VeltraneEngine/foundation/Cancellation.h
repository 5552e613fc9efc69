#pragma once
// Cooperative cancellation. The current task's stop token is thread-local: a task
// installs it with Cancellation::Scope, and every long loop calls check().

#include <stop_token>

namespace veltrane {

class Cancellation {
public:
    // Throws EngineError(cancelled, "The operation was cancelled.") with an empty
    // context when the current task has been asked to stop.
    static void check();
    static bool isCancelled() noexcept;
    static std::stop_token current() noexcept;

    // Makes token the current task's token for this thread until destroyed.
    class Scope {
    public:
        explicit Scope(std::stop_token token) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::stop_token previous_;
    };
};

} // namespace veltrane
