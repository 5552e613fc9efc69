#include "VeltraneApplicationServices/jobs/ExportJob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "Platform/system/MonotonicClock.h"
#include "Platform/system/RowBands.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace {

// The owner that a job's reports share of its outcomes: when its last copy is
// released, on whatever thread, the count goes down in release order.
struct ReportShare {
    std::shared_ptr<const ExportOutcomes> held;
    std::shared_ptr<std::atomic<std::int64_t>> count;

    void operator()(const ExportOutcomes*) noexcept
    {
        count->fetch_sub(1, std::memory_order_release);
        held.reset();
        count.reset();
    }
};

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

// The outputs that failed only because the export folder had gone: those never
// started after it went, and those whose publishing found it gone.
std::int64_t folderGoneFailuresOf(const ExportReportEntries& entries)
{
    std::int64_t failures = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries.state(i) != OutputState::failed)
            continue;
        const ConversionResult* result = entries.result(i);
        failures += result && result->error && result->error->message() == OutputPublisher::exportFolderGoneMessage;
    }
    return failures;
}

// Results of finished conversions, handed from their threads to the
// coordinator, and word that the memory budget's wait changed.
class FinishedQueue {
public:
    struct Finished {
        std::size_t slot = 0;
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

    // From any thread, the budget's monitor's among them.
    void waitChanged()
    {
        {
            const std::lock_guard guard(lock_);
            waitChanged_ = true;
        }
        ready_.notify_one();
    }

    // The next finished conversion, or none when the wait changed first.
    std::optional<Finished> pop()
    {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return waitChanged_ || !finished_.empty(); });
        if (std::exchange(waitChanged_, false))
            return std::nullopt;
        Finished next = std::move(finished_.front());
        finished_.pop_front();
        return next;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Finished> finished_;
    bool waitChanged_ = false;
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
    std::map<std::string, ConversionResult, std::less<>> results;
    if (!outcomes_)
        return results;
    for (std::size_t place = 0; place < outcomes_->marks.size(); ++place)
        if (const ConversionResult* result = outcomes_->result(place))
            results.try_emplace(plan_->outputs[place].id.str(), *result);
    return results;
}

std::set<std::string, std::less<>> ExportJob::cancelled() const
{
    const std::lock_guard guard(lock_);
    std::set<std::string, std::less<>> cancelled;
    if (!outcomes_)
        return cancelled;
    for (std::size_t place = 0; place < outcomes_->marks.size(); ++place)
        if (outcomes_->marks[place] == ExportOutcomes::Mark::cancelled)
            cancelled.insert(plan_->outputs[place].id.str());
    return cancelled;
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

void ExportJob::requireExistingFolder()
{
    const std::lock_guard guard(lock_);
    folderMustExist_ = true;
}

ExportReport ExportJob::runReadyOutputs(const ProgressCallback& progress)
{
    std::vector<std::size_t> places;
    const std::vector<PlannedOutput>& outputs = plan_->outputs;
    for (std::size_t place = 0; place < outputs.size(); ++place)
        if (outputs[place].isExportable())
            places.push_back(place);
    return runPlaces(std::move(places), progress);
}

ExportReport ExportJob::retryFailedOutputs(const ProgressCallback& progress)
{
    std::vector<std::size_t> places;
    {
        const std::lock_guard guard(lock_);
        if (outcomes_)
            for (std::size_t place = 0; place < outcomes_->marks.size(); ++place)
                if (const ConversionResult* stored = outcomes_->result(place);
                    stored && (stored->state == OutputState::blocked || stored->state == OutputState::failed) &&
                    !ExportReport::failureWillRepeat(*stored))
                    places.push_back(place);
    }
    return runPlaces(std::move(places), progress);
}

ExportReport ExportJob::run(const std::vector<std::string>& outputIDs, const ProgressCallback& progress)
{
    // The same output converted twice at once would race for one file name,
    // and the loser's conflict would replace the winner's success.
    std::vector<bool> seen(plan_->outputs.size());
    std::vector<std::size_t> places;
    const auto& placesByID = this->placesByID();
    for (const std::string& id : outputIDs) {
        const auto found = placesByID.find(id);
        if (found == placesByID.end() || seen[found->second])
            continue;
        seen[found->second] = true;
        places.push_back(found->second);
    }
    return runPlaces(std::move(places), progress);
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

const std::map<std::string_view, std::size_t, std::less<>>& ExportJob::placesByID() const
{
    std::call_once(indexed_, [this] {
        const std::vector<PlannedOutput>& outputs = plan_->outputs;
        for (std::size_t place = 0; place < outputs.size(); ++place)
            placesByID_.try_emplace(outputs[place].id.view(), place);
    });
    return placesByID_;
}

bool ExportJob::runnable(std::size_t place) const
{
    const PlannedOutput& output = plan_->outputs[place];
    return output.isExportable() && sourcePaths_.find(output.sourceID.view()) != sourcePaths_.end();
}

ConversionRequest ExportJob::requestFor(std::size_t place) const
{
    const PlannedOutput& output = plan_->outputs[place];
    std::optional<ConversionRequest> request =
        output.conversionRequest(sourcePaths_.find(output.sourceID.view())->second, destinationFolder_);
    request->expectedSourceSHA256 =
        output.sourceFingerprint ? std::optional<std::string>(output.sourceFingerprint->str()) : std::nullopt;
    return std::move(*request);
}

std::shared_ptr<const OutputPublisher::HeldFolder> ExportJob::heldFolder()
{
    {
        const std::lock_guard guard(lock_);
        if (held_)
            return held_;
    }
    // A folder missing now is made by the first output that needs it, as a lone conversion would.
    std::shared_ptr<const OutputPublisher::HeldFolder> held = service_.publisher.holdFolder(destinationFolder_.path());
    const std::lock_guard guard(lock_);
    if (held) {
        held_ = held;
        publishedUnder_ = held->openedPath();
    }
    return held_;
}

ExportReport ExportJob::runPlaces(std::vector<std::size_t> places, const ProgressCallback& progress)
{
    const platform::MonotonicClock::time_point start = platform::MonotonicClock::now();
    const std::stop_token callerToken = Cancellation::current();

    const std::int64_t staleStagingFilesRemoved = sweepStagingFiles();
    const std::shared_ptr<const OutputPublisher::HeldFolder> held = heldFolder();
    // Outputs without a source path or a request are left out of the run; the
    // requests themselves are made one at a time, as each output starts.
    std::erase_if(places, [&](std::size_t place) { return !runnable(place); });
    const std::shared_ptr<MemoryBudget> budget = makeBudget_ ? makeBudget_() : nullptr;
    Conversion conversion;
    bool folderMustExist = false;
    {
        const std::lock_guard guard(lock_);
        conversion = conversion_;
        folderMustExist = folderMustExist_;
    }
    ConversionService service = service_;
    if (held)
        service.publisher = service.publisher.within(held);

    std::vector<std::pair<std::size_t, std::shared_ptr<const ConversionResult>>> collected;
    std::size_t started = 0;
    std::size_t peak = 0;
    // A chosen folder missing from the start is not made again by the outputs.
    bool folderGone = !held && folderMustExist;
    // How many conversions work side by side now: those holding memory, or
    // without a budget those under way. Each takes its share of the row workers
    // at every step, so the last of a run, or the few admitted while the others
    // wait for memory, use the processors the others leave.
    std::atomic<std::int64_t> underWay{0};
    const std::atomic<std::int64_t>& working = budget ? budget->leasesHeld() : underWay;
    {
        const auto workers = static_cast<std::size_t>(std::min<std::int64_t>(
            maxConcurrency_, static_cast<std::int64_t>(std::max<std::size_t>(places.size(), 1))));
        // Declared before the threads, so that every thread has ended before the
        // queue goes, whichever way this block is left; shared with the budget,
        // whose monitor may still tell of a change after the run.
        const auto queue = std::make_shared<FinishedQueue>();
        FinishedQueue& finishedQueue = *queue;
        // A conversion held back at memory admission is told at once, not when
        // the next output finishes: the run may stand still for a minute.
        if (budget)
            budget->setWaitObserver([weak = std::weak_ptr<FinishedQueue>(queue)] {
                if (const std::shared_ptr<FinishedQueue> held = weak.lock())
                    held->waitChanged();
            });
        std::optional<MemoryBudget::Wait> toldWait;
        const auto tell = [&](std::string outputID, OutputState state) {
            toldWait = budget ? budget->wait() : std::nullopt;
            if (progress)
                progress(ExportProgress{std::move(outputID), state, static_cast<std::int64_t>(collected.size()),
                                        static_cast<std::int64_t>(places.size()), toldWait});
        };
        std::vector<std::jthread> children(workers);
        // The place each worker's conversion is for.
        std::vector<std::size_t> placeOf(workers);
        std::vector<std::size_t> freeSlots;
        for (std::size_t slot = workers; slot > 0; --slot)
            freeSlots.push_back(slot - 1);
        std::size_t inFlight = 0;

        const auto startNext = [&] {
            const std::size_t slot = freeSlots.back();
            freeSlots.pop_back();
            const std::size_t place = places[started];
            placeOf[slot] = place;
            ConversionRequest request = requestFor(place);
            requestsMade_.fetch_add(1, std::memory_order_relaxed);
            children[slot] = std::jthread([&finishedQueue, &conversion, &service, slot, callerToken, &working,
                                           &underWay, request = std::move(request),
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
                    // Each conversion works on its own copy of the service.
                    const ConversionService own = service;
                    result = conversion(own, request, budget);
                } catch (...) {
                    result = resultOfEscapedError(std::current_exception());
                }
                underWay.fetch_sub(1, std::memory_order_relaxed);
                finishedQueue.push({slot, std::move(result)});
            });
            ++started;
            ++inFlight;
            peak = std::max(peak, inFlight);
        };
        const auto mayStart = [&] {
            if (callerToken.stop_requested() || started >= places.size() || folderGone)
                return false;
            // Nothing more is written once the folder the user chose has gone.
            folderGone = held && held->whereabouts() == OutputPublisher::HeldFolder::Whereabouts::gone;
            return !folderGone;
        };

        for (std::size_t i = 0; i < workers && mayStart(); ++i)
            startNext();
        while (inFlight > 0) {
            std::optional<FinishedQueue::Finished> next = finishedQueue.pop();
            if (!next) {
                if (budget && budget->wait() != toldWait)
                    tell({}, OutputState::processing);
                continue;
            }
            FinishedQueue::Finished& finished = *next;
            children[finished.slot].join();
            freeSlots.push_back(finished.slot);
            --inFlight;
            const std::size_t place = placeOf[finished.slot];
            collected.emplace_back(place, std::make_shared<const ConversionResult>(std::move(finished.result)));
            tell(plan_->outputs[place].id.str(), collected.back().second->state);
            if (mayStart())
                startNext();
        }
    }

    {
        const std::lock_guard guard(lock_);
        // Changed in place unless a report shares it: the acquire pairs with the
        // release of the last report's owner, so its reads come before these writes.
        std::shared_ptr<ExportOutcomes> outcomes;
        if (outcomes_ && reportsSharing_->load(std::memory_order_acquire) == 0) {
            outcomes = std::exchange(outcomes_, nullptr);
        } else {
            outcomes = outcomes_ ? std::make_shared<ExportOutcomes>(*outcomes_) : std::make_shared<ExportOutcomes>();
            reportsSharing_ = std::make_shared<std::atomic<std::int64_t>>(0);
        }
        outcomes->marks.resize(plan_->outputs.size(), ExportOutcomes::Mark::none);
        for (auto& [place, result] : collected) {
            outcomes->marks[place] = ExportOutcomes::Mark::converted;
            outcomes->results.insert_or_assign(place, std::move(result));
        }
        if (folderGone && !outcomes->folderGone) {
            ConversionResult lost;
            lost.enter(OutputState::blocked);
            lost.error = EngineError(EngineError::Category::invalidRequest,
                                     std::string(OutputPublisher::exportFolderGoneMessage));
            outcomes->folderGone = std::make_shared<const ConversionResult>(std::move(lost));
        }
        for (std::size_t index = started; index < places.size(); ++index) {
            const std::size_t place = places[index];
            outcomes->marks[place] = folderGone ? ExportOutcomes::Mark::folderGone : ExportOutcomes::Mark::cancelled;
            outcomes->results.erase(place);
        }
        // The folder's fate: moved, every exported output's path follows it; gone, said once.
        folderMovedTo_.reset();
        folderGone_ = folderGone_ || folderGone;
        if (held) {
            const OutputPublisher::HeldFolder::Whereabouts whereabouts = held->whereabouts();
            folderGone_ = folderGone || whereabouts == OutputPublisher::HeldFolder::Whereabouts::gone;
            if (whereabouts == OutputPublisher::HeldFolder::Whereabouts::moved)
                if (const std::optional<std::filesystem::path> now = held->currentPath()) {
                    const std::string from = publishedUnder_.string() + "/";
                    const std::string to = now->string() + "/";
                    for (auto& [place, result] : outcomes->results)
                        if (result->publication && result->publication->path.starts_with(from)) {
                            auto moved = std::make_shared<ConversionResult>(*result);
                            moved->publication->path = to + moved->publication->path.substr(from.size());
                            result = std::move(moved);
                        }
                    publishedUnder_ = *now;
                    folderMovedTo_ = now->string();
                }
        }
        outcomes_ = std::move(outcomes);
        observed_ = static_cast<std::int64_t>(peak);
        memory_ = budget ? std::optional(budget->statistics()) : std::nullopt;
    }
    return makeReport(staleStagingFilesRemoved, platform::MonotonicClock::secondsSince(start));
}

ExportReport ExportJob::makeReport(std::int64_t staleStagingFilesRemoved, double seconds) const
{
    const std::lock_guard guard(lock_);
    return reportOf(staleStagingFilesRemoved, seconds);
}

ExportReport ExportJob::reportOf(std::int64_t staleStagingFilesRemoved, double seconds) const
{
    ExportReport report;
    // The entries are made from the plan and the outcomes when read; the report shares both.
    std::shared_ptr<const ExportOutcomes> outcomes;
    if (outcomes_) {
        reportsSharing_->fetch_add(1, std::memory_order_relaxed);
        outcomes = std::shared_ptr<const ExportOutcomes>(outcomes_.get(), ReportShare{outcomes_, reportsSharing_});
    } else {
        auto none = std::make_shared<ExportOutcomes>();
        none->marks.resize(plan_->outputs.size(), ExportOutcomes::Mark::none);
        outcomes = std::move(none);
    }
    report.entries = ExportReportEntries(plan_, std::move(outcomes));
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
    report.folderMovedTo = folderMovedTo_;
    if (folderGone_) {
        report.folderGone = true;
        report.folderGoneFailures = folderGoneFailuresOf(report.entries);
    }
    return report;
}

} // namespace veltrane
