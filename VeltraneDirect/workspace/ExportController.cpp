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

ExportController::~ExportController()
{
    // One run at a time: it is the only thread that may still be going.
    if (run_)
        run_->cancel();
}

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
    // One run at a time: a second would take the place of one still waiting for its plan.
    if (running())
        return nullptr;
    const fs::path target = existingOutputNames::standardised(folder);
    if (model_.exportFolder() != target && !model_.useExportFolder(folder))
        return nullptr; // a refused volume: nothing would be written there
    std::shared_ptr<ExportRun> run = beginRun();
    waiting_ = WaitingStart{target, concurrency, std::move(onProgress), std::move(onFinished)};
    // A plan shown while a worker makes a newer one, or made before the folder's
    // names were read, is not the one to export: the job waits for the current one.
    planSettled();
    return run;
}

std::shared_ptr<ExportRun> ExportController::retryFailed(ProgressHandler onProgress, Finished onFinished)
{
    if (!*lastJob_ || running())
        return nullptr;
    std::shared_ptr<ExportRun> run = beginRun();
    runJob(*lastJob_, true, std::move(onProgress), std::move(onFinished));
    return run;
}

std::shared_ptr<ExportRun> ExportController::beginRun()
{
    runID_ = ++runs_;
    run_ = std::make_shared<ExportRun>();
    progress_.reset();
    running_.set(true);
    model_.refreshPreview(); // shows nothing while the run lasts
    return run_;
}

void ExportController::planSettled()
{
    if (!waiting_ || model_.planning() || model_.readingExportFolder())
        return;
    WaitingStart start = std::move(*waiting_);
    waiting_.reset();
    std::optional<RecipeReference> recipe;
    if (const std::optional<ActiveRecipe> active = model_.activeRecipe())
        recipe = RecipeReference{active->id, active->name};
    // Each export has a service of its own; the model's stays with previews and reading.
    ConversionService service(model_.registry(), std::make_shared<ImageIOCodecCapabilityProvider>(),
                              model_.maskStore());
    std::map<std::string, std::string> paths = model_.sourcePathsByID();
    std::shared_ptr<ExportJob> job = ExportJob::make(
        model_.plan(), ExportJob::SourcePaths(paths.begin(), paths.end()), FileURL::fromPath(start.folder),
        start.concurrency, std::move(service), &ExportController::makeBudget, model_.configuration(), recipe);
    if (model_.environment().prepareExportJob)
        model_.environment().prepareExportJob(*job);
    lastJob_.set(job);
    runJob(std::move(job), false, std::move(start.onProgress), std::move(start.onFinished));
}

void ExportController::runJob(std::shared_ptr<ExportJob> job, bool retry, ProgressHandler onProgress,
                              Finished onFinished)
{
    const fs::path folder = job->destinationFolder().path();
    const std::uint64_t runID = runID_;
    // The run's own stop: its caller's cancel, or this controller's end.
    std::jthread thread([model = model_.weak_from_this(), queue = model_.environment().mainQueue,
                         job = std::move(job), retry, folder, onProgress = std::move(onProgress),
                         onFinished = std::move(onFinished), runID, stop = run_->stop_.get_token()]() mutable {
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
    threads_.emplace(runID, std::move(thread));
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
