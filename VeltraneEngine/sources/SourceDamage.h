#pragma once
// The code an error carries when a source's bytes themselves are damaged: a
// decoder's corrupt or cut-short stream, a container that fails its own
// checks. It stands in the error's context under "issue", as other errors name
// what they are about there, so it travels with the error through a
// conversion's result, an export report and their JSON, whatever the sentence.

#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::sourceDamage {

inline constexpr std::string_view issueKey = "issue";
inline constexpr std::string_view damagedData = "damagedData";

// An invalidInput error about damaged source data.
[[nodiscard]] inline EngineError error(std::string message, EngineError::Context context = {})
{
    context.insert_or_assign(std::string(issueKey), std::string(damagedData));
    return EngineError(EngineError::Category::invalidInput, std::move(message), std::move(context));
}

// Whether the error says the source's data is damaged; limits, memory,
// cancellation and a layout no decoder gives say nothing of the file.
[[nodiscard]] inline bool isDamage(const EngineError& error)
{
    if (error.category() != EngineError::Category::invalidInput)
        return false;
    const auto issue = error.context().find(std::string(issueKey));
    return issue != error.context().end() && issue->second == damagedData;
}

} // namespace veltrane::sourceDamage
