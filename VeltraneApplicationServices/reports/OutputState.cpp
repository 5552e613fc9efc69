/*
 * Converts output states, issue codes and issue phases to and from text and JSON through the
 * header's name tables, so both directions share one spelling.
 */
#include "VeltraneApplicationServices/reports/OutputState.h"

namespace veltrane {

std::string_view rawValue(OutputState state) { return outputStateNames.name(state); }
// The result is optional and must be checked before use, unlike the plain state
// outputStateFromJson returns.
std::optional<OutputState> outputStateFromRawValue(std::string_view text) { return outputStateNames.parse(text); }
// Stores the name, such as "ready", not the enum's number.
Json toJson(OutputState state) { return Json(std::string(rawValue(state))); }
OutputState outputStateFromJson(const Json& value) { return outputStateNames.read(value); }

std::string_view rawValue(ExportIssueCode code) { return exportIssueCodeNames.name(code); }
std::optional<ExportIssueCode> exportIssueCodeFromRawValue(std::string_view text)
{
    return exportIssueCodeNames.parse(text);
}
Json toJson(ExportIssueCode code) { return Json(std::string(rawValue(code))); }
ExportIssueCode exportIssueCodeFromJson(const Json& value) { return exportIssueCodeNames.read(value); }

// Phase belongs to the nested namespace, so argument-dependent lookup does not find these
// overloads from outside veltrane.
std::string_view rawValue(exportIssueCode::Phase phase) { return exportIssueCode::phaseNames.name(phase); }
std::optional<exportIssueCode::Phase> phaseFromRawValue(std::string_view text)
{
    return exportIssueCode::phaseNames.parse(text);
}
Json toJson(exportIssueCode::Phase phase) { return Json(std::string(rawValue(phase))); }
exportIssueCode::Phase phaseFromJson(const Json& value) { return exportIssueCode::phaseNames.read(value); }

} // namespace veltrane
