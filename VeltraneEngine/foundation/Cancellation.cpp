/*
 * Keeps one stop token per thread, so polling code needs no token argument; a thread with no scope
 * holds an empty token and never reads as cancelled.
 */
#include "VeltraneEngine/foundation/Cancellation.h"

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace {
thread_local std::stop_token currentToken;
}

void Cancellation::check()
{
    if (isCancelled())
        throw EngineError(EngineError::Category::cancelled, "The operation was cancelled.");
}

bool Cancellation::isCancelled() noexcept { return currentToken.stop_requested(); }

std::stop_token Cancellation::current() noexcept { return currentToken; }

Cancellation::Scope::Scope(std::stop_token token) noexcept : previous_(std::move(currentToken))
{
    currentToken = std::move(token);
}

// Nested scopes must end in reverse order, on the thread that made them.
Cancellation::Scope::~Scope() { currentToken = std::move(previous_); }

} // namespace veltrane
