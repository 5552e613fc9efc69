#pragma once
// One export or retry, from its start to its report. An export may start before
// the window's plan is current: it waits until it is given the values it runs
// with (begin), all of them values, the plan shared and never copied. Its job
// then runs on a thread of its own. The run keeps its latest progress and, at
// the end, its report; both cross to the main thread through the main queue,
// the progress coalesced (at most one task waits with it), the report as one
// shared value. Whoever holds the run reads them from it, on the main thread,
// and is told of each change.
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
        // A budget for each run; none: a new one over this process's memory now.
        MemoryBudgetFactory makeBudget;
    };

    // An export waiting for its values.
    static std::shared_ptr<ExportRun> exporting(Environment environment);
    // A retry of the job's blocked and failed outputs with its own plan, folder
    // and settings, under way at once.
    static std::shared_ptr<ExportRun> retrying(Environment environment, std::shared_ptr<ExportJob> job);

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

    // Tells observer of every change: the job made, progress, cancel asked, the end.
    [[nodiscard]] Subscription observe(ObserverList::Observer observer) const { return changes_.observe(std::move(observer)); }

    // A new budget over this process's memory now and a pressure monitor of its own. Safe from any thread.
    static std::shared_ptr<MemoryBudget> makeBudget();

private:
    struct Crossing;

    explicit ExportRun(Environment environment);
    void start(bool retry);
    void takeProgress();
    void finish(std::shared_ptr<const ExportReport> report);

    Environment environment_;
    Stage stage_ = Stage::waiting;
    std::stop_source stop_;
    std::shared_ptr<ExportJob> job_;
    std::optional<ExportProgress> progress_;
    std::shared_ptr<const ExportReport> report_;
    std::shared_ptr<Crossing> crossing_;
    ObserverList changes_;
    std::jthread thread_;
};

} // namespace veltrane::direct
