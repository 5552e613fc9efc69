/*
 * Reduces the queue, the current activity and the plan's facts to one verdict through early
 * returns, so each check relies on the earlier ones having passed.
 */
#include "VeltraneApplicationServices/reports/ExportAvailability.h"

#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane {

ExportAvailability ExportAvailability::evaluate(const ExportPlanningFacts& plan, std::int64_t queuedSources,
                                                std::int64_t sourcesBeingRead, bool exportRunning)
{
    namespace text = exportAvailabilityText;
    if (queuedSources <= 0)
        return unavailable(std::string(text::emptyQueue));
    if (exportRunning)
        return unavailable(std::string(text::exportInProgress));
    if (sourcesBeingRead > 0)
        return unavailable(std::string(text::stillReading));
    if (!plan.blockingConflictMessages.empty())
        return unavailable(plan.blockingConflictMessages.front());
    // Comes before the exportable check because an empty plan has nothing exportable either, and
    // would get the counts instead of the hint to add a destination.
    if (plan.outputCount == 0)
        return unavailable(std::string(text::noOutputs));
    // The plan's own counts, not recounted here.
    if (plan.exportable == 0)
        return unavailable(std::string(text::noValidOutputsPrefix) + numberText::integer(plan.blocked) + " blocked, " +
                           numberText::integer(plan.skipped) + " skipped.");
    if (plan.canRun)
        return available();
    // Outputs are exportable and no conflict blocks here, so the plan's own headline has to give
    // the reason.
    return unavailable(plan.preflightHeadline);
}

} // namespace veltrane
