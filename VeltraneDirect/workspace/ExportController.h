#pragma once
// The window's export runs: an export of the window's current plan and a retry
// of the last job's failed outputs, one at a time, each an ExportRun. It keeps
// the run under way, the last one, the last job and whether a run is under way,
// and reads the processing limit from the preferences when an export starts.
//
// It knows the window only through the wiring it is given: the values of an
// export as the window stands (none while its plan or its folder's names are
// not current), the adoption of another folder, and the reactions to a run's
// start and end. Whoever wires it calls settled() when the window's plan or
// folder may have become current. Everything here belongs to the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "VeltraneDirect/workspace/ExportRun.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/PreferenceStore.h"

namespace veltrane::direct {

class ExportController {
public:
    struct Wiring {
        std::shared_ptr<MainQueue> mainQueue;
        // Where the processing limit is read; none: automatic.
        std::shared_ptr<PreferenceStore> preferences;
        std::function<void(ExportJob&)> prepareJob;
        // What each output's conversion runs; none: the service's own.
        ExportRun::Conversion conversion;
        // A memory budget for each run; none: a new one over this process's memory now.
        MemoryBudgetFactory makeBudget;
        // The values of an export into the folder as the window stands now; none
        // while they are not current (a plan being made, the folder not yet
        // adopted or its names not yet read) unless asked for them as they stand.
        std::function<std::optional<ExportRun::Values>(const std::filesystem::path& folder, bool asTheyStand)> values;
        // Asks that the folder become the export folder, and is told whether it did.
        std::function<void(const std::filesystem::path& folder, std::function<void(bool adopted)> checked)> adopt;
        // A run started or ended; the run given has ended.
        std::function<void()> started;
        std::function<void(const ExportRun& run)> ended;
    };

    explicit ExportController(Wiring wiring);
    ExportController(const ExportController&) = delete;
    ExportController& operator=(const ExportController&) = delete;
    // Stops a run still going and waits for it.
    ~ExportController();

    // Exports the window's plan into the folder, adopting it first when it is
    // not the export folder, with the processing limit the preferences hold
    // now. The run is under way at once and waits until the window's values
    // are current; a refused folder ends it without a report. None while a run
    // is under way.
    std::shared_ptr<ExportRun> start(const std::filesystem::path& folder);
    // The same with a limit the caller chose (the command-line tool's).
    std::shared_ptr<ExportRun> start(const std::filesystem::path& folder, ProcessingConcurrency concurrency);
    // Reruns the blocked and failed outputs of the last job with that job's
    // plan, folder and settings; none without a last job or while a run is under way.
    std::shared_ptr<ExportRun> retryFailed();
    // Whoever offered a retry of the last job's report has closed it: nothing
    // can retry that job any more, so it goes, and with it a plan that may hold
    // a million outputs while the window already holds the next one. Nothing
    // while a run is under way.
    void letLastJobGo();

    // The window's plan or folder may have become current: a run waiting for them begins.
    void settled();

    // The limit an export started now runs with: the stored "processingLimit"
    // (0 or less, or none stored: automatic); automatic without a store.
    [[nodiscard]] ProcessingConcurrency processingConcurrency() const;

    // An export or retry is under way: from its start until its report is back.
    const Observed<bool>& running() const noexcept { return running_; }
    // A run has started and waits for the window's values.
    [[nodiscard]] bool waitingForPlan() const noexcept { return run_ && run_->stage() == ExportRun::Stage::waiting; }
    // The run under way; none between runs.
    const std::shared_ptr<ExportRun>& run() const noexcept { return run_; }
    // The latest progress of the run under way, or of the last run.
    const std::optional<ExportProgress>& progress() const noexcept { return run_ ? run_->progress() : lastProgress_; }
    // The job of the last export, kept for retries until the next export or
    // until letLastJobGo (told on every write).
    const Observed<std::shared_ptr<ExportJob>, Notify::onEveryWrite>& lastJob() const noexcept { return lastJob_; }

private:
    std::shared_ptr<ExportRun> track(std::shared_ptr<ExportRun> run, std::optional<std::filesystem::path> folder);
    void changed();

    Wiring wiring_;
    Observed<bool> running_{false};
    Observed<std::shared_ptr<ExportJob>, Notify::onEveryWrite> lastJob_;
    std::shared_ptr<ExportRun> run_;
    // Of the last run, which is let go with its report once it has ended.
    std::optional<ExportProgress> lastProgress_;
    // The outputs the last report counted failed: what a retry is to convert.
    std::optional<std::int64_t> lastFailed_;
    // The folder the run under way exports into, while it waits.
    std::optional<std::filesystem::path> folder_;
    Subscription following_;
};

} // namespace veltrane::direct
