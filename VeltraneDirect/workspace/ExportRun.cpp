#include "VeltraneDirect/workspace/ExportRun.h"

#include <mutex>
#include <utility>

#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneDirect/workspace/Disposal.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"

namespace veltrane::direct {

// The latest progress on its way from the job's thread to the main thread: a
// run of a hundred thousand cancelled outputs reports as many values in a
// moment, and the main thread takes only the latest, in one task at a time.
struct ExportRun::Crossing {
    std::mutex lock;
    std::optional<ExportProgress> latest;
    bool posted = false;
};

std::shared_ptr<ExportRun> ExportRun::exporting(Environment environment)
{
    return std::shared_ptr<ExportRun>(new ExportRun(std::move(environment)));
}

std::shared_ptr<ExportRun> ExportRun::retrying(Environment environment, std::shared_ptr<ExportJob> job)
{
    std::shared_ptr<ExportRun> run(new ExportRun(std::move(environment)));
    run->job_ = std::move(job);
    run->start(true);
    return run;
}

ExportRun::ExportRun(Environment environment)
    : environment_(std::move(environment)), crossing_(std::make_shared<Crossing>())
{
    if (!environment_.makeBudget)
        environment_.makeBudget = &ExportRun::makeBudget;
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
    if (environment_.prepareJob)
        environment_.prepareJob(*job_);
    start(false);
}

void ExportRun::start(bool retry)
{
    stage_ = Stage::running;
    thread_ = std::jthread([run = weak_from_this(), queue = environment_.mainQueue, crossing = crossing_, job = job_,
                            retry, stop = stop_.get_token()] {
        const Cancellation::Scope scope(stop);
        // The job does not wait for the main thread: the latest value waits for it.
        const ExportJob::ProgressCallback cross = [&](const ExportProgress& progress) {
            {
                const std::lock_guard guard(crossing->lock);
                crossing->latest = progress;
                if (std::exchange(crossing->posted, true))
                    return;
            }
            queue->post([run] {
                if (const auto held = run.lock())
                    held->takeProgress();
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
        if (!crossing_->latest)
            return;
        progress_ = std::move(crossing_->latest);
        crossing_->latest.reset();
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
    }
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
