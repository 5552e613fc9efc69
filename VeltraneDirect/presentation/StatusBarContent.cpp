/*
 * Condenses the state of the workspace into the parts of one status line. Exporting::of first
 * reduces a run to a few plain values, so messageOf works without the run itself. messageOf is a
 * chain of early returns whose order is the priority, and later steps rely on the earlier tests
 * having failed. accessibleText works afterwards from the finished parts alone.
 */
#include "VeltraneDirect/presentation/StatusBarContent.h"

#include <algorithm>

#include "VeltraneDirect/presentation/ExportSheetPresentation.h"
#include "VeltraneDirect/presentation/WorkflowPresentation.h"

namespace veltrane::direct {

StatusBarContent::Exporting StatusBarContent::Exporting::of(const ExportRun& run)
{
    // Without progress the count is 0 and the total is whatever expected() gives; if that is none
    // too, messageOf falls back to the text without numbers.
    return Exporting{run.progress() ? run.progress()->completed : 0,
                     run.progress() ? std::optional(run.progress()->total) : run.expected(), run.cancelRequested(),
                     run.progress() ? run.progress()->memoryWait : std::nullopt};
}

StatusBarContent StatusBarContent::of(const std::vector<QueuedSource>& sources, const ExportPlan& plan,
                                      const PreflightReport& preflight, std::int64_t duplicatesSkipped,
                                      ProductionRecipe::Workflow workflow, bool importing, bool planning,
                                      const std::optional<Exporting>& exporting)
{
    // The values follow the order in which the fields are declared. The title is kept as a view,
    // which stays valid because WorkflowPresentation::title returns string literals.
    return {messageOf(sources, plan, preflight, importing, planning, exporting), duplicateNoteOf(duplicatesSkipped),
            WorkflowPresentation::title(workflow)};
}

std::string StatusBarContent::messageOf(const std::vector<QueuedSource>& sources, const ExportPlan& plan,
                                      const PreflightReport& preflight, bool importing, bool planning,
                                      const std::optional<Exporting>& exporting)
{
    // What the window is busy with comes first; the plan's words wait for its end.
    if (exporting) {
        // Tested before the total, so a cancelled run shows neither its counts nor a wait for
        // memory.
        if (exporting->stopping)
            return std::string(stoppingExport);
        if (!exporting->total)
            return std::string(exportingUncounted);
        // The total is present from here on. It alone decides the noun: 1 of 1 ends in "output…",
        // 1 of 20 in "outputs…".
        std::string message = "Exporting " + std::to_string(exporting->completed) + " of " +
                              std::to_string(*exporting->total) + (*exporting->total == 1 ? " output…" : " outputs…");
        if (exporting->memoryWait)
            message += " " + std::string(exportSheetPresentation::memoryWaitText(*exporting->memoryWait));
        return message;
    }
    if (importing) {
        // The parameter hides the constant of the same name, so the class qualifier is needed to
        // reach the text.
        return std::string(StatusBarContent::importing);
    }
    if (sources.empty()) {
        return std::string(noImages);
    }
    // Counts the sources still being read, not those done: with 2 of 5 left it says "Reading 2 of
    // 5 images…", and the number falls as they finish.
    const auto reading = std::count_if(sources.begin(), sources.end(), [](const QueuedSource& source) {
        return source.status.kind == QueuedSource::Status::Kind::importing;
    });
    if (reading > 0) {
        // "image" only for a queue of one.
        return "Reading " + std::to_string(reading) + " of " + std::to_string(sources.size()) + " image" +
               (sources.size() == 1 ? "" : "s") + "…";
    }
    // Must precede the conflicts and the headline, which would otherwise speak for a plan about to
    // be replaced.
    if (planning) {
        return std::string(updatingPlan);
    }
    // Conflicts that don't block are passed over and never reach the line.
    const auto blocking = std::find_if(plan.conflicts.begin(), plan.conflicts.end(),
                                       [](const PlanConflict& conflict) { return conflict.blocking; });
    if (blocking != plan.conflicts.end()) {
        return blocking->message;
    }
    return preflight.headline;
}

std::optional<std::string> StatusBarContent::duplicateNoteOf(std::int64_t skipped)
{
    if (skipped < 1) {
        return std::nullopt;
    }
    return "· " + std::to_string(skipped) + " duplicate import(s) skipped";
}

std::string StatusBarContent::accessibleText() const
{
    std::string text = message;
    if (duplicateNote) {
        text += " " + *duplicateNote;
    }
    return text + ", " + std::string(workflowTitle);
}

} // namespace veltrane::direct
