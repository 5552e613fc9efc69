#pragma once
// The export verdicts asked in planning's own terms: whether a plan can be
// exported now, and the summary of an output that has not been encoded.

#include <cstdint>
#include <optional>

#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneApplicationServices/reports/ExportPlanningFacts.h"

namespace veltrane::exportVerdicts {

// The plan's blocking conflict messages in plan order, its output count and own
// counts, whether it can run, and the preflight report's headline.
ExportPlanningFacts planningFacts(const ExportPlan& plan, const PreflightReport& preflight);
PlannedOutputFacts outputFacts(const PlannedOutput& output);

ExportAvailability availability(const ExportPlan& plan, const PreflightReport& preflight, std::int64_t queuedSources,
                                std::int64_t sourcesBeingRead, bool exportRunning);

QualitySummary estimated(const PlannedOutput& output, std::optional<std::int64_t> sourceBytes);

} // namespace veltrane::exportVerdicts
