#pragma once
#include <functional>
#include <optional>

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::testing {

// The EngineError the action threw, or none when it returned; any other
// exception passes on.
inline std::optional<EngineError> engineErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EngineError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace veltrane::testing
