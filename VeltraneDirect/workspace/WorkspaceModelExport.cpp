// The workspace model's side of the export runs: the values a run is given,
// what follows a run's end, and the verdict whether an export may start.

#include <utility>

#include "VeltraneApplicationServices/planning/ExportVerdicts.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

std::optional<ExportRun::Values> WorkspaceModel::exportValues(const fs::path& folder, bool asTheyStand) const
{
    // A plan shown while a worker makes a newer one, or made before the folder's
    // names were read, is not the one to export.
    if (!asTheyStand && (exportFolder() != folder || checkingExportFolder() || readingExportFolder() || planning()))
        return std::nullopt;
    std::optional<RecipeReference> recipe;
    if (const std::optional<ActiveRecipe> active = activeRecipe())
        recipe = RecipeReference{active->id, active->name};
    const std::map<std::string, std::string> paths = sourcePathsByID();
    return ExportRun::Values{sharedPlan(), ExportJob::SourcePaths(paths.begin(), paths.end()), folder,
                             sharedConfiguration(), std::move(recipe), registry_, maskStore()};
}

void WorkspaceModel::exportEnded(const ExportRun& run)
{
    // What the run published comes back with the folder's names, which then
    // replan; the plan waits for them rather than offer those names again. A
    // folder the run followed to its new place is chosen there, as the user
    // would choose it, and read whole, so the next export goes where the files
    // went and never makes the old path again.
    const std::shared_ptr<const ExportReport>& ended = run.report();
    std::optional<fs::path> movedTo;
    if (ended && ended->folderMovedTo && !ended->folderGone.value_or(false))
        movedTo = existingOutputNames::standardised(*ended->folderMovedTo);
    if (run.job() && !movedTo)
        exportFolder_->notePublished(run.job()->destinationFolder().path(), ended);
    // A source found damaged, or gone, is not offered for the next export.
    // Only a report that counts failures is looked through, and without making
    // its entries: a cancelled run of a million outputs reports them all.
    if (const std::shared_ptr<const ExportReport>& report = run.report(); report && report->totals.failed > 0) {
        const ExportReportEntries& entries = report->entries;
        std::vector<ConversionFailure> failures;
        for (std::size_t index = 0; index < entries.size(); ++index)
            if (const ConversionResult* result = entries.result(index);
                result && result->error && entries.state(index) == OutputState::failed)
                failures.push_back({std::string(entries.sourceID(index)), *result->error});
        learnFromConversions(failures, false);
    }
    if (const std::optional<fs::path> pending = *pendingDefaultFolderRelease_) {
        setPendingDefaultFolderRelease(std::nullopt);
        releaseExportFolder(*pending);
    }
    // Unless the folder was given up meanwhile (a preferences reset released it).
    if (movedTo && exportFolder() && exportFolder() != movedTo)
        chooseExportFolder(*movedTo);
    if (!readingExportFolder())
        refreshPlan();
}

ExportAvailability WorkspaceModel::exportAvailability() const
{
    std::int64_t reading = 0;
    for (const QueuedSource& source : *sources_)
        if (source.status.kind == QueuedSource::Status::Kind::importing)
            ++reading;
    const bool running = exportRunning();
    // Before the walk has queued its files the plan lacks them: exporting it would leave them out.
    if (importing() && !running)
        return ExportAvailability::unavailable(std::string(exportAvailabilityText::stillReading));
    if (!sources_->empty() && !running && reading == 0) {
        // The plan would be made again, around other names: it is not yet the one to export.
        // The names of a folder that is gone wait for nothing: the export sheet
        // says it is gone and offers to choose another.
        if (checkingExportFolder() || (readingExportFolder() && !exportFolderMissing()))
            return ExportAvailability::unavailable(std::string(exportAvailabilityText::folderBeingRead));
        if (planning())
            return ExportAvailability::unavailable(std::string(exportAvailabilityText::planBeingMade));
    }
    return ExportAvailability::evaluate(exportVerdicts::planningFacts(plan(), preflight()),
                                        static_cast<std::int64_t>(sources_->size()), reading, running);
}

} // namespace veltrane::direct
