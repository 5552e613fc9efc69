#pragma once
// The few facts of an export plan, its preflight report and a planned output
// that the export verdicts read. Planning sits above the reports, so it hands
// these over instead of its own types.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/reports/OutputState.h"

namespace veltrane {

struct ExportPlanningFacts {
    // The messages of the blocking plan conflicts, in plan order.
    std::vector<std::string> blockingConflictMessages;
    std::int64_t outputCount = 0;
    // The plan's own counts.
    std::int64_t exportable = 0;
    std::int64_t blocked = 0;
    std::int64_t skipped = 0;
    // No blocking conflict and at least one exportable output.
    bool canRun = false;
    std::string preflightHeadline;

    friend bool operator==(const ExportPlanningFacts&, const ExportPlanningFacts&) = default;
};

// The detail that says which cause an issue of a shared code has.
namespace exportIssueCause {
inline constexpr std::string_view key = "cause";
// Transparent canvas around an opaque source that JPEG cannot store: the
// margins of a fit, or the configured padding.
inline constexpr std::string_view letterbox = "letterbox";
inline constexpr std::string_view padding = "padding";
} // namespace exportIssueCause

struct PlannedOutputFacts {
    // The codes of the output's issues, blocking or not.
    std::vector<ExportIssueCode> issueCodes;
    // The "cause" detail of its first alpha issue, when it has one: "letterbox"
    // or "padding" for transparent canvas around an opaque source.
    std::string alphaCause;

    friend bool operator==(const PlannedOutputFacts&, const PlannedOutputFacts&) = default;
};

} // namespace veltrane
