#include "VeltraneDirect/workspace/ExportController.h"

#include <utility>

#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

ExportController::ExportController(WorkspaceModel& model) : model_(model) { }

ExportController::~ExportController() = default;

ProcessingConcurrency ExportController::processingConcurrency() const
{
    const std::shared_ptr<PreferenceStore>& store = model_.environment().preferences;
    return ProcessingConcurrency::fromPreference(store ? storedProcessingLimit(*store) : 0);
}

std::shared_ptr<ExportRun> ExportController::start(const fs::path& folder, ProgressHandler onProgress,
                                                   Finished onFinished)
{
    return start(folder, processingConcurrency(), std::move(onProgress), std::move(onFinished));
}

std::shared_ptr<ExportRun> ExportController::start(const fs::path& folder, ProcessingConcurrency concurrency,
                                                   ProgressHandler onProgress, Finished onFinished)
{
    const fs::path target = existingOutputNames::standardised(folder);
    // The job exports the plan as it stands now, however large: none is left to a worker.
    if (model_.exportFolder() == target)
        model_.refreshPlan(WorkspaceModel::PlanPlace::here);
    else if (!model_.useExportFolder(folder))
        return nullptr; // a refused volume: nothing would be written there
    else if (model_.planning())
        model_.refreshPlan(WorkspaceModel::PlanPlace::here);
    std::optional<RecipeReference> recipe;
    if (const std::optional<ActiveRecipe> active = model_.activeRecipe())
        recipe = RecipeReference{active->id, active->name};
    // Each export has a service of its own; the model's stays with previews and reading.
    ConversionService service(model_.registry(), std::make_shared<ImageIOCodecCapabilityProvider>(),
                              model_.maskStore());
    std::map<std::string, std::string> paths = model_.sourcePathsByID();
    std::shared_ptr<ExportJob> job = ExportJob::make(
        model_.plan(), ExportJob::SourcePaths(paths.begin(), paths.end()), FileURL::fromPath(target), concurrency,
        std::move(service), &ExportController::makeBudget, model_.configuration(), recipe);
    if (model_.environment().prepareExportJob)
        model_.environment().prepareExportJob(*job);
    lastJob_.set(job);
    return runJob(std::move(job), false, std::move(onProgress), std::move(onFinished));
}

std::shared_ptr<ExportRun> ExportController::retryFailed(ProgressHandler onProgress, Finished onFinished)
{
    if (!*lastJob_)
        return nullptr;
    return runJob(*lastJob_, true, std::move(onProgress), std::move(onFinished));
}

std::shared_ptr<ExportRun> ExportController::runJob(std::shared_ptr<ExportJob> job, bool retry,
                                                    ProgressHandler onProgress, Finished onFinished)
{
    const std::uint64_t runID = ++runs_;
    run_ = std::make_shared<ExportRun>();
    runID_ = runID;
    progress_.reset();
    running_.set(true);
    model_.refreshPreview(); // shows nothing while the run lasts
    const fs::path folder = job->destinationFolder().path();
    std::jthread thread([model = model_.weak_from_this(), queue = model_.environment().mainQueue,
                         job = std::move(job), retry, folder, onProgress = std::move(onProgress),
                         onFinished = std::move(onFinished), runID](std::stop_token stop) mutable {
        const Cancellation::Scope scope(stop);
        // Each value crosses to the main thread as one task; the job does not wait for it.
        const ExportJob::ProgressCallback repost = [model, queue, onProgress, runID](const ExportProgress& progress) {
            queue->post([model, onProgress, runID, progress] {
                if (const auto held = model.lock())
                    held->exports().recordProgress(runID, progress);
                if (onProgress)
                    onProgress(progress);
            });
        };
        ExportReport report = retry ? job->retryFailedOutputs(repost) : job->runReadyOutputs(repost);
        queue->post([model, runID, folder, onFinished = std::move(onFinished), report = std::move(report)] {
            if (const auto held = model.lock())
                held->exports().finishRun(runID, folder, report);
            if (onFinished)
                onFinished(report);
        });
    });
    run_->stop_ = thread.get_stop_source();
    threads_.emplace(runID, std::move(thread));
    return run_;
}

void ExportController::recordProgress(std::uint64_t runID, const ExportProgress& progress)
{
    if (runID == runID_)
        progress_ = progress;
}

void ExportController::finishRun(std::uint64_t runID, const fs::path& folder, const ExportReport& report)
{
    model_.notePublished(folder, report);
    // The thread has posted its last task; joining it waits for its return only.
    threads_.erase(runID);
    if (runID == runID_)
        run_.reset();
    running_.set(false);
    model_.exportEnded();
}

std::shared_ptr<MemoryBudget> ExportController::makeBudget() { return MemoryBudget::forCurrentSystem(); }

} // namespace veltrane::direct
