#pragma once
// The export job: runs the outputs of one plan through the conversion service, a
// bounded number at once, keeps the latest result of every output across runs,
// reports progress after each finished output and returns a report at the end of
// every run. The same job serves an export and every "Retry Failed" after it.
//
// A run blocks the thread that calls it, which coordinates: it makes each
// output's request as a worker is about to take it, starts the conversions on
// threads of their own, collects their results as they finish, calls the
// progress callback and merges the results into the job. Cancellation comes
// from the calling thread's task token (Cancellation::current()) and is heard
// between any two starts. Beyond its plan a job keeps one byte per planned
// output and the results of the outputs that ran; its reports share them.
//
// The export folder is held by its descriptor from the first run on: outputs
// follow it when it is moved, and none is written once it is deleted.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/conversion/MemoryBudgeting.h"
#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"

namespace veltrane {

class ExportJob {
public:
    using SourcePaths = std::map<std::string, std::string, std::less<>>;
    // Called on the coordinating thread once per collected result; it must return
    // quickly and must not start another run of this job.
    using ProgressCallback = std::function<void(const ExportProgress&)>;
    // One conversion on a conversion thread, with that thread's copy of the
    // service; by default ConversionService::convert without progress.
    using Conversion =
        std::function<ConversionResult(const ConversionService&, const ConversionRequest&, MemoryBudgeting*)>;
    // The staging-file sweep of the destination folder; by default the service's
    // publisher's. Returns the number of files removed.
    using Sweep = std::function<std::int64_t(const ConversionService&, const FileURL& folder)>;

    // Staging files older than this are left over from an interrupted run.
    static constexpr double staleStagingAge = 3600;

    // A job with nothing run yet; the worker count is resolved from the setting now.
    static std::shared_ptr<ExportJob> make(ExportPlan plan, SourcePaths sourcePaths, FileURL destinationFolder,
                                           ProcessingConcurrency concurrency, ConversionService service,
                                           MemoryBudgetFactory makeBudget = {},
                                           std::optional<ExportConfiguration> configuration = std::nullopt,
                                           std::optional<RecipeReference> recipe = std::nullopt);

    // The plan and the configuration shared, not copied: a plan may hold a
    // million outputs. Nothing here grows with the plan; its outputs are
    // looked up by ID from the first run on.
    ExportJob(std::shared_ptr<const ExportPlan> plan, SourcePaths sourcePaths, FileURL destinationFolder,
              ProcessingConcurrency concurrency, ConversionService service, MemoryBudgetFactory makeBudget = {},
              std::shared_ptr<const ExportConfiguration> configuration = nullptr,
              std::optional<RecipeReference> recipe = std::nullopt);
    ExportJob(ExportPlan plan, SourcePaths sourcePaths, FileURL destinationFolder, ProcessingConcurrency concurrency,
              ConversionService service, MemoryBudgetFactory makeBudget = {},
              std::optional<ExportConfiguration> configuration = std::nullopt,
              std::optional<RecipeReference> recipe = std::nullopt);
    // A plain worker count, kept as limit(n) and clamped the same way.
    ExportJob(ExportPlan plan, SourcePaths sourcePaths, FileURL destinationFolder, std::int64_t maxConcurrency,
              ConversionService service, MemoryBudgetFactory makeBudget = {});

    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    // Fixed at creation; readable from any thread.
    const ExportPlan& plan() const noexcept { return *plan_; }
    const std::shared_ptr<const ExportPlan>& sharedPlan() const noexcept { return plan_; }
    const FileURL& destinationFolder() const noexcept { return destinationFolder_; }
    std::int64_t maxConcurrency() const noexcept { return maxConcurrency_; }
    const ProcessingConcurrency& concurrency() const noexcept { return concurrency_; }

    // How many conversion requests this job's runs have made so far.
    std::int64_t requestsMade() const noexcept { return requestsMade_.load(std::memory_order_relaxed); }

    // What the runs so far have left; snapshots taken under the job's lock.
    std::int64_t observed() const;
    std::optional<MemoryBudget::Statistics> memory() const;
    std::map<std::string, ConversionResult, std::less<>> results() const;
    std::set<std::string, std::less<>> cancelled() const;

    // Replace the conversion or the sweep, before the first run.
    void setConversion(Conversion conversion);
    void setSweep(Sweep sweep);
    // The export folder is one the user chose, which the job never makes: when
    // it cannot be held as a run starts (deleted or moved away), nothing is
    // written and every output of the run fails as after the folder's deletion.
    // Before the first run; without it a missing folder is made by the first
    // output, as a lone conversion would make it.
    void requireExistingFolder();

    // Every output planned ready or requiring review, in plan order.
    ExportReport runReadyOutputs(const ProgressCallback& progress = {});
    // Every output whose stored result is blocked or failed, in plan order.
    ExportReport retryFailedOutputs(const ProgressCallback& progress = {});
    // The given outputs, started in the given order; an ID given twice runs once.
    // IDs not in the plan, outputs whose source has no path and outputs that are
    // not exportable are left out of the run. Never throws for a failed or
    // cancelled conversion: those are results.
    ExportReport run(const std::vector<std::string>& outputIDs, const ProgressCallback& progress = {});

    // The report of every planned output with the results of all runs so far.
    ExportReport makeReport(std::int64_t staleStagingFilesRemoved, double seconds) const;

private:
    // Runs the outputs at these places of the plan, in this order.
    ExportReport runPlaces(std::vector<std::size_t> places, const ProgressCallback& progress);
    // Whether the output at this place gets a request in a run.
    bool runnable(std::size_t place) const;
    ConversionRequest requestFor(std::size_t place) const;
    const std::map<std::string_view, std::size_t, std::less<>>& placesByID() const;
    std::int64_t sweepStagingFiles() const noexcept;
    // The export folder, held from the first run that finds it.
    std::shared_ptr<const OutputPublisher::HeldFolder> heldFolder();
    ExportReport reportOf(std::int64_t staleStagingFilesRemoved, double seconds) const;

    const std::shared_ptr<const ExportPlan> plan_;
    const SourcePaths sourcePaths_;
    const FileURL destinationFolder_;
    const ProcessingConcurrency concurrency_;
    const std::int64_t maxConcurrency_;
    const ConversionService service_;
    const MemoryBudgetFactory makeBudget_;
    const std::shared_ptr<const ExportConfiguration> configuration_;
    const std::optional<RecipeReference> recipe_;
    // The place of the first output of each ID in plan_; made by the first run given IDs.
    mutable std::once_flag indexed_;
    mutable std::map<std::string_view, std::size_t, std::less<>> placesByID_;
    Conversion conversion_;
    Sweep sweep_;
    bool folderMustExist_ = false;
    std::atomic<std::int64_t> requestsMade_{0};

    mutable std::mutex lock_;
    std::int64_t observed_ = 0;
    std::optional<MemoryBudget::Statistics> memory_;
    // Replaced, never changed, while a report shares it. Reports get their own
    // owner of it, counted in reportsSharing_: its last copy, released on any
    // thread, takes the count down with release order, and a run that reads
    // the count as nought with acquire order may change the outcomes in place,
    // after every read the reports made of them.
    std::shared_ptr<ExportOutcomes> outcomes_;
    std::shared_ptr<std::atomic<std::int64_t>> reportsSharing_;
    std::shared_ptr<const OutputPublisher::HeldFolder> held_;
    // Where the exported outputs' paths say the folder is.
    std::filesystem::path publishedUnder_;
    std::optional<std::string> folderMovedTo_;
    bool folderGone_ = false;
};

} // namespace veltrane
