#pragma once
// The whole road from a workflow's settings and the facts of its sources to the plan
// the interface shows and the export job runs. Pure: every fact is handed in, no
// file is read, and the plan is rebuilt from scratch on every call.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"

namespace veltrane::exportPlanner {

// Everything a plan is made from; the referenced values outlive the call only.
struct PlanInputs {
    const std::vector<SourceFacts>& sources;
    const ExportConfiguration& configuration;
    // Keyed by output ID; an entry takes the place of the override set for that output.
    const std::map<std::string, OutputOverride, std::less<>>& outputOverrides;
    const OverrideSet& overrides;
    // Read only under the selected-image scope.
    const std::set<std::string, std::less<>>& selection;
    const std::map<std::string, IsolationDecision, std::less<>>& isolationDecisions;
    const std::vector<EncoderDescriptor>& encoders;
    const PresetRegistry& registry;
    const std::optional<DestinationFacts>& destination;
    const std::map<std::string, PostEncodingFacts, std::less<>>& measurements;
};

// Throws only a cancellation, when the calling task is cancelled (Cancellation::check()).
ExportPlan makePlan(const PlanInputs& inputs);

namespace plannerText {
inline constexpr std::string_view unknownTokenMessage = "The naming pattern contains an unknown token.";
inline constexpr std::string_view noDestinationMessage = "No destination is configured.";
inline constexpr std::string_view repeatedDestinationMessage =
    "A destination is listed more than once in the configuration. It was planned once.";
inline constexpr std::string_view sharedIdentityMessage =
    "Two destinations in the configuration have the same identity. The later one was left out.";
inline constexpr std::string_view packageFileCountMessage =
    "The plan has more exportable outputs than the package allows. No output was changed.";
inline constexpr std::string_view packageTotalBytesMessage =
    "The measured outputs together exceed the package size limit. No output's quality was lowered.";
} // namespace plannerText

} // namespace veltrane::exportPlanner
