#pragma once
// One export or retry, from its start to its report. An export may start before
// the window's plan is current: it waits until it is given the values it runs
// with (begin), all of them values, the plan shared and never copied. Its job
// then runs on a thread of its own. The run keeps its latest progress and, at
// the end, its report; both cross to the main thread through the main queue,
// the progress coalesced (at most one task waits with it), the report as one
// shared value. Between two finished outputs the run also tells which files
// are being converted and how far each has come, through the same crossing, so
// a window has something to show before the first output is done. Whoever
// holds the run reads them from it, on the main thread, and is told of each
// change.
//
// Everything here belongs to the main thread but the job's thread, which
// touches only what it was given.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionProgress.h"
#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"

namespace veltrane::direct {

class ExportRun : public std::enable_shared_from_this<ExportRun> {
public:
    enum class Stage { waiting, running, finished };

    // One conversion of the run, told of each stage as it starts.
    using Conversion = std::function<ConversionResult(const ConversionService&, const ConversionRequest&,
                                                      MemoryBudgeting*, const ConversionService::ProgressObserver&)>;
    // A file being converted: its source's name and the stage its conversion
    // has reached (none before it reports one; finished once it has ended and
    // until the run's progress counts it).
    struct Converting {
        std::string name;
        std::optional<ConversionStage> stage;

        friend bool operator==(const Converting&, const Converting&) = default;
    };

    // What an export runs with.
    struct Values {
        std::shared_ptr<const ExportPlan> plan;
        ExportJob::SourcePaths sourcePaths;
        std::filesystem::path folder;
        std::shared_ptr<const ExportConfiguration> configuration;
        std::optional<RecipeReference> recipe;
        CodecRegistry registry;
        std::shared_ptr<SubjectMaskStore> maskStore;
    };
    // Where it runs.
    struct Environment {
        std::shared_ptr<MainQueue> mainQueue;
        ProcessingConcurrency concurrency;
        // Called with each new job before it runs (a test or the bench replaces
        // its conversion there); none: the job as made.
        std::function<void(ExportJob&)> prepareJob;
        // What each output's conversion runs, followed by the run before
        // prepareJob sees the job; none: the service's own conversion.
        Conversion conversion;
        // A budget for each run; none: a new one over this process's memory now.
        MemoryBudgetFactory makeBudget;
    };

    // An export waiting for its values.
    static std::shared_ptr<ExportRun> exporting(Environment environment);
    // A retry of the job's blocked and failed outputs with its own plan, folder
    // and settings, under way at once; expected is how many it is to convert,
    // as the last report counted them failed.
    static std::shared_ptr<ExportRun> retrying(Environment environment, std::shared_ptr<ExportJob> job,
                                               std::optional<std::int64_t> expected = std::nullopt);

    // Stops a job still going and waits for its thread; its report then reaches nobody.
    ~ExportRun();
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;

    // Makes the job and starts it. A run cancelled while it waited still runs
    // its job, cancelled, so that every planned output is reported cancelled.
    void begin(Values values);
    // The folder it was to export into was refused: it ends without a report.
    void refuse();
    // Asks the run to stop: outputs not yet started are reported cancelled and
    // the report still comes. While it waits, whoever gives it its values is
    // told, to give them now.
    void cancel();
    [[nodiscard]] bool cancelRequested() const noexcept { return stop_.stop_requested(); }

    Stage stage() const noexcept { return stage_; }
    // None while the run waits.
    const std::shared_ptr<ExportJob>& job() const noexcept { return job_; }
    // The latest progress; none before any.
    const std::optional<ExportProgress>& progress() const noexcept { return progress_; }
    // The report, once finished; none for a refused folder.
    const std::shared_ptr<const ExportReport>& report() const noexcept { return report_; }
    // How many outputs the run is to convert, known before its first progress:
    // an export's exportable outputs once it has begun, a retry's as given.
    const std::optional<std::int64_t>& expected() const noexcept { return expected_; }
    // The files being converted now, in the order they started, and those
    // ended but not yet counted by progress(); empty once finished.
    const std::vector<Converting>& converting() const noexcept { return converting_; }

    // Tells observer of every change: the job made, progress, the files being
    // converted and their stages, cancel asked, the end.
    [[nodiscard]] Subscription observe(ObserverList::Observer observer) const { return changes_.observe(std::move(observer)); }

    // A new budget over this process's memory now and a pressure monitor of its own. Safe from any thread.
    static std::shared_ptr<MemoryBudget> makeBudget();

private:
    struct Crossing;

    explicit ExportRun(Environment environment);
    void start(bool retry);
    // The job's conversion, which tells the crossing of the files it converts.
    ExportJob::Conversion followedConversion() const;
    void takeProgress();
    void finish(std::shared_ptr<const ExportReport> report);

    Environment environment_;
    Stage stage_ = Stage::waiting;
    std::stop_source stop_;
    std::shared_ptr<ExportJob> job_;
    std::optional<ExportProgress> progress_;
    std::optional<std::int64_t> expected_;
    std::vector<Converting> converting_;
    std::shared_ptr<const ExportReport> report_;
    std::shared_ptr<Crossing> crossing_;
    ObserverList changes_;
    std::jthread thread_;
};

} // namespace veltrane::direct
