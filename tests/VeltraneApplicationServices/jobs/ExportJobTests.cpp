// The export job through its conversion seam: scripted conversions that finish
// after a delay, fail, are blocked, throw, hold until their task is cancelled or
// ignore the cancellation, and record how many of them ran at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/jobs/MemoryFacts.h"
#include "VeltraneApplicationServices/jobs/MemoryPressureMonitor.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::TemporaryDirectory;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using S = OutputState;

// How one scripted conversion behaves, keyed by the output's file name.
struct Script {
    // Used as is when a test scripts nothing for a file name: convert() falls back to a default
    // Script, which exports 1000 bytes with no delay.
    S outcome = S::exported;
    // Reaches the result only through the exported branch of resultOf(); a blocked, cancelled or
    // failed outcome drops it.
    std::int64_t publishedBytes = 1000;
    // Slept after any memory has been acquired and before the hold, so a delayed conversion keeps
    // its lease for the whole delay.
    std::chrono::milliseconds delay{0};
    // Waits until its task is cancelled or the test releases it.
    bool holds = false;
    // Then finishes with its outcome all the same.
    bool ignoresStop = false;
    // Takes precedence over the outcome: convert() throws after the delay and the hold, once its
    // running count and its lease have been given back.
    bool throws = false;
    // Bytes it asks of the run's budget while it works.
    std::int64_t memoryBytes = 0;
};

// Builds a result by entering the states one after another instead of setting the last one.
// Blocked and cancelled are entered straight away, as if nothing had been processed; failed passes
// through ready and processing first; every other outcome falls through to the full path that ends
// in exported. Only that last path uses the bytes and the path.
ConversionResult resultOf(S outcome, std::int64_t bytes, const std::string& path)
{
    ConversionResult result;
    if (outcome == S::blocked) {
        result.enter(S::blocked);
        result.error = EngineError(EngineError::Category::resourceLimitExceeded, "Refused before processing.");
        return result;
    }
    if (outcome == S::cancelled) {
        result.enter(S::cancelled);
        result.error = EngineError(EngineError::Category::cancelled, "The operation was cancelled.");
        return result;
    }
    result.enter(S::ready);
    result.enter(S::processing);
    if (outcome == S::failed) {
        result.enter(S::failed);
        result.error = EngineError(EngineError::Category::verificationFailed, "The output did not verify.");
        return result;
    }
    result.enter(S::verified);
    result.enter(S::exported);
    result.publication = Publication{path, bytes, std::string(64, '0'), "renameat2(RENAME_NOREPLACE)"};
    return result;
}

// Stands in for the real conversion and keeps a log of what the job asked of it. The job calls
// convert() on its own threads while the test thread waits, releases or reads the log, so
// everything below lock_ is touched only with that mutex held.
class ScriptedConversions {
public:
    // Read by convert() without the lock, so a test fills it in before the run begins and leaves
    // it alone while conversions can still start.
    std::map<std::string, Script> scripts;

    // The returned function holds a plain pointer to this object, which therefore has to outlive
    // every run of the job it is given to.
    ExportJob::Conversion conversion()
    {
        return [this](const ConversionService&, const ConversionRequest& request, MemoryBudgeting* budget) {
            return convert(request, budget);
        };
    }

    // Lets every holding conversion finish.
    void release()
    {
        {
            // The flag is set under the mutex so that a conversion between testing released_ and
            // going to sleep cannot miss the wake-up. It is never reset, so a conversion that
            // reaches its hold after the release passes straight through.
            const std::lock_guard guard(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

    // Waits until this many conversions are running at once, after at least
    // `begun` have begun (false after 10 s).
    bool waitForRunning(int count, std::size_t begun = 0)
    {
        std::unique_lock guard(lock_);
        // The second condition tells a later wave from the first. With two workers, running_ is
        // already 2 while o1 and o2 run; asking for four begun as well means that o3 and o4 are
        // the ones running.
        return changed_.wait_for(guard, 10s, [&] { return running_ >= count && started_.size() >= begun; });
    }

    // File names in the order the conversions began, which is the order the job started them only
    // when it has a single worker.
    std::vector<std::string> started() const
    {
        const std::lock_guard guard(lock_);
        return started_;
    }
    // Counts conversions from entry to the end of their hold, including time spent waiting for
    // memory, so it can be higher than the number the budget admitted together.
    int mostAtOnce() const
    {
        const std::lock_guard guard(lock_);
        return mostAtOnce_;
    }
    std::vector<ConversionRequest> requests() const
    {
        const std::lock_guard guard(lock_);
        return requests_;
    }
    std::vector<MemoryBudgeting*> budgets() const
    {
        const std::lock_guard guard(lock_);
        return budgets_;
    }

private:
    // Logs the call, acquires memory, sleeps, holds, then leaves the running count and returns the
    // lease before it decides how to end. Since both are given back ahead of the throw and the
    // returns, each way out leaves the counts and the budget balanced.
    ConversionResult convert(const ConversionRequest& request, MemoryBudgeting* budget)
    {
        // The file name is the script's key: output o3 is planned as web/o3.jpg and so finds the
        // script stored under o3.jpg.
        const std::string name = request.destination.lastComponent();
        const Script script = scripts.count(name) ? scripts.at(name) : Script{};
        {
            const std::lock_guard guard(lock_);
            started_.push_back(name);
            requests_.push_back(request);
            budgets_.push_back(budget);
            // The increment and the new maximum share one critical section with the log entries,
            // so a woken waitForRunning() sees a started_ and a running_ that belong together.
            mostAtOnce_ = std::max(mostAtOnce_, ++running_);
        }
        // Wakes waitForRunning(), whose condition may have just become true. Notifying everyone
        // matters because holding conversions sleep on the same condition variable and could
        // otherwise swallow the only wake-up.
        changed_.notify_all();

        std::optional<MemoryBudgeting::Lease> lease;
        // Acquired before the delay and the hold so that both happen with the memory taken, which
        // is what makes other conversions wait at the budget. A script with memoryBytes of 0 never
        // goes to the budget and is not counted as admitted.
        if (budget && script.memoryBytes > 0)
            lease = budget->acquire(script.memoryBytes);
        std::this_thread::sleep_for(script.delay);
        bool stopped = false;
        if (script.holds) {
            std::unique_lock guard(lock_);
            // This wait ends either when released_ becomes true or when the current task's token
            // is stopped, whichever comes first. The token has to be the one in force on the
            // thread that runs the conversion.
            changed_.wait(guard, Cancellation::current(), [&] { return released_; });
            // Judged by the flag and not by the token: if the release and the stop both arrived,
            // the conversion counts as released and ends with its scripted outcome.
            stopped = !released_;
        }
        {
            const std::lock_guard guard(lock_);
            --running_;
        }
        changed_.notify_all();
        if (lease)
            budget->release(*lease);
        if (script.throws)
            throw std::runtime_error("scripted");
        // A conversion that ignores the stop still wakes from its hold when cancelled, but goes on
        // to its scripted outcome, like one that was already past the point of stopping.
        if (stopped && !script.ignoresStop)
            return resultOf(S::cancelled, 0, "");
        return resultOf(script.outcome, script.publishedBytes, request.destination.path());
    }

    mutable std::mutex lock_;
    // The _any variant is needed because only it offers a wait that takes a stop token.
    std::condition_variable_any changed_;
    bool released_ = false;
    int running_ = 0;
    int mostAtOnce_ = 0;
    std::vector<std::string> started_;
    std::vector<ConversionRequest> requests_;
    // Plain pointers, kept for comparing identity; a test that compares them keeps the budgets
    // alive itself.
    std::vector<MemoryBudgeting*> budgets_;
};

// One planned output whose names all follow from its id: o1 becomes o1.jpg in the folder web, with
// the relative path web/o1.jpg. Passing nullopt as the fingerprint leaves sourceFingerprint unset,
// as for a source whose hash was never recorded.
PlannedOutput planned(const std::string& id, const std::string& sourceID, S state = S::ready,
                      std::optional<std::string> fingerprint = std::string(64, 'a'))
{
    PlannedOutput output;
    output.id = id;
    output.sourceID = sourceID;
    output.destinationID = "web";
    output.destinationName = "Web";
    output.fileName = id + ".jpg";
    output.folder = "web";
    output.relativePath = "web/" + id + ".jpg";
    output.state = state;
    if (fingerprint)
        output.sourceFingerprint = *fingerprint;
    return output;
}

// Outputs o1…oN of sources s1…sN, all ready, each source with a path.
struct Batch {
    ExportPlan plan;
    ExportJob::SourcePaths paths;

    // The ids count from 1 while plan.outputs counts from 0, so o3 is plan.outputs[2].
    explicit Batch(int count)
    {
        for (int i = 1; i <= count; ++i) {
            plan.outputs.push_back(planned("o" + std::to_string(i), "s" + std::to_string(i)));
            paths["s" + std::to_string(i)] = "/photos/s" + std::to_string(i) + ".jpg";
        }
        // The excluded source has neither an output nor a path; tests use it to see that
        // exclusions reach the report whatever ran.
        plan.excluded = {ExcludedSource{"s99", "Animated and multi-frame images are not supported."}};
    }
};

ConversionService service()
{
    return ConversionService(CodecRegistry::standard(), std::make_shared<ImageIOCodecCapabilityProvider>());
}

// Collects progress values in the order they are told. The callback keeps a pointer to this object
// and takes no lock, so the object must outlive the run and is read only after the run has
// returned.
struct Recorded {
    std::vector<ExportProgress> values;

    ExportJob::ProgressCallback callback()
    {
        return [this](const ExportProgress& progress) { values.push_back(progress); };
    }
    std::vector<std::string> outputIDs() const
    {
        std::vector<std::string> ids;
        for (const ExportProgress& value : values)
            ids.push_back(value.outputID);
        return ids;
    }
};

// Reduces a report to output id and state, so that one comparison covers every entry and also
// notices a missing or an extra one.
std::map<std::string, S> statesOf(const ExportReport& report)
{
    std::map<std::string, S> states;
    for (const ExportReportEntry& entry : report.entries)
        states[entry.outputID] = entry.state;
    return states;
}

// A job over the batch whose conversions and sweep are scripted.
std::unique_ptr<ExportJob> scriptedJob(const Batch& batch, std::int64_t workers, ScriptedConversions& conversions,
                                       const fs::path& folder, MemoryBudgetFactory budget = {})
{
    // Only the conversion is replaced here. The sweep stays the job's own until a test calls
    // setSweep(), and the batch is read through a const reference, so one batch can serve several
    // jobs.
    auto job = std::make_unique<ExportJob>(batch.plan, batch.paths, FileURL::fromPath(folder), workers, service(),
                                           std::move(budget));
    job->setConversion(conversions.conversion());
    return job;
}

// Runs on a thread of its own under a task token the test can stop.
class CancellableRun {
public:
    // The scope is opened inside the new thread, because the body and whatever it calls must find
    // this object's token as the current one. The test thread keeps its own token and can stop the
    // run from outside.
    CancellableRun(std::function<ExportReport()> body)
        : thread_([this, body = std::move(body)] {
              const Cancellation::Scope scope(stop_.get_token());
              report_ = body();
          })
    {
    }
    // Only asks for the stop and returns at once; report() is what waits for the run to end.
    void cancel() { stop_.request_stop(); }
    ExportReport report()
    {
        // The join comes first: it makes the value written by the other thread visible here and
        // guarantees that report_ has been filled. Call it once, as a thread that was joined
        // cannot be joined again.
        thread_.join();
        return *report_;
    }

private:
    std::stop_source stop_;
    std::optional<ExportReport> report_;
    // Declared last on purpose. Members are built in order of declaration, and the thread starts
    // running as soon as it is built, when it already uses stop_ and report_.
    std::thread thread_;
};

} // namespace

// Covers the rule for the number of workers as a pure function of its inputs first, then as the
// job applies it on whatever machine runs the test.
TEST(ProcessingConcurrency, WorkerCountFromSettingAndMachine)
{
    struct Row {
        ProcessingConcurrency setting;
        std::optional<std::int64_t> performanceCores;
        std::int64_t activeProcessors;
        std::int64_t workers;
    };
    // Automatic takes the performance cores, or the active processors when that count is absent or
    // 0, and stops at 16: 24 cores give 16, while 0 cores with 3 processors give 3. An explicit
    // limit ignores the machine and is only brought into 1 to 16, so -3 gives 1, 40 gives 16, and
    // 5 stays 5 even with one processor.
    const Row rows[] = {
        {ProcessingConcurrency::automatic(), 10, 12, 10},
        {ProcessingConcurrency::automatic(), 24, 32, 16},
        {ProcessingConcurrency::automatic(), std::nullopt, 6, 6},   // no performance-core count
        {ProcessingConcurrency::automatic(), std::nullopt, 40, 16}, // clamped the same way
        {ProcessingConcurrency::automatic(), 0, 3, 3},
        {ProcessingConcurrency::limit(0), 10, 12, 1},
        {ProcessingConcurrency::limit(-3), 10, 12, 1},
        {ProcessingConcurrency::limit(1), 10, 12, 1},
        {ProcessingConcurrency::limit(40), 10, 12, 16},
        {ProcessingConcurrency::limit(5), std::nullopt, 1, 5},
    };
    // In the failure message, -1 stands for a row without a performance-core count.
    for (const Row& row : rows)
        EXPECT_EQ(row.setting.workerCount(row.performanceCores, row.activeProcessors), row.workers)
            << row.setting.isAutomatic() << " " << row.performanceCores.value_or(-1);

    // A stored preference of 0 or below means automatic, unlike limit(0), which the table above
    // turns into one worker. Swapping the two constructors would silently make such a setting run
    // serially.
    EXPECT_EQ(ProcessingConcurrency::fromPreference(0), ProcessingConcurrency::automatic());
    EXPECT_EQ(ProcessingConcurrency::fromPreference(-2), ProcessingConcurrency::automatic());
    EXPECT_EQ(ProcessingConcurrency::fromPreference(3), ProcessingConcurrency::limit(3));
    EXPECT_NE(ProcessingConcurrency::limit(3), ProcessingConcurrency::limit(4));

    const ExportJob limited(ExportPlan{}, {}, FileURL::fromPath("/exports"), ProcessingConcurrency::limit(4),
                            service());
    EXPECT_EQ(limited.maxConcurrency(), 4);
    // makeReport() is called without a run, so the flag comes from the job's setting alone.
    // Unwrapping it with value() makes an absent flag fail the test, where a plain truth test
    // would confuse absent with false.
    EXPECT_FALSE(limited.makeReport(0, 0).automaticConcurrency.value());
    const ExportJob automatic(ExportPlan{}, {}, FileURL::fromPath("/exports"), ProcessingConcurrency::automatic(),
                              service());
    // The count depends on the machine here, so only the bounds can be checked.
    EXPECT_GE(automatic.maxConcurrency(), 1);
    EXPECT_LE(automatic.maxConcurrency(), 16);
    EXPECT_TRUE(automatic.makeReport(0, 0).automaticConcurrency.value());
}

// With a single worker both the order of the progress values and the totals are fixed, so each
// value can be compared exactly.
TEST(ExportJob, OneWorkerRunsRequestsOneAfterAnother)
{
    TemporaryDirectory folder;
    Batch batch(5);
    ScriptedConversions conversions;
    for (int i = 1; i <= 5; ++i)
        conversions.scripts["o" + std::to_string(i) + ".jpg"].delay = 5ms;
    const auto job = scriptedJob(batch, 1, conversions, folder.path());
    Recorded progress;
    const ExportReport report = job->runReadyOutputs(progress.callback());

    ASSERT_EQ(progress.values.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(progress.values[i],
                  (ExportProgress{"o" + std::to_string(i + 1), S::exported, static_cast<std::int64_t>(i + 1), 5}));
    EXPECT_EQ(conversions.mostAtOnce(), 1);
    EXPECT_EQ(report.observedConcurrency, 1);
    EXPECT_EQ(job->observed(), 1);
    EXPECT_EQ(report.maxConcurrency, 1);
    EXPECT_EQ(report.totals.exported, 5);
    // Five outputs at the default 1000 bytes each.
    EXPECT_EQ(report.totals.exportedBytes, 5000);
    // No budget factory was passed to scriptedJob(), and a run without a budget reports no memory
    // figures, as opposed to figures of zero.
    EXPECT_FALSE(report.memory);
    // Five delays of 5 ms cannot overlap on one worker, and a sleep never ends early, so 0.025 s
    // is a firm lower bound. No upper bound is checked, since a busy machine may take much longer.
    EXPECT_GE(report.seconds, 0.025);
}

TEST(ExportJob, ConversionsUpToTheLimitRunAtOnce)
{
    TemporaryDirectory folder;
    Batch batch(3);
    ScriptedConversions conversions;
    for (int i = 1; i <= 3; ++i)
        conversions.scripts["o" + std::to_string(i) + ".jpg"].holds = true;
    // Eight workers for three outputs: the observed figure must be the three that ran, not the
    // limit.
    const auto job = scriptedJob(batch, 8, conversions, folder.path());
    CancellableRun run([&] { return job->runReadyOutputs(); });
    // All three hold until released, so the run can only go on if they started together.
    EXPECT_TRUE(conversions.waitForRunning(3));
    conversions.release();
    const ExportReport report = run.report();
    EXPECT_EQ(report.observedConcurrency, 3);
    EXPECT_EQ(report.totals.exported, 3);

    // Five requests over two workers: never more than two at once, refilled one for one.
    Batch larger(5);
    ScriptedConversions paced;
    // The growing delays, 2 ms to 10 ms, keep the two workers out of step, so places come free one
    // at a time and not in pairs.
    for (int i = 1; i <= 5; ++i)
        paced.scripts["o" + std::to_string(i) + ".jpg"].delay = std::chrono::milliseconds(2 * i);
    const auto pair = scriptedJob(larger, 2, paced, folder.path());
    EXPECT_EQ(pair->runReadyOutputs().observedConcurrency, 2);
    EXPECT_EQ(paced.mostAtOnce(), 2);
    EXPECT_EQ(paced.started().size(), 5u);
}

TEST(ExportJob, RequestsCarryTheRecordedFingerprintAndThePlannedPath)
{
    TemporaryDirectory folder;
    Batch batch(2);
    // This output differs from the first in two ways: it awaits review and has no recorded
    // fingerprint. It still gets a request, so runReadyOutputs() takes in requiresReview as well
    // as ready.
    batch.plan.outputs[1] = planned("o2", "s2", S::requiresReview, std::nullopt);
    ScriptedConversions conversions;
    // One worker, so requests[0] is surely o1 and requests[1] is o2.
    const auto job = scriptedJob(batch, 1, conversions, folder.path());
    (void)job->runReadyOutputs();
    const std::vector<ConversionRequest> requests = conversions.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].expectedSourceSHA256, std::string(64, 'a'));
    EXPECT_EQ(requests[0].source.path(), "/photos/s1.jpg");
    EXPECT_EQ(requests[0].destination.path(), folder.path() / "web" / "o1.jpg");
    // The folder web does not exist yet in the new temporary directory, so the conversion must be
    // allowed to create it.
    EXPECT_TRUE(requests[0].createDestinationDirectory);
    // Without a recorded hash the request has to leave the expectation unset; any made-up value
    // would be compared with the real source and could not match.
    EXPECT_EQ(requests[1].expectedSourceSHA256, std::nullopt);
}

TEST(ExportJob, OutputsThatCannotRunAreLeftOutSilently)
{
    TemporaryDirectory folder;
    Batch batch(4);
    batch.paths.erase("s2");                  // o2: its source has no path
    batch.plan.outputs[2].state = S::blocked; // o3: planned blocked
    batch.plan.outputs[3].state = S::skipped; // o4: planned skipped
    batch.plan.outputs[3].skipReason = SkipReason::existingFile;
    ScriptedConversions conversions;
    const auto job = scriptedJob(batch, 4, conversions, folder.path());
    Recorded progress;
    // The last id is not in the plan at all. Like o2, o3 and o4 it gives no error and no progress.
    const ExportReport report = job->run({"o1", "o2", "o3", "o4", "nowhere"}, progress.callback());

    EXPECT_EQ(conversions.started(), std::vector<std::string>{"o1.jpg"});
    ASSERT_EQ(progress.values.size(), 1u);
    // The total counts what can run, not the five ids that were asked for, so progress still ends
    // at 1 of 1.
    EXPECT_EQ(progress.values[0].total, 1);
    EXPECT_EQ(statesOf(report), (std::map<std::string, S>{
                                    {"o1", S::exported}, {"o2", S::ready}, {"o3", S::blocked}, {"o4", S::skipped}}));
    EXPECT_FALSE(report.entry("o2")->result);
    EXPECT_EQ(report.entry("o4")->skipReason, SkipReason::existingFile);
    // Four planned, one exported, one blocked, one skipped and 1000 bytes. Output o2 stays ready,
    // so it counts as planned and adds to no other figure.
    EXPECT_EQ(report.totals, (ExportReport::Totals{4, 1, 0, 0, 1, 1, 1000}));
    // Being left out is not being cancelled: cancelled() stays empty and, on the next line, only
    // o1 has a stored result.
    EXPECT_TRUE(job->cancelled().empty());
    EXPECT_EQ(job->results().size(), 1u);
}

// The report must still describe the whole plan when no conversion starts, with every output in
// the state it was planned in.
TEST(ExportJob, APlanWithNothingToRunStartsNothing)
{
    TemporaryDirectory folder;
    Batch batch(2);
    for (PlannedOutput& output : batch.plan.outputs)
        output.state = S::blocked;
    ScriptedConversions conversions;
    const auto job = scriptedJob(batch, 4, conversions, folder.path());
    Recorded progress;
    const ExportReport report = job->runReadyOutputs(progress.callback());
    EXPECT_TRUE(conversions.started().empty());
    EXPECT_TRUE(progress.values.empty());
    EXPECT_EQ(report.observedConcurrency, 0);
    EXPECT_EQ(statesOf(report), (std::map<std::string, S>{{"o1", S::blocked}, {"o2", S::blocked}}));
    EXPECT_EQ(report.totals.blocked, 2);
    EXPECT_EQ(report.excluded, batch.plan.excluded);

    // An empty plan: no entries, every total 0, the excluded sources still there.
    ExportPlan empty;
    empty.excluded = batch.plan.excluded;
    // Keeps its real conversion and sweep, which is harmless as the plan is empty and the
    // temporary folder has nothing in it.
    ExportJob none(empty, {}, FileURL::fromPath(folder.path()), 2, service());
    const ExportReport nothing = none.runReadyOutputs();
    EXPECT_TRUE(nothing.entries.empty());
    EXPECT_EQ(nothing.totals, ExportReport::Totals{});
    EXPECT_EQ(nothing.excluded, empty.excluded);
}

// A repeated ID would run one output twice at once: both conversions would race
// for the same file name and the loser's conflict would replace the winner's
// success. It runs once.
TEST(ExportJob, ARepeatedOutputRunsOnce)
{
    TemporaryDirectory folder;
    Batch batch(2);
    ScriptedConversions conversions;
    const auto job = scriptedJob(batch, 4, conversions, folder.path());
    Recorded progress;
    // Five ids name two distinct outputs. The total, the number of conversions and the exported
    // count must all follow the 2.
    const ExportReport report = job->run({"o2", "o1", "o2", "o1", "o2"}, progress.callback());
    EXPECT_EQ(conversions.started().size(), 2u);
    ASSERT_EQ(progress.values.size(), 2u);
    EXPECT_EQ(progress.values[0].total, 2);
    EXPECT_EQ(report.totals.exported, 2);
    EXPECT_EQ(report.observedConcurrency, 2);
}

// The stop is requested before the run begins, which separates what a run does regardless, making
// its budget and sweeping, from what cancellation prevents, starting outputs and telling progress.
TEST(ExportJob, CancelledBeforeItStartsStillSweeps)
{
    TemporaryDirectory folder;
    Batch batch(3);
    ScriptedConversions conversions;
    int budgets = 0;
    // The factory counts its calls, showing that the run asks for its budget exactly once although
    // no conversion will use it.
    const auto job = scriptedJob(batch, 2, conversions, folder.path(), [&] {
        ++budgets;
        return std::make_shared<MemoryBudget>(1000);
    });
    int sweeps = 0;
    job->setSweep([&](const ConversionService&, const FileURL& swept) {
        EXPECT_EQ(swept, job->destinationFolder());
        ++sweeps;
        // An arbitrary count that must reappear as staleStagingFilesRemoved in the report.
        return std::int64_t{2};
    });
    Recorded progress;
    std::stop_source stop;
    stop.request_stop();
    ExportReport report;
    {
        // Kept in a block of its own so that the stopped token is no longer current at the retry
        // below. Otherwise the retry would start nothing simply for being cancelled, and the check
        // would prove nothing.
        const Cancellation::Scope scope(stop.get_token());
        report = job->runReadyOutputs(progress.callback());
    }
    EXPECT_EQ(sweeps, 1);
    EXPECT_EQ(budgets, 1);
    // The budget exists, so there are memory figures, with no admissions in them.
    ASSERT_TRUE(report.memory);
    EXPECT_EQ(report.memory->admitted, 0);
    EXPECT_EQ(report.staleStagingFilesRemoved, 2);
    EXPECT_TRUE(conversions.started().empty());
    EXPECT_TRUE(progress.values.empty());
    EXPECT_EQ(report.observedConcurrency, 0);
    EXPECT_EQ(statesOf(report),
              (std::map<std::string, S>{{"o1", S::cancelled}, {"o2", S::cancelled}, {"o3", S::cancelled}}));
    EXPECT_EQ(report.totals.cancelled, 3);
    // Outputs that never started are remembered in cancelled() and not among the results.
    EXPECT_EQ(job->cancelled(), (std::set<std::string, std::less<>>{"o1", "o2", "o3"}));

    // Nothing to retry: those outputs have no stored result.
    ScriptedConversions later;
    job->setConversion(later.conversion());
    Recorded retried;
    // A retry picks its outputs by their stored failed or blocked results, so these three are
    // passed over and stay cancelled in the new report.
    const ExportReport retry = job->retryFailedOutputs(retried.callback());
    EXPECT_TRUE(later.started().empty());
    EXPECT_TRUE(retried.values.empty());
    EXPECT_EQ(retry.totals.cancelled, 3);
}

// Two workers and six outputs: o1 and o2 finish at once, o3 and o4 hold, o5 and o6 wait for a
// place. Cancelling at that moment gives all three kinds in one run: finished, stopped while
// running and never started.
TEST(ExportJob, CancellingMidRunLetsRunningConversionsEndAndStartsNoMore)
{
    for (const bool ignoresStop : {false, true}) {
        SCOPED_TRACE(ignoresStop ? "one conversion ignores the stop" : "both stop");
        TemporaryDirectory folder;
        Batch batch(6);
        ScriptedConversions conversions;
        for (const char* name : {"o3.jpg", "o4.jpg"})
            conversions.scripts[name].holds = true;
        conversions.scripts["o4.jpg"].ignoresStop = ignoresStop;
        const auto job = scriptedJob(batch, 2, conversions, folder.path());
        // The callback is called away from the test thread, so the values are recorded under a
        // lock.
        std::mutex progressLock;
        Recorded progress;
        CancellableRun run([&] {
            return job->runReadyOutputs([&](const ExportProgress& value) {
                const std::lock_guard guard(progressLock);
                progress.values.push_back(value);
            });
        });
        // o1 and o2 have finished and o3 and o4 took their places.
        ASSERT_TRUE(conversions.waitForRunning(2, 4));
        run.cancel();
        const ExportReport report = run.report();

        EXPECT_EQ(conversions.started().size(), 4u);
        ASSERT_EQ(progress.values.size(), 4u);
        // The two conversions that were running still tell progress when they end, whichever way
        // they end. The count stops at 4 of 6 because o5 and o6 never began.
        EXPECT_EQ(progress.values[3].completed, 4);
        EXPECT_EQ(progress.values[3].total, 6);
        const std::map<std::string, S> expected{{"o1", S::exported},  {"o2", S::exported},
                                                {"o3", S::cancelled}, {"o4", ignoresStop ? S::exported : S::cancelled},
                                                {"o5", S::cancelled}, {"o6", S::cancelled}};
        EXPECT_EQ(statesOf(report), expected);
        // Both o3 and o5 are reported cancelled, but o3 ran and has a result that says so, while
        // o5 has none. Accordingly cancelled() lists only o5 and o6.
        EXPECT_TRUE(report.entry("o3")->result);
        EXPECT_FALSE(report.entry("o5")->result);
        EXPECT_EQ(job->cancelled(), (std::set<std::string, std::less<>>{"o5", "o6"}));
        EXPECT_EQ(report.observedConcurrency, 2);
    }
}

// Two runs of one job with the conversion swapped in between, so each script object logs only its
// own run.
TEST(ExportJob, RetryRunsTheFailedAndBlockedOutputsAgain)
{
    TemporaryDirectory folder;
    Batch batch(5);
    ScriptedConversions first;
    first.scripts["o2.jpg"].outcome = S::failed;
    first.scripts["o3.jpg"].outcome = S::blocked;
    first.scripts["o5.jpg"].outcome = S::failed;
    int budgetsMade = 0;
    // One worker, so the order in which conversions begin is the order they were started.
    const auto job = scriptedJob(batch, 1, first, folder.path(), [&] {
        ++budgetsMade;
        return std::make_shared<MemoryBudget>(10'000);
    });
    const ExportReport initial = job->runReadyOutputs();
    // Outputs o1 and o4 export 1000 bytes each; o2, o3 and o5 make up the three failures, with the
    // blocked o3 counted as failed and not as blocked.
    EXPECT_EQ(initial.totals, (ExportReport::Totals{5, 2, 3, 0, 0, 0, 2000}));
    // A blocked result is reported failed and keeps its own state.
    EXPECT_EQ(initial.entry("o3")->state, S::failed);
    EXPECT_EQ(initial.entry("o3")->result->state, S::blocked);

    ScriptedConversions second;
    second.scripts["o2.jpg"].publishedBytes = 2500;
    // Replaced between the runs, when no conversion is using the old one.
    job->setConversion(second.conversion());
    job->setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{7}; });
    Recorded progress;
    const ExportReport retry = job->retryFailedOutputs(progress.callback());
    EXPECT_EQ(second.started(), (std::vector<std::string>{"o2.jpg", "o3.jpg", "o5.jpg"}));
    EXPECT_EQ(progress.outputIDs(), (std::vector<std::string>{"o2", "o3", "o5"}));
    for (const ExportProgress& value : progress.values)
        EXPECT_EQ(value.total, 3);
    // The totals cover the whole plan and not just the retry: 2000 bytes from o1 and o4 in the
    // first run, 2500 from o2 and 1000 each from o3 and o5 make 6500.
    EXPECT_EQ(retry.totals, (ExportReport::Totals{5, 5, 0, 0, 0, 0, 6500}));
    // Outputs not retried keep their earlier results; the run figures are the retry's.
    EXPECT_EQ(retry.entry("o1")->result, initial.entry("o1")->result);
    EXPECT_EQ(retry.staleStagingFilesRemoved, 7);
    EXPECT_EQ(retry.observedConcurrency, 1);
    // Each run makes a budget of its own, so the figures of the first run do not leak into the
    // retry.
    EXPECT_EQ(budgetsMade, 2);
    ASSERT_TRUE(retry.memory);
    // The budget is there, but no script asks for memory, so nothing was admitted.
    EXPECT_EQ(retry.memory->admitted, 0);
}

// A retry gives up the old result of an output it takes on, even if cancellation keeps that output
// from starting. Keeping it would leave o1 both failed and cancelled.
TEST(ExportJob, ACancelledRetryForgetsTheFailureItNeverRetried)
{
    TemporaryDirectory folder;
    Batch batch(2);
    ScriptedConversions first;
    first.scripts["o1.jpg"].outcome = S::failed;
    const auto job = scriptedJob(batch, 1, first, folder.path());
    EXPECT_EQ(job->runReadyOutputs().entry("o1")->state, S::failed);

    std::stop_source stop;
    stop.request_stop();
    // Stays in force to the end of the test, so the retry finds its token already stopped.
    const Cancellation::Scope scope(stop.get_token());
    const ExportReport retry = job->retryFailedOutputs();
    EXPECT_EQ(retry.entry("o1")->state, S::cancelled);
    EXPECT_FALSE(retry.entry("o1")->result);
    EXPECT_EQ(retry.entry("o2")->state, S::exported);
    // Having lost its result, o1 moves to cancelled(); o2 was not part of the retry and remains
    // exported.
    EXPECT_EQ(job->results().count("o1"), 0u);
    EXPECT_EQ(job->cancelled().count("o1"), 1u);
}

// Three workers could run all three outputs together, so it is the shared budget alone that lets
// them through one by one.
TEST(ExportJob, EveryConversionOfARunSharesItsBudget)
{
    TemporaryDirectory folder;
    Batch batch(3);
    ScriptedConversions conversions;
    for (int i = 1; i <= 3; ++i) {
        Script& script = conversions.scripts["o" + std::to_string(i) + ".jpg"];
        // Two of these need 1200 bytes and the capacity is 1000, so a second one has to wait until
        // the first returns its lease.
        script.memoryBytes = 600;
        script.delay = 5ms;
    }
    // Holding the shared pointers keeps each budget alive after the run, so the addresses logged
    // by the conversions can still be compared.
    std::vector<std::shared_ptr<MemoryBudget>> made;
    const auto job = scriptedJob(batch, 3, conversions, folder.path(), [&] {
        made.push_back(std::make_shared<MemoryBudget>(1000));
        return made.back();
    });
    const ExportReport report = job->runReadyOutputs();
    ASSERT_EQ(made.size(), 1u);
    for (MemoryBudgeting* budget : conversions.budgets())
        EXPECT_EQ(budget, made[0].get());
    ASSERT_TRUE(report.memory);
    EXPECT_EQ(report.memory->capacityBytes, 1000);
    EXPECT_EQ(report.memory->admitted, 3);
    // All three were admitted, never two together, so the peak is one conversion with 600 bytes.
    // Separate budgets per conversion would have let them all in at once.
    EXPECT_EQ(report.memory->peakRunning, 1);
    EXPECT_EQ(report.memory->peakAdmittedBytes, 600);
    EXPECT_EQ(report.totals.exported, 3);
    EXPECT_EQ(job->memory(), report.memory);
}

// A conversion held back at memory admission is told at once, before any
// output has finished, with what holds it back; the report times the wait. The
// budget's clock is the test's: the wait is told while it still reads 0 s, and
// the run stands still for 62 s of it before the pressure falls or the memory
// comes free.
TEST(ExportJob, AWaitForMemoryIsToldAtOnceAndTheReportTimesIt)
{
    using Reason = MemoryBudget::Wait::Reason;
    // One way of being held back: the pressure at the start, the budget's capacity, how many
    // outputs there are and what each asks for, and the reason that must be told.
    struct Case {
        const char* name;
        MemoryPressureLevel pressure;
        std::int64_t capacity;
        int outputs;
        std::int64_t bytes;
        Reason reason;
    };
    // In the first case 100 bytes are nothing against the capacity, so only the pressure can hold
    // them. In the second, 2 × 400 = 800 would fit into 1000, so the reason is still the pressure.
    // In the third, 2 × 600 = 1200 exceeds 1000 at normal pressure, so the reason is the other
    // output.
    const Case cases[] = {
        {"a lone small conversion under critical pressure", MemoryPressureLevel::critical, 1'000'000, 1, 100,
         Reason::pressure},
        {"two that fit only at normal pressure, under warning", MemoryPressureLevel::warning, 1000, 2, 400,
         Reason::pressure},
        {"the second of two that do not fit together", MemoryPressureLevel::normal, 1000, 2, 600, Reason::otherOutputs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        Batch batch(c.outputs);
        ScriptedConversions conversions;
        for (int i = 1; i <= c.outputs; ++i) {
            Script& script = conversions.scripts["o" + std::to_string(i) + ".jpg"];
            script.memoryBytes = c.bytes;
            // The one admitted first holds the memory until the test lets go.
            script.holds = c.outputs > 1;
        }
        // Shared with the budget, so that update() further down reaches the budget that the
        // waiting conversion is stuck in.
        const auto monitor = std::make_shared<MemoryPressureMonitor>(c.pressure);
        const auto budget = std::make_shared<MemoryBudget>(c.capacity, MemoryAdmissionPolicy::defaults(), monitor);
        // Atomic because the test thread moves the clock while the job's threads read it.
        std::atomic<std::int64_t> nanoseconds = 0;
        // Time passes for the budget only when the test says so, which makes the measured waits
        // exact and the test quick.
        budget->setClock([&] { return platform::MonotonicClock::time_point(std::chrono::nanoseconds(nanoseconds)); });
        // As many workers as outputs, so each conversion gets as far as the budget and none is
        // held up merely for lack of a worker.
        const auto job = scriptedJob(batch, c.outputs, conversions, folder.path(), [&] { return budget; });

        std::mutex lock;
        std::condition_variable told;
        std::vector<ExportProgress> values;
        std::vector<std::int64_t> toldAt;
        CancellableRun run([&] {
            return job->runReadyOutputs([&](const ExportProgress& progress) {
                {
                    const std::lock_guard guard(lock);
                    values.push_back(progress);
                    // Notes what the budget's clock read when the callback came, to show
                    // afterwards that the wait was told without any time passing.
                    toldAt.push_back(nanoseconds);
                }
                told.notify_all();
            });
        });
        {
            std::unique_lock guard(lock);
            // The lock is held through the checks that follow, because the run is still going and
            // may add further values.
            ASSERT_TRUE(told.wait_for(guard, 10s, [&] { return !values.empty(); }));
            const ExportProgress& first = values.front();
            ASSERT_TRUE(first.memoryWait);
            EXPECT_EQ(first.memoryWait->reason, c.reason);
            EXPECT_EQ(first.memoryWait->pressure, c.pressure);
            // In the cases with two outputs one is admitted and only the other waits, so the
            // number is 1 in every case.
            EXPECT_EQ(first.memoryWait->waiting, 1);
            EXPECT_EQ(first.completed, 0);
            EXPECT_EQ(first.total, c.outputs);
            EXPECT_EQ(first.outputID, "");
            EXPECT_EQ(toldAt.front(), 0) << "told before the budget's clock moved";
        }
        // 62 s in nanoseconds. The clock has to move before the release or the pressure change;
        // the other way round, the wait could end while it still read 0.
        nanoseconds = 62'000'000'000;
        if (c.outputs > 1)
            conversions.release();
        else
            monitor->update(MemoryPressureLevel::normal);
        const ExportReport report = run.report();

        EXPECT_EQ(report.totals.exported, c.outputs);
        ASSERT_FALSE(values.empty());
        // The run has been joined, so the values can be read without the lock from here on.
        EXPECT_FALSE(values.back().memoryWait) << "the last word says nothing waits";
        EXPECT_EQ(values.back().completed, c.outputs);
        ASSERT_TRUE(report.memory);
        EXPECT_EQ(report.memory->waited, 1);
        EXPECT_DOUBLE_EQ(report.memory->waitSeconds, 62.0);
        // A wait counts as pressure time only if pressure was the reason. The third case also
        // waits 62 s, but has to show 0 here.
        EXPECT_DOUBLE_EQ(report.memory->pressureWaitSeconds, c.reason == Reason::pressure ? 62.0 : 0.0);
        EXPECT_FALSE(budget->wait());
    }
}

// An exception must not escape the worker or take the other output with it: o1 becomes a failed
// result with an error attached, and o2 is exported as usual.
TEST(ExportJob, AConversionThatThrowsIsAFailedResult)
{
    TemporaryDirectory folder;
    Batch batch(2);
    ScriptedConversions conversions;
    conversions.scripts["o1.jpg"].throws = true;
    const auto job = scriptedJob(batch, 2, conversions, folder.path());
    const ExportReport report = job->runReadyOutputs();
    EXPECT_EQ(report.entry("o1")->state, S::failed);
    ASSERT_TRUE(report.entry("o1")->result->error);
    EXPECT_EQ(report.entry("o1")->result->error->category(), EngineError::Category::internalFailure);
    EXPECT_EQ(report.entry("o2")->state, S::exported);
}

TEST(ExportJob, AConversionThatThrowsKeepsItsText)
{
    TemporaryDirectory folder;
    Batch batch(1);
    ScriptedConversions conversions;
    conversions.scripts["o1.jpg"].throws = true;
    const auto job = scriptedJob(batch, 1, conversions, folder.path());
    const ExportReport report = job->runReadyOutputs();
    ASSERT_TRUE(report.entry("o1")->result->error);
    // The exception's own text survives as the reason detail beside a fixed message, so the cause
    // can still be found in the report. The whole error is compared, which also pins down the
    // category and the wording.
    EXPECT_EQ(*report.entry("o1")->result->error,
              EngineError(EngineError::Category::internalFailure, "An unexpected error ended the conversion.",
                          {{"reason", "scripted"}}));
}

// The first half uses the job's own sweep on real files; the second replaces it with one that
// throws.
TEST(ExportJob, TheSweepRemovesOnlyStaleStagingFiles)
{
    TemporaryDirectory folder;
    const fs::path stale = folder / ".veltrane-staging-0F3C2A10-7B4D-4E8F-9A61-2C5D8E7F1B03.jpg";
    const fs::path fresh = folder / ".veltrane-staging-1F3C2A10-7B4D-4E8F-9A61-2C5D8E7F1B03.jpg";
    veltrane::testing::writeFile(stale, "x");
    veltrane::testing::writeFile(fresh, "x");
    // The first element is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time 3700 s back, a little over an hour. The file that was just written keeps
    // its current time and must survive.
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3700, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);

    // With an empty plan the sweep is the only thing that can change the folder.
    ExportJob job(ExportPlan{}, {}, FileURL::fromPath(folder.path()), 1, service());
    EXPECT_EQ(job.runReadyOutputs().staleStagingFilesRemoved, 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));

    // A sweep that fails counts as none removed; the run goes on.
    Batch batch(1);
    ScriptedConversions conversions;
    const auto failing = scriptedJob(batch, 1, conversions, folder.path());
    // The return type is spelled out because the body only throws: it would be deduced as void,
    // which does not match the count a sweep returns.
    failing->setSweep([](const ConversionService&, const FileURL&) -> std::int64_t {
        throw EngineError(EngineError::Category::permissionDenied, "No.");
    });
    const ExportReport report = failing->runReadyOutputs();
    EXPECT_EQ(report.staleStagingFilesRemoved, 0);
    EXPECT_EQ(report.totals.exported, 1);
}

// A plan of 200,000 outputs (20 sources × 10,000 sizes) with conversions that
// take no time: requests are made as outputs start, so the first conversion
// begins long before most of them exist; Cancel after 100 outputs is heard at
// once; what the run holds beyond its plan stays small (one mark per planned
// output, the results of the outputs that ran: under 48 MiB here, where a
// request and a report entry held for every planned output took gigabytes);
// and the report, counts and all, round-trips through its JSON form.
TEST(ExportJob, APlanOfTwoHundredThousandOutputsStartsAtOnceAndHearsCancel)
{
    constexpr std::size_t sources = 20;
    constexpr std::size_t sizes = 10'000;
    constexpr std::size_t outputs = sources * sizes;
    ExportPlan plan;
    plan.outputs.reserve(outputs);
    ExportJob::SourcePaths paths;
    for (std::size_t s = 1; s <= sources; ++s) {
        paths["s" + std::to_string(s)] = "/photos/s" + std::to_string(s) + ".jpg";
        for (std::size_t d = 1; d <= sizes; ++d)
            plan.outputs.push_back(planned("s" + std::to_string(s) + "-size-" + std::to_string(d), "s" + std::to_string(s)));
    }
    // The plan and the paths are moved in, so the test keeps no second copy of 200,000 outputs.
    // Nothing is written to the destination, as both the conversion and the sweep are replaced
    // below.
    const auto job = std::make_shared<ExportJob>(std::move(plan), std::move(paths), FileURL::fromPath("/exports"),
                                                 ProcessingConcurrency::limit(4), service());
    std::atomic<std::int64_t> requestsAtFirstStart{-1};
    std::atomic<std::int64_t> conversions{0};
    job->setConversion([&](const ConversionService&, const ConversionRequest& request, MemoryBudgeting*) {
        std::int64_t none = -1;
        // Succeeds only while the value is still -1, so just one conversion, the first to get
        // here, records the count. A failed exchange overwrites its expected value, which is why
        // that is a fresh local in each call.
        requestsAtFirstStart.compare_exchange_strong(none, job->requestsMade());
        ++conversions;
        return resultOf(S::exported, 1000, request.destination.path());
    });
    job->setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{0}; });

    // The process's memory, sampled while the run goes.
    const std::int64_t before = MemoryFacts::current().processFootprintBytes;
    std::atomic<std::int64_t> peak{before};
    std::atomic<bool> running{true};
    std::jthread sampler([&] {
        while (running) {
            const std::int64_t now = MemoryFacts::current().processFootprintBytes;
            // Raises the peak to the new sample. A failed exchange reloads seen, and the loop ends
            // once the stored peak is at least as large or the exchange succeeds.
            for (std::int64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(2ms);
        }
    });

    std::stop_source stop;
    std::chrono::steady_clock::time_point cancelledAt{};
    std::int64_t total = 0;
    // In force on the test thread, which calls the run directly; the stop comes from inside its
    // own progress callback.
    const Cancellation::Scope scope(stop.get_token());
    const ExportReport report = job->runReadyOutputs([&](const ExportProgress& progress) {
        total = progress.total;
        // The completed count passes 100 once, so the time is taken and the stop requested a
        // single time.
        if (progress.completed == 100) {
            cancelledAt = std::chrono::steady_clock::now();
            stop.request_stop();
        }
    });
    const auto ended = std::chrono::steady_clock::now();
    // Must come before the join: the sampler watches this flag and not a stop token, so joining
    // first would wait for ever.
    running = false;
    sampler.join();

    EXPECT_EQ(total, static_cast<std::int64_t>(outputs));
    ASSERT_GE(requestsAtFirstStart.load(), 0);
    // One hundredth of the plan is 2000 requests. A job that built all its requests up front would
    // show 200,000 here.
    EXPECT_LT(requestsAtFirstStart.load(), static_cast<std::int64_t>(outputs / 100));
    EXPECT_LT(std::chrono::duration<double>(ended - cancelledAt).count(), 1.0) << "Cancel was not heard";
    // The conversions running when Cancel came finish; none starts after it.
    EXPECT_LE(job->requestsMade(), 100 + job->maxConcurrency());
    // Every request made was also converted, so none was prepared ahead and then thrown away.
    EXPECT_EQ(job->requestsMade(), conversions.load());
    EXPECT_LT(peak.load() - before, std::int64_t{48} << 20) << "MiB beyond the plan: " << ((peak - before) >> 20);

    EXPECT_EQ(report.totals.planned, static_cast<std::int64_t>(outputs));
    EXPECT_EQ(report.totals.exported, conversions.load());
    // Whatever did not run counts as cancelled. If 103 conversions ran, for example, 199,897 are
    // cancelled and 103,000 bytes were exported.
    EXPECT_EQ(report.totals.cancelled, static_cast<std::int64_t>(outputs) - conversions.load());
    EXPECT_EQ(report.totals.exportedBytes, 1000 * conversions.load());
    // The very last planned output, far beyond the point of cancellation, must still be found by
    // its id, without a result.
    const std::optional<ExportReportEntry> last = report.entry("s20-size-10000");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, S::cancelled);
    EXPECT_FALSE(last->result);
    EXPECT_EQ(report.entries[0].state, S::exported);
    ASSERT_TRUE(report.entries[0].result);

    // Cancelled entries without a result and exported ones with a result are both in this report,
    // so the round trip covers the two forms as well as the size.
    const ExportReport decoded = ExportReport::fromJson(report.toJson());
    EXPECT_EQ(decoded, report);
    EXPECT_EQ(decoded.totals, report.totals);
    EXPECT_EQ(decoded.entries.size(), outputs);
}

// Retry Failed while the report it replaces is still read on another thread and
// released there: the retry may change the shared outcomes in place only after
// that release, and ThreadSanitizer (make stress) sees every read of the report
// ordered before the retry's writes.
TEST(ExportJob, ARetryChangesTheOutcomesOnlyAfterTheReportReadElsewhereIsReleased)
{
    TemporaryDirectory folder;
    // Enough outputs that the retry, at 1 ms each over four workers, is still going while the
    // other thread walks the report.
    Batch batch(64);
    ScriptedConversions first;
    for (int i = 1; i <= 64; ++i)
        first.scripts["o" + std::to_string(i) + ".jpg"].outcome = S::failed;
    const auto job = scriptedJob(batch, 4, first, folder.path());
    std::optional<ExportReport> shown = job->runReadyOutputs();
    ASSERT_EQ(shown->totals.failed, 64);

    ScriptedConversions second;
    for (int i = 1; i <= 64; ++i)
        second.scripts["o" + std::to_string(i) + ".jpg"].delay = 1ms;
    job->setConversion(second.conversion());
    std::atomic<std::int64_t> failedSeen{0};
    // The sheet's side: once the retry is under way it walks the report and lets it go.
    std::thread sheet([&second, &failedSeen, report = std::move(*shown)]() mutable {
        // Waits until the retry has a conversion running, so the reading below really overlaps
        // with it and is not over beforehand.
        EXPECT_TRUE(second.waitForRunning(1));
        std::int64_t failed = 0;
        for (const ExportReportEntry& entry : report.entries)
            failed += entry.state == S::failed && entry.result ? 1 : 0;
        // Relaxed, so the store puts the reads of the report in no order with the retry's writes;
        // that order has to come from the release of the report itself. The join makes the value
        // visible to the test thread.
        failedSeen.store(failed, std::memory_order_relaxed);
        // Assigning an empty report lets go of the shared outcomes at this point, while the retry
        // may still be running.
        report = ExportReport{};
    });
    // Drops the moved-from object before the retry, so the other thread's report is the only one
    // the test still keeps.
    shown.reset();
    const ExportReport retry = job->retryFailedOutputs();
    sheet.join();
    // All 64 old failures were seen with their results, so the retry did not alter the report
    // while it was being read.
    EXPECT_EQ(failedSeen.load(), 64);
    EXPECT_EQ(retry.totals.exported, 64);
    EXPECT_EQ(job->results().size(), 64u);
}
