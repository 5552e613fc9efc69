// veltrane-bench workspace [--export DIR] [--workflow W] [--limit N] PATH…: what
// a window does with these files and folders, through a headless workspace
// model on a main queue of this command's own. PATHs are imported as the import
// panel would hand them over; once every source is read, with --export DIR every
// source is selected and the current plan of workflow W (optimise unless given)
// is exported into DIR, N conversions at most (automatic without --limit).
// Prints each progress value the main queue took on a line of its own (the
// window takes the latest at each turn, not every one), then
// {"sources": [{"id", "path", "status"[, "message"]}], "report": the report's
// document}; without --export there is no report. SIGINT cancels the export, and
// the report is still printed.
// On standard error, one JSON line of timings: the reading pool's size, the
// seconds from the import to the last source read, the export's seconds, and
// how many tasks the main queue ran, the longest of them on the clock and in
// the main thread's processor time, and how many took over 16 ms (calls made on
// the main thread from here count as tasks too).
// Exit status: 0 when no output failed or was cancelled, else 1; 1 also when
// the plan cannot be exported or the folder is refused (the reason on standard
// error); 2 for bad arguments. Without --export, 0 once every source is read.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

#include "Platform/system/ProcessInformation.h"
#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/ProgressLine.h"

namespace veltrane::bench {
namespace {

using namespace veltrane::direct;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view usageText = "[--export DIR] [--workflow W] [--limit N] PATH…";

struct Arguments {
    std::optional<fs::path> exportFolder;
    ProductionRecipe::Workflow workflow = ProductionRecipe::Workflow::optimise;
    std::optional<std::int64_t> limit;
    std::vector<fs::path> paths;
};

struct BadArguments {
    std::string reason;
};

Arguments parse(const std::vector<std::string>& arguments)
{
    Arguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw BadArguments{argument + " needs a value."};
            return arguments[++i];
        };
        if (argument == "--export") {
            const fs::path folder = value();
            std::error_code error;
            if (!fs::is_directory(folder, error))
                throw BadArguments{folder.string() + " is not a folder."};
            parsed.exportFolder = fs::absolute(folder).lexically_normal();
        } else if (argument == "--workflow") {
            const std::optional<ProductionRecipe::Workflow> workflow = workflowNames.parse(value());
            if (!workflow)
                throw BadArguments{"Unknown workflow " + arguments[i] + "."};
            parsed.workflow = *workflow;
        } else if (argument == "--limit") {
            const std::string& text = value();
            std::int64_t limit = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
            if (error != std::errc() || end != text.data() + text.size())
                throw BadArguments{"--limit needs a whole number."};
            parsed.limit = limit;
        } else if (argument.starts_with("--"))
            throw BadArguments{"Unknown option " + argument + "."};
        else
            parsed.paths.push_back(fs::absolute(argument).lexically_normal());
    }
    if (parsed.paths.empty())
        throw BadArguments{"At least one path is needed."};
    return parsed;
}

// The window's main thread, played by this command's own thread: work posted
// from any thread runs here in order, and each task is timed, since a task that
// runs long is a window that stops answering.
class TimedMainQueue final : public MainQueue {
public:
    void post(Work work) override
    {
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(work));
        }
        posted_.notify_one();
    }

    // Runs posted work until done() holds.
    void runUntil(const std::function<bool()>& done)
    {
        while (!done()) {
            Work next;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return !waiting_.empty(); });
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            timed(next);
        }
    }

    // Runs a call made on the main thread, timed as a task: on the clock, and in
    // the thread's own processor time, which a loaded machine does not stretch.
    template <typename Call> void timed(Call&& call)
    {
        const Clock::time_point started = Clock::now();
        const Clock::duration processorStarted = threadProcessorTime();
        call();
        const Clock::duration took = Clock::now() - started;
        longest_ = std::max(longest_, took);
        longestProcessor_ = std::max(longestProcessor_, threadProcessorTime() - processorStarted);
        if (took > frame)
            ++overFrame_;
        ++tasks_;
    }

    Json timings() const
    {
        return Json{{"mainQueueTasks", tasks_},
                    {"longestMainQueueTaskMilliseconds", milliseconds(longest_)},
                    {"longestMainQueueTaskProcessorMilliseconds", milliseconds(longestProcessor_)},
                    {"mainQueueTasksOver16Milliseconds", overFrame_}};
    }

private:
    static constexpr Clock::duration frame = std::chrono::milliseconds(16);

    static Clock::duration threadProcessorTime()
    {
        return std::chrono::duration_cast<Clock::duration>(platform::threadProcessorClock::used());
    }
    static double milliseconds(Clock::duration duration)
    {
        return std::chrono::duration<double, std::milli>(duration).count();
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> waiting_;
    std::int64_t tasks_ = 0;
    std::int64_t overFrame_ = 0;
    Clock::duration longest_{};
    Clock::duration longestProcessor_{};
};

// No delayed call ever runs: the preview stays in its settling pause, so no
// preview render competes with reading and exporting.
class StoppedScheduler final : public Scheduler {
public:
    Handle after(std::chrono::nanoseconds, Work) override
    {
        return Handle([] {});
    }
};

std::string_view statusName(QueuedSource::Status::Kind kind)
{
    switch (kind) {
    case QueuedSource::Status::Kind::unsupported:
        return "unsupported";
    case QueuedSource::Status::Kind::failed:
        return "failed";
    case QueuedSource::Status::Kind::importing:
        return "importing";
    case QueuedSource::Status::Kind::ready:
        return "ready";
    case QueuedSource::Status::Kind::missing:
        return "missing";
    }
    return "importing";
}

Json sourcesDocument(const std::vector<QueuedSource>& sources)
{
    Json list = Json::array();
    for (const QueuedSource& source : sources) {
        Json entry{{"id", source.id}, {"path", source.url.string()}, {"status", statusName(source.status.kind)}};
        if (!source.status.text.empty())
            entry["message"] = source.status.text;
        list.push_back(std::move(entry));
    }
    return list;
}

double secondsSince(Clock::time_point started) { return std::chrono::duration<double>(Clock::now() - started).count(); }

int runWorkspace(const std::vector<std::string>& arguments)
{
    Arguments parsed;
    try {
        parsed = parse(arguments);
    } catch (const BadArguments& bad) {
        std::cerr << bad.reason << "\nusage: veltrane-bench workspace " << usageText << "\n";
        return 2;
    }

    // SIGINT is taken by a thread of its own, which asks the main queue to
    // cancel; every thread started from here on inherits the blocked signal.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

    const auto queue = std::make_shared<TimedMainQueue>();
    const auto readingThreads = static_cast<std::size_t>(platform::processInformation::activeProcessorCount());
    WorkspaceModel::Environment environment;
    environment.mainQueue = queue;
    environment.scheduler = std::make_shared<StoppedScheduler>();
    environment.workers = std::make_shared<WorkerPool>(readingThreads);
    // Made as the application makes it at launch, before the window shows: not timed.
    const std::shared_ptr<WorkspaceModel> model = WorkspaceModel::create(environment);
    queue->timed([&] { model->setWorkflow(parsed.workflow); });

    // Read and written on the main queue only; shared with the signal thread,
    // which may outlive this call.
    struct Interruption {
        bool interrupted = false;
        std::shared_ptr<ExportRun> run;
    };
    const auto interruption = std::make_shared<Interruption>();
    bool& interrupted = interruption->interrupted;
    std::shared_ptr<ExportRun>& run = interruption->run;
    std::thread([interrupt, queue, interruption]() mutable {
        int signal = 0;
        if (sigwait(&interrupt, &signal) == 0)
            queue->post([interruption] {
                interruption->interrupted = true;
                if (interruption->run)
                    interruption->run->cancel();
            });
    }).detach();

    const auto allRead = [&] {
        return !model->importsPending() &&
               std::none_of(model->sources().begin(), model->sources().end(), [](const QueuedSource& source) {
                   return source.status.kind == QueuedSource::Status::Kind::importing;
               });
    };
    const Clock::time_point importStarted = Clock::now();
    queue->timed([&] { model->importURLs(parsed.paths); });
    queue->runUntil([&] { return interrupted || allRead(); });
    const double importSeconds = secondsSince(importStarted);

    Json timings{{"workers", readingThreads}, {"importSeconds", importSeconds}};
    const auto printTimings = [&] {
        timings.update(queue->timings());
        std::cerr << timings.dump() << std::endl;
    };
    // The sources first, then the report.
    nlohmann::ordered_json document{{"sources", sourcesDocument(model->sources())}};
    const auto printDocument = [&] {
        std::cout << document.dump(2, ' ', false, Json::error_handler_t::strict) << std::endl;
    };

    if (!parsed.exportFolder || interrupted) {
        printDocument();
        printTimings();
        return interrupted ? 1 : 0;
    }

    std::optional<std::string> refusal;
    std::shared_ptr<const ExportReport> report;
    bool ended = false;
    Subscription following;
    const Clock::time_point exportStarted = Clock::now();
    queue->timed([&] {
        WorkspaceModel::SourceIDs everySource;
        for (const QueuedSource& source : model->sources())
            everySource.insert(source.id);
        // Every source named is selected, so a workflow that plans the selected
        // images alone plans them all.
        model->setSelection(std::move(everySource));
        if (const ExportAvailability availability = model->exportAvailability(); !availability.isAvailable()) {
            refusal = availability.reason();
            return;
        }
        const ProcessingConcurrency concurrency =
            parsed.limit ? ProcessingConcurrency::limit(*parsed.limit) : ProcessingConcurrency::automatic();
        run = model->exports().start(*parsed.exportFolder, concurrency);
        // The progress the main queue took from the run, coalesced as the window takes it.
        following = run->observe([&, shown = std::optional<ExportProgress>()]() mutable {
            if (run->progress() && run->progress() != shown) {
                shown = run->progress();
                std::cout << progressLine(*shown).dump() << std::endl;
            }
            if (run->stage() == ExportRun::Stage::finished) {
                ended = true;
                report = run->report();
                // A refused folder ends the run without a report.
                if (!report)
                    refusal = model->exportFolderRefusal().value_or("The folder was refused.");
            }
        });
    });
    if (run)
        queue->runUntil([&] { return ended; });
    timings["exportSeconds"] = secondsSince(exportStarted);

    document["sources"] = sourcesDocument(model->sources());
    if (report)
        document["report"] = nlohmann::ordered_json(report->document().toJson());
    printDocument();
    printTimings();
    if (refusal) {
        std::cerr << *refusal << "\n";
        return 1;
    }
    return report->totals.failed == 0 && report->totals.cancelled == 0 ? 0 : 1;
}

const BenchCommandRegistration registration{{"workspace", std::string(usageText), runWorkspace}};

} // namespace
} // namespace veltrane::bench
