// The workspace model's export runs: an export of the current plan, a retry of
// the last job's failed outputs, each on a thread of its own while the window
// stays free, and the verdict whether an export may start.

#include <utility>

#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/planning/ExportVerdicts.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

std::shared_ptr<ExportRun> WorkspaceModel::startExport(const fs::path& folder, ProcessingConcurrency concurrency,
                                                       ExportProgressHandler onProgress, ExportFinished onFinished)
{
    const fs::path target = existingOutputNames::standardised(folder);
    // The job exports the plan as it stands now, however large: none is left to a worker.
    if (*exportFolder_ == target)
        refreshPlan(PlanPlace::here);
    else if (!useExportFolder(folder))
        return nullptr; // a refused volume: nothing would be written there
    else if (planning())
        refreshPlan(PlanPlace::here);
    std::optional<RecipeReference> recipe;
    if (const std::optional<ActiveRecipe> active = activeRecipe())
        recipe = RecipeReference{active->id, active->name};
    // Each export has a service of its own; the model's stays with previews and reading.
    ConversionService service(registry_, std::make_shared<ImageIOCodecCapabilityProvider>(), maskStore_);
    std::map<std::string, std::string> paths = sourcePathsByID();
    std::shared_ptr<ExportJob> job =
        ExportJob::make(*plan_, ExportJob::SourcePaths(paths.begin(), paths.end()), FileURL::fromPath(target),
                        concurrency, std::move(service), &WorkspaceModel::makeBudget, configuration(), recipe);
    if (environment_.prepareExportJob)
        environment_.prepareExportJob(*job);
    setLastJob(job);
    return runExportJob(std::move(job), false, std::move(onProgress), std::move(onFinished));
}

std::shared_ptr<ExportRun> WorkspaceModel::retryFailed(ExportProgressHandler onProgress, ExportFinished onFinished)
{
    if (!*lastJob_)
        return nullptr;
    return runExportJob(*lastJob_, true, std::move(onProgress), std::move(onFinished));
}

std::shared_ptr<ExportRun> WorkspaceModel::runExportJob(std::shared_ptr<ExportJob> job, bool retry,
                                                        ExportProgressHandler onProgress, ExportFinished onFinished)
{
    setExportRunning(true);
    refreshPreview(); // shows nothing while the run lasts
    auto run = std::make_shared<ExportRun>();
    const std::uint64_t runID = ++exportRuns_;
    const fs::path folder = job->destinationFolder().path();
    std::jthread thread([model = weak_from_this(), queue = environment_.mainQueue, job = std::move(job), retry, folder,
                         onProgress = std::move(onProgress), onFinished = std::move(onFinished),
                         runID](std::stop_token stop) mutable {
        const Cancellation::Scope scope(stop);
        // Each value crosses to the main thread as one task; the job does not wait for it.
        const ExportJob::ProgressCallback repost = [queue, onProgress](const ExportProgress& progress) {
            if (onProgress)
                queue->post([onProgress, progress] { onProgress(progress); });
        };
        ExportReport report = retry ? job->retryFailedOutputs(repost) : job->runReadyOutputs(repost);
        queue->post([model, runID, folder, onFinished = std::move(onFinished), report = std::move(report)] {
            if (const auto held = model.lock())
                held->finishExportRun(runID, folder, report);
            if (onFinished)
                onFinished(report);
        });
    });
    run->stop_ = thread.get_stop_source();
    exportThreads_.emplace(runID, std::move(thread));
    return run;
}

void WorkspaceModel::finishExportRun(std::uint64_t runID, const fs::path& folder, const ExportReport& report)
{
    // What the run published is planned around at once, before the watch tells.
    std::vector<std::string> published;
    for (const ExportReportEntry& entry : report.entries) {
        if (entry.state != OutputState::exported)
            continue;
        for (fs::path folder = fs::path(entry.relativePath).parent_path(); !folder.empty();
             folder = folder.parent_path())
            published.push_back(folder.string());
        published.push_back(entry.relativePath);
    }
    folderNames_->add(folder, published);
    // The thread has posted its last task; joining it waits for its return only.
    exportThreads_.erase(runID);
    setExportRunning(false);
    if (const std::optional<fs::path> pending = *pendingDefaultFolderRelease_) {
        setPendingDefaultFolderRelease(std::nullopt);
        releaseExportFolder(*pending);
    }
    refreshPlan();
}

std::shared_ptr<MemoryBudget> WorkspaceModel::makeBudget() { return MemoryBudget::forCurrentSystem(); }

ExportAvailability WorkspaceModel::exportAvailability() const
{
    std::int64_t reading = 0;
    for (const QueuedSource& source : *sources_)
        if (source.status.kind == QueuedSource::Status::Kind::importing)
            ++reading;
    // Before the walk has queued its files the plan lacks them: exporting it would leave them out.
    if (*importing_ && !*exportRunning_)
        return ExportAvailability::unavailable(std::string(exportAvailabilityText::stillReading));
    return ExportAvailability::evaluate(exportVerdicts::planningFacts(*plan_, *preflight_), static_cast<std::int64_t>(sources_->size()),
                                        reading, *exportRunning_);
}

} // namespace veltrane::direct
