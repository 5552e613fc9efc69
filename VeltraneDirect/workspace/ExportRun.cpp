#include "VeltraneDirect/workspace/ExportRun.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/workspace/Disposal.h"
#include "VeltraneDirect/workspace/SourceFileReading.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"

namespace veltrane::direct {

namespace {

// Nothing is found at the path any more (or a folder on the way to it has gone).
bool sourceGone(const std::filesystem::path& path)
{
    std::error_code error;
    (void)std::filesystem::status(path, error);
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

} // namespace

// The latest progress and the files being converted, on their way from the
// job's threads to the main thread: a run of a hundred thousand cancelled
// outputs reports as many values in a moment, and the main thread takes only
// the latest, in one task at a time.
struct ExportRun::Crossing {
    std::mutex lock;
    std::optional<ExportProgress> latest;
    // The conversions under way, by the order they started.
    std::map<std::uint64_t, Converting> converting;
    std::uint64_t started = 0;
    bool convertingChanged = false;
    bool posted = false;
    std::shared_ptr<MainQueue> queue;
    std::weak_ptr<ExportRun> run;

    // Changes what waits for the main thread, and wakes it unless a task already waits.
    template <class Change>
    void update(Change change)
    {
        {
            const std::lock_guard guard(lock);
            change();
            if (std::exchange(posted, true))
                return;
        }
        queue->post([run = run] {
            if (const auto held = run.lock())
                held->takeProgress();
        });
    }
};

std::shared_ptr<ExportRun> ExportRun::exporting(Environment environment)
{
    std::shared_ptr<ExportRun> run(new ExportRun(std::move(environment)));
    run->crossing_->run = run;
    return run;
}

std::shared_ptr<ExportRun> ExportRun::retrying(Environment environment, std::shared_ptr<ExportJob> job,
                                               std::optional<std::int64_t> expected)
{
    std::shared_ptr<ExportRun> run(new ExportRun(std::move(environment)));
    run->crossing_->run = run;
    run->job_ = std::move(job);
    run->expected_ = expected;
    // The job's conversion followed the export's run: it follows this one now.
    // A conversion a test put in the job's place is kept as it is.
    if (run->environment_.conversion || !run->environment_.prepareJob)
        run->job_->setConversion(run->followedConversion());
    run->start(true);
    return run;
}

ExportRun::ExportRun(Environment environment)
    : environment_(std::move(environment)), crossing_(std::make_shared<Crossing>())
{
    if (!environment_.makeBudget)
        environment_.makeBudget = &ExportRun::makeBudget;
    crossing_->queue = environment_.mainQueue;
}

ExportRun::~ExportRun()
{
    // The thread follows this stop; the jthread's own is not the one it reads.
    stop_.request_stop();
}

std::shared_ptr<MemoryBudget> ExportRun::makeBudget() { return MemoryBudget::forCurrentSystem(); }

void ExportRun::begin(Values values)
{
    if (stage_ != Stage::waiting)
        return;
    // Each export has a service of its own; the window's stays with previews and reading.
    ConversionService service(values.registry, std::make_shared<ImageIOCodecCapabilityProvider>(),
                              std::move(values.maskStore));
    // Shared, not copied: the plan and the configuration may be large. The
    // job's results are let go off the main thread with it.
    const std::size_t outputs = values.plan ? values.plan->outputs.size() : 0;
    job_ = disposal::adopt(new ExportJob(std::move(values.plan), std::move(values.sourcePaths),
                                         FileURL::fromPath(values.folder), environment_.concurrency, std::move(service),
                                         environment_.makeBudget, std::move(values.configuration),
                                         std::move(values.recipe)),
                           outputs);
    expected_ = job_->plan().counts.exportable;
    // The folder is the one chosen: gone, it is said to be gone, never made again under its old name.
    job_->requireExistingFolder();
    job_->setConversion(followedConversion());
    if (environment_.prepareJob)
        environment_.prepareJob(*job_);
    start(false);
}

ExportJob::Conversion ExportRun::followedConversion() const
{
    Conversion inner = environment_.conversion;
    if (!inner)
        inner = [](const ConversionService& service, const ConversionRequest& request, MemoryBudgeting* budget,
                   const ConversionService::ProgressObserver& progress) {
            return service.convert(request, budget, progress);
        };
    return [crossing = crossing_, inner = std::move(inner)](const ConversionService& service,
                                                            const ConversionRequest& request,
                                                            MemoryBudgeting* budget) {
        std::uint64_t slot = 0;
        crossing->update([&] {
            slot = crossing->started++;
            crossing->converting.emplace(slot, Converting{request.source.path().filename().string(), std::nullopt});
            crossing->convertingChanged = true;
        });
        // Done, the file stays at its last step until the progress that counts
        // it takes it off, so the bar never gives back what the file had reached.
        const auto leave = [&] {
            crossing->update([&] {
                if (const auto found = crossing->converting.find(slot); found != crossing->converting.end())
                    found->second.stage = ConversionStage::finished;
                crossing->convertingChanged = true;
            });
        };
        const ConversionService::ProgressObserver stages = [&](const ConversionProgress& progress) {
            // The end is told by the job's own progress, once the result is collected.
            if (progress.stage == ConversionStage::finished)
                return;
            crossing->update([&] {
                if (const auto found = crossing->converting.find(slot); found != crossing->converting.end())
                    found->second.stage = progress.stage;
                crossing->convertingChanged = true;
            });
        };
        ConversionResult result;
        try {
            result = inner(service, request, budget, stages);
        } catch (...) {
            leave();
            throw;
        }
        // A source moved or deleted while it was converted is said to be so in
        // the words its row in the list uses, not as a file that cannot be read.
        if (result.error && result.error->category() != EngineError::Category::cancelled &&
            result.error->message() != OutputPublisher::exportFolderGoneMessage && sourceGone(request.source.path()))
            result.error = EngineError(result.error->category(), std::string(movedOrDeletedMessage));
        leave();
        return result;
    };
}

void ExportRun::start(bool retry)
{
    stage_ = Stage::running;
    thread_ = std::jthread([run = weak_from_this(), queue = environment_.mainQueue, crossing = crossing_, job = job_,
                            retry, stop = stop_.get_token()] {
        const Cancellation::Scope scope(stop);
        // The job does not wait for the main thread: the latest value waits for it.
        // Each output counted takes one finished file off the list with it, in
        // the same change: the main thread never sees it counted twice or not at all.
        const ExportJob::ProgressCallback cross = [&](const ExportProgress& progress) {
            crossing->update([&] {
                crossing->latest = progress;
                // A change of the memory wait alone counts no output.
                if (progress.outputID.empty())
                    return;
                const auto done =
                    std::find_if(crossing->converting.begin(), crossing->converting.end(),
                                 [](const auto& entry) { return entry.second.stage == ConversionStage::finished; });
                if (done != crossing->converting.end()) {
                    crossing->converting.erase(done);
                    crossing->convertingChanged = true;
                }
            });
        };
        ExportReport report = retry ? job->retryFailedOutputs(cross) : job->runReadyOutputs(cross);
        const std::size_t entries = report.entries.size();
        queue->post([run, report = disposal::shared(std::move(report), entries)] {
            if (const auto held = run.lock())
                held->finish(report);
        });
    });
    changes_.notify();
}

void ExportRun::takeProgress()
{
    {
        const std::lock_guard guard(crossing_->lock);
        crossing_->posted = false;
        const bool converted = crossing_->convertingChanged;
        if (!crossing_->latest && !converted)
            return;
        if (crossing_->latest)
            progress_ = std::move(crossing_->latest);
        crossing_->latest.reset();
        if (converted) {
            converting_.clear();
            for (const auto& [slot, file] : crossing_->converting)
                converting_.push_back(file);
            crossing_->convertingChanged = false;
        }
    }
    changes_.notify();
}

void ExportRun::finish(std::shared_ptr<const ExportReport> report)
{
    // The last progress first, whether or not its task has run.
    {
        const std::lock_guard guard(crossing_->lock);
        if (crossing_->latest)
            progress_ = std::move(crossing_->latest);
        crossing_->latest.reset();
        crossing_->converting.clear();
        crossing_->convertingChanged = false;
    }
    converting_.clear();
    // The thread has posted its last task; joining it waits for its return only.
    if (thread_.joinable())
        thread_.join();
    report_ = std::move(report);
    stage_ = Stage::finished;
    changes_.notify();
}

void ExportRun::refuse()
{
    if (stage_ != Stage::waiting)
        return;
    stage_ = Stage::finished;
    changes_.notify();
}

void ExportRun::cancel()
{
    if (stage_ == Stage::finished || !stop_.request_stop())
        return;
    changes_.notify();
}

} // namespace veltrane::direct
