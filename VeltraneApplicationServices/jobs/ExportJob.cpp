#include "VeltraneApplicationServices/jobs/ExportJob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <stop_token>
#include <thread>
#include <utility>

#include "Platform/system/MonotonicClock.h"
#include "Platform/system/RowBands.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {
namespace {

ConversionResult convertWithService(const ConversionService& service, const ConversionRequest& request,
                                    MemoryBudgeting* budget)
{
    return service.convert(request, budget);
}

std::int64_t sweepWithPublisher(const ConversionService& service, const FileURL& folder)
{
    return service.publisher.removeStaleStagingFiles(folder.path(), std::chrono::system_clock::now(),
                                                     ExportJob::staleStagingAge);
}

// A conversion that threw instead of ending as a result; the default conversion
// never does, a replaced one might.
ConversionResult resultOfEscapedError(std::exception_ptr escaped)
{
    EngineError error = ConversionService::unexpectedError(escaped);
    try {
        std::rethrow_exception(escaped);
    } catch (const EngineError& thrown) {
        error = thrown;
    } catch (...) {
    }
    ConversionResult result;
    result.enter(error.category() == EngineError::Category::cancelled ? OutputState::cancelled : OutputState::blocked);
    result.error = std::move(error);
    return result;
}

// Results of finished conversions, handed from their threads to the coordinator.
class FinishedQueue {
public:
    struct Finished {
        std::size_t index = 0;
        ConversionResult result;
    };

    void push(Finished finished)
    {
        {
            const std::lock_guard guard(lock_);
            finished_.push_back(std::move(finished));
        }
        ready_.notify_one();
    }

    Finished pop()
    {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return !finished_.empty(); });
        Finished next = std::move(finished_.front());
        finished_.pop_front();
        return next;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Finished> finished_;
};

} // namespace

std::shared_ptr<ExportJob> ExportJob::make(ExportPlan plan, SourcePaths sourcePaths, FileURL destinationFolder,
                                           ProcessingConcurrency concurrency, ConversionService service,
                                           MemoryBudgetFactory makeBudget,
                                           std::optional<ExportConfiguration> configuration,
                                           std::optional<RecipeReference> recipe)
{
    return std::make_shared<ExportJob>(std::move(plan), std::move(sourcePaths), std::move(destinationFolder),
                                       std::move(concurrency), std::move(service), std::move(makeBudget),
                                       std::move(configuration), std::move(recipe));
}

ExportJob::ExportJob(std::shared_ptr<const ExportPlan> plan, SourcePaths sourcePaths, FileURL destinationFolder,
                     ProcessingConcurrency concurrency, ConversionService service, MemoryBudgetFactory makeBudget,
                     std::shared_ptr<const ExportConfiguration> configuration, std::optional<RecipeReference> recipe)
    : plan_(plan ? std::move(plan) : std::make_shared<const ExportPlan>()), sourcePaths_(std::move(sourcePaths)),
      destinationFolder_(std::move(destinationFolder)), concurrency_(std::move(concurrency)),
      maxConcurrency_(concurrency_.workerCount()), service_(std::move(service)), makeBudget_(std::move(makeBudget)),
      configuration_(std::move(configuration)), recipe_(std::move(recipe)), conversion_(convertWithService),
      sweep_(sweepWithPublisher)
{
}

ExportJob::ExportJob(ExportPlan plan, SourcePaths sourcePaths, FileURL destinationFolder,
                     ProcessingConcurrency concurrency, ConversionService service, MemoryBudgetFactory makeBudget,
                     std::optional<ExportConfiguration> configuration, std::optional<RecipeReference> recipe)
    : ExportJob(std::make_shared<const ExportPlan>(std::move(plan)), std::move(sourcePaths),
                std::move(destinationFolder), std::move(concurrency), std::move(service), std::move(makeBudget),
                configuration ? std::make_shared<const ExportConfiguration>(std::move(*configuration)) : nullptr,
                std::move(recipe))
{
}

ExportJob::ExportJob(ExportPlan plan, SourcePaths sourcePaths, FileURL destinationFolder, std::int64_t maxConcurrency,
                     ConversionService service, MemoryBudgetFactory makeBudget)
    : ExportJob(std::move(plan), std::move(sourcePaths), std::move(destinationFolder),
                ProcessingConcurrency::limit(maxConcurrency), std::move(service), std::move(makeBudget))
{
}

std::int64_t ExportJob::observed() const
{
    const std::lock_guard guard(lock_);
    return observed_;
}

std::optional<MemoryBudget::Statistics> ExportJob::memory() const
{
    const std::lock_guard guard(lock_);
    return memory_;
}

std::map<std::string, ConversionResult, std::less<>> ExportJob::results() const
{
    const std::lock_guard guard(lock_);
    return results_;
}

std::set<std::string, std::less<>> ExportJob::cancelled() const
{
    const std::lock_guard guard(lock_);
    return cancelled_;
}

void ExportJob::setConversion(Conversion conversion)
{
    const std::lock_guard guard(lock_);
    conversion_ = std::move(conversion);
}

void ExportJob::setSweep(Sweep sweep)
{
    const std::lock_guard guard(lock_);
    sweep_ = std::move(sweep);
}

ExportReport ExportJob::runReadyOutputs(const ProgressCallback& progress)
{
    std::vector<std::string> ids;
    for (const PlannedOutput& output : plan_->outputs)
        if (output.isExportable())
            ids.push_back(output.id.str());
    return run(ids, progress);
}

ExportReport ExportJob::retryFailedOutputs(const ProgressCallback& progress)
{
    std::vector<std::string> ids;
    {
        const std::lock_guard guard(lock_);
        for (const PlannedOutput& output : plan_->outputs) {
            const auto stored = results_.find(output.id.view());
            if (stored != results_.end() &&
                (stored->second.state == OutputState::blocked || stored->second.state == OutputState::failed))
                ids.push_back(output.id.str());
        }
    }
    return run(ids, progress);
}

std::int64_t ExportJob::sweepStagingFiles() const noexcept
{
    try {
        Sweep sweep;
        {
            const std::lock_guard guard(lock_);
            sweep = sweep_;
        }
        return sweep(service_, destinationFolder_);
    } catch (...) {
        // A folder that cannot be swept is no reason not to export into it.
        return 0;
    }
}

const std::map<std::string_view, const PlannedOutput*, std::less<>>& ExportJob::outputsByID() const
{
    std::call_once(indexed_, [this] {
        for (const PlannedOutput& output : plan_->outputs)
            outputsByID_.try_emplace(output.id.view(), &output);
    });
    return outputsByID_;
}

std::vector<ExportJob::Request> ExportJob::requestsFor(const std::vector<std::string>& outputIDs) const
{
    std::vector<Request> requests;
    std::set<std::string_view, std::less<>> seen;
    const auto& outputsByID = this->outputsByID();
    for (const std::string& id : outputIDs) {
        // The same output converted twice at once would race for one file name,
        // and the loser's conflict would replace the winner's success.
        if (!seen.insert(id).second)
            continue;
        const auto planned = outputsByID.find(id);
        if (planned == outputsByID.end())
            continue;
        const PlannedOutput& output = *planned->second;
        const auto path = sourcePaths_.find(output.sourceID.view());
        if (path == sourcePaths_.end())
            continue;
        std::optional<ConversionRequest> request = output.conversionRequest(path->second, destinationFolder_);
        if (!request)
            continue;
        request->expectedSourceSHA256 =
            output.sourceFingerprint ? std::optional<std::string>(output.sourceFingerprint->str()) : std::nullopt;
        requests.push_back(Request{id, std::move(*request)});
    }
    return requests;
}

ExportReport ExportJob::run(const std::vector<std::string>& outputIDs, const ProgressCallback& progress)
{
    const platform::MonotonicClock::time_point start = platform::MonotonicClock::now();
    const std::stop_token callerToken = Cancellation::current();

    const std::int64_t staleStagingFilesRemoved = sweepStagingFiles();
    const std::vector<Request> requests = requestsFor(outputIDs);
    const std::shared_ptr<MemoryBudget> budget = makeBudget_ ? makeBudget_() : nullptr;
    Conversion conversion;
    {
        const std::lock_guard guard(lock_);
        conversion = conversion_;
    }

    std::vector<std::pair<std::size_t, ConversionResult>> collected;
    std::size_t started = 0;
    std::size_t peak = 0;
    // How many conversions work side by side now: those holding memory, or
    // without a budget those under way. Each takes its share of the row workers
    // at every step, so the last of a run, or the few admitted while the others
    // wait for memory, use the processors the others leave.
    std::atomic<std::int64_t> underWay{0};
    const std::atomic<std::int64_t>& working = budget ? budget->leasesHeld() : underWay;
    {
        // Declared before the threads, so that every thread has ended before the
        // queue goes, whichever way this block is left.
        FinishedQueue finishedQueue;
        std::vector<std::jthread> children(requests.size());
        std::size_t inFlight = 0;

        const auto startNext = [&] {
            const std::size_t index = started;
            children[index] = std::jthread([&finishedQueue, &conversion, &requests, index, callerToken, &working,
                                            &underWay, service = service_,
                                            budget = budget.get()](std::stop_token ownToken) {
                // The row workers of a conversion take this worker's share of the processors.
                const platform::rowBands::ThreadShare rowWorkers(working);
                underWay.fetch_add(1, std::memory_order_relaxed);
                // Stopped when the caller's task is cancelled, or when the
                // coordinator gives up its thread.
                std::stop_source stop;
                const std::stop_callback fromCaller(callerToken, [&stop] { stop.request_stop(); });
                const std::stop_callback fromCoordinator(ownToken, [&stop] { stop.request_stop(); });
                const Cancellation::Scope scope(stop.get_token());
                ConversionResult result;
                try {
                    result = conversion(service, requests[index].request, budget);
                } catch (...) {
                    result = resultOfEscapedError(std::current_exception());
                }
                underWay.fetch_sub(1, std::memory_order_relaxed);
                finishedQueue.push({index, std::move(result)});
            });
            ++started;
            ++inFlight;
            peak = std::max(peak, inFlight);
        };
        const auto mayStart = [&] { return !callerToken.stop_requested() && started < requests.size(); };

        for (std::int64_t i = 0; i < maxConcurrency_ && mayStart(); ++i)
            startNext();
        while (inFlight > 0) {
            FinishedQueue::Finished finished = finishedQueue.pop();
            children[finished.index].join();
            --inFlight;
            collected.emplace_back(finished.index, std::move(finished.result));
            if (progress)
                progress(ExportProgress{requests[finished.index].outputID, collected.back().second.state,
                                        static_cast<std::int64_t>(collected.size()),
                                        static_cast<std::int64_t>(requests.size())});
            if (mayStart())
                startNext();
        }
    }

    {
        const std::lock_guard guard(lock_);
        for (auto& [index, result] : collected) {
            const std::string& id = requests[index].outputID;
            results_.insert_or_assign(id, std::move(result));
            cancelled_.erase(id);
        }
        for (std::size_t index = started; index < requests.size(); ++index) {
            const std::string& id = requests[index].outputID;
            cancelled_.insert(id);
            results_.erase(id);
        }
        observed_ = static_cast<std::int64_t>(peak);
        memory_ = budget ? std::optional(budget->statistics()) : std::nullopt;
    }
    return makeReport(staleStagingFilesRemoved, platform::MonotonicClock::secondsSince(start));
}

ExportReport ExportJob::makeReport(std::int64_t staleStagingFilesRemoved, double seconds) const
{
    const std::lock_guard guard(lock_);
    ExportReport report;
    report.entries.reserve(plan_->outputs.size());
    for (const PlannedOutput& output : plan_->outputs) {
        ExportReportEntry entry;
        entry.outputID = output.id.str();
        entry.sourceID = output.sourceID.str();
        entry.destinationID = output.destinationID.str();
        entry.relativePath = output.relativePath.str();
        entry.plannedState = output.state;
        entry.issues = output.issues;
        entry.skipReason = output.skipReason;
        if (const auto stored = results_.find(output.id.view()); stored != results_.end()) {
            entry.result = stored->second;
            // Blocked in a report means blocked by the plan; a conversion that was
            // refused before processing failed.
            entry.state = stored->second.state == OutputState::blocked ? OutputState::failed : stored->second.state;
        } else
            entry.state = cancelled_.contains(output.id.view()) ? OutputState::cancelled : output.state;
        report.entries.push_back(std::move(entry));
    }
    report.excluded = plan_->excluded;
    report.totals = ExportReport::Totals::of(report.entries);
    report.maxConcurrency = maxConcurrency_;
    report.automaticConcurrency = concurrency_.isAutomatic();
    report.observedConcurrency = observed_;
    report.memory = memory_;
    report.configuration = configuration_ ? std::optional<ExportConfiguration>(*configuration_) : std::nullopt;
    report.recipe = recipe_;
    report.seconds = seconds;
    report.staleStagingFilesRemoved = staleStagingFilesRemoved;
    return report;
}

} // namespace veltrane
