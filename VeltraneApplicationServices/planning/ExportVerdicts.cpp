/*
 * Translates planning's own types into the plain facts that ExportAvailability and QualitySummary
 * judge. The availability and estimate calls hold no rules of their own: each builds its facts
 * afresh from its arguments and hands them on, so nothing is kept between calls.
 */
#include "VeltraneApplicationServices/planning/ExportVerdicts.h"

#include <utility>

namespace veltrane::exportVerdicts {

ExportPlanningFacts planningFacts(const ExportPlan& plan, const PreflightReport& preflight)
{
    ExportPlanningFacts facts;
    for (const PlanConflict& conflict : plan.conflicts)
        if (conflict.blocking)
            facts.blockingConflictMessages.push_back(conflict.message);
    facts.outputCount = static_cast<std::int64_t>(plan.outputs.size());
    facts.exportable = plan.counts.exportable;
    facts.blocked = plan.counts.blocked;
    facts.skipped = plan.counts.skipped;
    facts.canRun = plan.canRun();
    facts.preflightHeadline = preflight.headline;
    return facts;
}

// Codes keep the order and repeats of the output's issues. The flag is set by the first alpha
// issue whether or not that issue names a cause, so a later alpha issue cannot supply one and
// alphaCause then stays unset.
PlannedOutputFacts outputFacts(const PlannedOutput& output)
{
    PlannedOutputFacts facts;
    facts.issueCodes.reserve(output.issues.size());
    bool alphaSeen = false;
    for (const PlannedIssue& issue : output.issues) {
        facts.issueCodes.push_back(issue.code);
        if (issue.code == ExportIssueCode::alpha && !std::exchange(alphaSeen, true))
            if (const auto cause = issue.detail.find(exportIssueCause::key); cause != issue.detail.end())
                facts.alphaCause = std::string((*cause).second);
    }
    return facts;
}

ExportAvailability availability(const ExportPlan& plan, const PreflightReport& preflight, std::int64_t queuedSources,
                                std::int64_t sourcesBeingRead, bool exportRunning)
{
    return ExportAvailability::evaluate(planningFacts(plan, preflight), queuedSources, sourcesBeingRead, exportRunning);
}

QualitySummary estimated(const PlannedOutput& output, std::optional<std::int64_t> sourceBytes)
{
    return QualitySummary::estimated(outputFacts(output), sourceBytes);
}

} // namespace veltrane::exportVerdicts
