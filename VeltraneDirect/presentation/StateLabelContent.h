#pragma once
// What the one-line label of a planned output's state shows: its text, symbol,
// colour and tooltip. Callers pass the output's state and its first issue, the
// only one ever shown.

#include <string>
#include <string_view>

#include "VeltraneApplicationServices/planning/ExportPlan.h"

namespace veltrane::direct {

struct StateLabelContent {
    std::string title;
    std::string_view symbol; // a symbolName
    std::string_view colour; // a colourName
    // The issue's rule, one space and its recovery; the title without an issue.
    std::string tooltip;

    friend bool operator==(const StateLabelContent&, const StateLabelContent&) = default;

    static StateLabelContent of(OutputState state, const PlannedIssue* issue);
    // Of the output's state and the first of its issues.
    static StateLabelContent of(const PlannedOutput& output);
};

} // namespace veltrane::direct
