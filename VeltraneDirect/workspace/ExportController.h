#pragma once
// The window's export runs: an export of the workspace's current plan and a
// retry of the last job's failed outputs, each on a thread of its own while the
// window stays free. It keeps the run in progress, the latest progress, the last
// job and whether a run is under way, and reads the processing limit from the
// preferences when an export starts, so no view reads the settings store for it.
//
// Made and owned by the workspace model, whose exportRunning and lastJob fields
// are the ones kept here; everything here belongs to the main thread. Progress
// and reports cross to it through the model's main queue, one task each, in the
// order the job gave them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneDirect/workspace/Observed.h"

namespace veltrane {
class ExportJob;
class MemoryBudget;
}

namespace veltrane::direct {

class WorkspaceModel;

// One export or retry in progress, as its caller holds it.
class ExportRun {
public:
    // Asks the run to stop: conversions not yet started are reported cancelled,
    // and the report still comes. Safe from any thread.
    void cancel() { stop_.request_stop(); }

private:
    friend class ExportController;
    std::stop_source stop_;
};

class ExportController {
public:
    using ProgressHandler = std::function<void(const ExportProgress&)>;
    using Finished = std::function<void(const ExportReport&)>;

    explicit ExportController(WorkspaceModel& model);
    ExportController(const ExportController&) = delete;
    ExportController& operator=(const ExportController&) = delete;
    // Stops a run still going and waits for its thread; its report then finds no model.
    ~ExportController();

    // Exports the model's plan into folder with the processing limit the
    // preferences hold now. Progress and then the report reach the handlers on
    // the main thread, after this controller has recorded them. A folder other
    // than the export folder is adopted first; when its volume is refused nothing
    // runs, none is returned and the model's exportFolderRefusal says why.
    // The run is under way from here, but its job is made only once the plan is
    // current: while a worker still plans, or the folder's names are still being
    // read, the job waits for that plan (waitingForPlan) rather than planning on
    // the caller's thread. A run cancelled meanwhile still reports every output.
    // While a run is under way nothing starts and none is returned.
    std::shared_ptr<ExportRun> start(const std::filesystem::path& folder, ProgressHandler onProgress,
                                     Finished onFinished);
    // The same with a limit the caller chose (the command-line tool's).
    std::shared_ptr<ExportRun> start(const std::filesystem::path& folder, ProcessingConcurrency concurrency,
                                     ProgressHandler onProgress, Finished onFinished);
    // Reruns the blocked and failed outputs of the last job with that job's plan,
    // folder and settings (its processing limit among them); none without a last
    // job or while a run is under way.
    std::shared_ptr<ExportRun> retryFailed(ProgressHandler onProgress, Finished onFinished);

    // The limit an export started now runs with: the stored "processingLimit"
    // (0 or less, or none stored: automatic); automatic without a store.
    [[nodiscard]] ProcessingConcurrency processingConcurrency() const;

    // An export or retry is under way: from its start until its report is back.
    bool running() const noexcept { return *running_; }
    // A run has started and waits for the current plan before its job is made.
    [[nodiscard]] bool waitingForPlan() const noexcept { return waiting_.has_value(); }
    // The run under way; none between runs.
    const std::shared_ptr<ExportRun>& run() const noexcept { return run_; }
    // The latest progress of the run under way, or of the last run; none before
    // a run has reported any.
    const std::optional<ExportProgress>& progress() const noexcept { return progress_; }
    // The job of the last export, kept for retries until the next export.
    const std::shared_ptr<ExportJob>& lastJob() const noexcept { return *lastJob_; }

    // A new budget for each run, over this process's memory now and a pressure
    // monitor of its own. Safe from any thread.
    static std::shared_ptr<MemoryBudget> makeBudget();

private:
    friend class WorkspaceModel;

    // A start waiting for the plan it will export.
    struct WaitingStart {
        std::filesystem::path folder;
        ProcessingConcurrency concurrency;
        ProgressHandler onProgress;
        Finished onFinished;
    };

    std::shared_ptr<ExportRun> beginRun();
    // Called by the model whenever a plan is adopted: makes and runs the waiting
    // job once no plan or folder reading is outstanding.
    void planSettled();
    // Runs the job on a thread of its own, as the run begun last.
    void runJob(std::shared_ptr<ExportJob> job, bool retry, ProgressHandler onProgress, Finished onFinished);
    void recordProgress(std::uint64_t runID, const ExportProgress& progress);
    void finishRun(std::uint64_t runID, const std::filesystem::path& folder, const ExportReport& report);

    WorkspaceModel& model_;
    Observed<bool> running_{false};
    Observed<std::shared_ptr<ExportJob>, Notify::onEveryWrite> lastJob_;
    std::shared_ptr<ExportRun> run_;
    std::uint64_t runID_ = 0;
    std::optional<ExportProgress> progress_;
    std::optional<WaitingStart> waiting_;
    // Threads not yet joined, by run.
    std::map<std::uint64_t, std::jthread> threads_;
    std::uint64_t runs_ = 0;
};

} // namespace veltrane::direct
