// One export run on a hand-drained main queue, its conversions scripted: the
// progress crosses coalesced (at most one task waits with it) and the report
// last; a run waiting for its values tells of a cancel and, begun then, reports
// every output cancelled; a refused folder ends it without a report; the files
// being converted and their stages cross before the first output is done; a
// folder gone before the run is not made again; a source gone during its
// conversion is said to be moved or deleted.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/ExportRun.h"
#include "VeltraneDirect/workspace/PlanMaker.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

ConversionResult exported()
{
    ConversionResult result;
    result.enter(OutputState::ready);
    result.enter(OutputState::processing);
    result.enter(OutputState::verified);
    result.enter(OutputState::exported);
    return result;
}

struct Running {
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    int told = 0;

    // The export folder, which a run never makes, and where the sources' paths lead.
    veltrane::testing::TemporaryDirectory folder;
    veltrane::testing::TemporaryDirectory photos;

    // sources made-up sources, each planned once at its original size.
    ExportRun::Values values(int sources) const
    {
        PlanInputs inputs;
        for (int index = 1; index <= sources; ++index)
            inputs.sources.push_back(SourceFacts("s" + std::to_string(index), index,
                                                 (photos / ("p" + std::to_string(index) + ".jpg")).string(),
                                                 "p" + std::to_string(index), std::string(64, 'a'), ImageFormat::jpeg,
                                                 PixelSize{400, 300}, false, 1, false, std::nullopt));
        inputs.encoders =
            std::make_shared<const std::vector<EncoderDescriptor>>(applicationCodecs::registry().descriptors());
        ExportJob::SourcePaths paths;
        for (const SourceFacts& source : inputs.sources)
            paths.emplace(source.id, source.path);
        return {std::make_shared<const ExportPlan>(inputs.make()), std::move(paths), folder.path(),
                std::make_shared<const ExportConfiguration>(defaultConfiguration(ProductionRecipe::Workflow::optimise)),
                std::nullopt, applicationCodecs::registry(), std::make_shared<SubjectMaskStore>()};
    }

    std::shared_ptr<ExportRun> exporting()
    {
        ExportRun::Environment environment;
        environment.mainQueue = queue;
        environment.concurrency = ProcessingConcurrency::limit(4);
        environment.prepareJob = [](ExportJob& job) {
            job.setConversion(
                [](const ConversionService&, const ConversionRequest&, MemoryBudgeting*) { return exported(); });
            job.setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{0}; });
        };
        std::shared_ptr<ExportRun> run = ExportRun::exporting(std::move(environment));
        subscription = run->observe([this] { ++told; });
        return run;
    }

    Subscription subscription;
};

} // namespace

TEST(ExportRun, ProgressCrossesCoalescedAndTheReportComesLast)
{
    Running running;
    const std::shared_ptr<ExportRun> run = running.exporting();
    run->begin(running.values(300));
    EXPECT_EQ(run->stage(), ExportRun::Stage::running);
    ASSERT_TRUE(run->job());
    // Three hundred progress values and the report while the main thread is busy:
    // at most one task with progress waits beside the report's.
    for (int tries = 0; tries < 20'000 && running.queue->waiting() < 2; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(running.queue->waiting(), 2u);
    running.queue->drain();
    EXPECT_EQ(run->stage(), ExportRun::Stage::finished);
    ASSERT_TRUE(run->progress());
    EXPECT_EQ(run->progress()->completed, 300);
    ASSERT_TRUE(run->report());
    EXPECT_EQ(run->report()->totals.exported, 300);
    EXPECT_LE(running.told, 3);
}

TEST(ExportRun, AWaitingRunEndsAsItIsToldTo)
{
    enum class Then { cancelledThenBegun, refused };
    for (const Then then : {Then::cancelledThenBegun, Then::refused}) {
        const auto name = static_cast<int>(then);
        Running running;
        const std::shared_ptr<ExportRun> run = running.exporting();
        EXPECT_EQ(run->stage(), ExportRun::Stage::waiting) << name;
        EXPECT_FALSE(run->job()) << name;
        if (then == Then::refused) {
            run->refuse();
            EXPECT_EQ(run->stage(), ExportRun::Stage::finished) << name;
            EXPECT_EQ(run->report(), nullptr) << name;
            EXPECT_EQ(running.told, 1) << name;
            continue;
        }
        // Whoever gives it values is told, and gives them now: every output is reported cancelled.
        run->cancel();
        EXPECT_TRUE(run->cancelRequested()) << name;
        EXPECT_EQ(running.told, 1) << name;
        run->begin(running.values(5));
        ASSERT_TRUE(running.queue->runUntil([&run] { return run->stage() == ExportRun::Stage::finished; })) << name;
        ASSERT_TRUE(run->report()) << name;
        EXPECT_EQ(run->report()->totals.cancelled, 5) << name;
        EXPECT_EQ(run->report()->totals.exported, 0) << name;
    }
}

// Before any output is done the run tells which files are being converted and
// the stage each has reached; a file leaves the list with the progress that
// counts it, never before nor after. A retry tells the same of its own files,
// with the count it was given.
TEST(ExportRun, TheFilesBeingConvertedAndTheirStagesCrossBeforeTheFirstOutputIsDone)
{
    Running running;
    std::atomic<bool> released = false;
    std::atomic<bool> failSecond = true;
    ExportRun::Environment environment;
    environment.mainQueue = running.queue;
    environment.concurrency = ProcessingConcurrency::limit(2);
    environment.prepareJob = [](ExportJob& job) {
        job.setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{0}; });
    };
    environment.conversion = [&](const ConversionService&, const ConversionRequest& request, MemoryBudgeting*,
                                 const ConversionService::ProgressObserver& progress) {
        progress({ConversionStage::inspecting, OutputState::ready});
        progress({ConversionStage::decoding, OutputState::processing});
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        progress({ConversionStage::finished, OutputState::exported});
        if (request.source.path().filename() == "p2.jpg" && failSecond.exchange(false)) {
            ConversionResult result;
            result.enter(OutputState::ready);
            result.enter(OutputState::processing);
            result.enter(OutputState::failed);
            return result;
        }
        return exported();
    };

    // Whatever the run tells, a file it counts done is no longer listed.
    const auto follow = [](const ExportRun& run, std::set<std::string>& names) {
        for (const ExportRun::Converting& file : run.converting())
            names.insert(file.name);
        const std::int64_t done = run.progress() ? run.progress()->completed : 0;
        EXPECT_LE(done + static_cast<std::int64_t>(run.converting().size()), run.expected().value_or(0));
    };

    const std::shared_ptr<ExportRun> run = ExportRun::exporting(environment);
    std::set<std::string> named;
    const Subscription following = run->observe([&] { follow(*run, named); });
    EXPECT_EQ(run->expected(), std::nullopt);
    run->begin(running.values(3));
    EXPECT_EQ(run->expected(), 3);
    ASSERT_TRUE(running.queue->runUntil([&] {
        return run->converting().size() == 2 &&
               std::all_of(run->converting().begin(), run->converting().end(),
                           [](const ExportRun::Converting& file) { return file.stage == ConversionStage::decoding; });
    }));
    // Two at once, the first two of the plan, in whichever order their threads began.
    EXPECT_EQ((std::set<std::string>{run->converting()[0].name, run->converting()[1].name}),
              (std::set<std::string>{"p1.jpg", "p2.jpg"}));
    EXPECT_FALSE(run->progress());
    released = true;
    ASSERT_TRUE(running.queue->runUntil([&] { return run->stage() == ExportRun::Stage::finished; }));
    EXPECT_TRUE(run->converting().empty());
    // The third may come and go between two turns of the main thread.
    for (const std::string& name : named)
        EXPECT_TRUE(name == "p1.jpg" || name == "p2.jpg" || name == "p3.jpg") << name;
    ASSERT_TRUE(run->report());
    EXPECT_EQ(run->report()->totals.failed, 1);

    // The retry follows its own file, counting what it was given.
    released = false;
    const std::shared_ptr<ExportRun> retry = ExportRun::retrying(environment, run->job(), 1);
    std::set<std::string> retried;
    const Subscription followingRetry = retry->observe([&] { follow(*retry, retried); });
    EXPECT_EQ(retry->expected(), 1);
    ASSERT_TRUE(running.queue->runUntil([&] { return retry->converting().size() == 1; }));
    EXPECT_EQ(retry->converting()[0].name, "p2.jpg");
    released = true;
    ASSERT_TRUE(running.queue->runUntil([&] { return retry->stage() == ExportRun::Stage::finished; }));
    EXPECT_EQ(retried, (std::set<std::string>{"p2.jpg"}));
    EXPECT_EQ(retry->report()->totals.exported, 3);
}

// The folder chosen is gone when the run begins: nothing is converted, no
// folder is made under its name, and every output fails as after its
// deletion, counted once for the finished sheet.
TEST(ExportRun, AFolderGoneBeforeTheRunBeginsIsNeverMadeAgain)
{
    Running running;
    std::atomic<int> converted = 0;
    ExportRun::Environment environment;
    environment.mainQueue = running.queue;
    environment.concurrency = ProcessingConcurrency::limit(2);
    environment.conversion = [&converted](const ConversionService&, const ConversionRequest&, MemoryBudgeting*,
                                          const ConversionService::ProgressObserver&) {
        ++converted;
        return exported();
    };
    ExportRun::Values values = running.values(4);
    values.folder = running.folder / "Exports";
    const std::shared_ptr<ExportRun> run = ExportRun::exporting(environment);
    run->begin(std::move(values));
    ASSERT_TRUE(running.queue->runUntil([&run] { return run->stage() == ExportRun::Stage::finished; }));
    ASSERT_TRUE(run->report());
    EXPECT_EQ(converted.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(running.folder / "Exports"));
    EXPECT_EQ(run->report()->totals.failed, 4);
    EXPECT_EQ(run->report()->folderGone, true);
    EXPECT_EQ(run->report()->folderGoneFailures, 4);
}

// A conversion that fails while its source is no longer where it was imported
// ends in the words the source list uses for it; one whose file is still
// there, or that was cancelled, keeps its own.
TEST(ExportRun, ASourceGoneDuringItsConversionIsSaidToBeMovedOrDeleted)
{
    struct Case {
        const char* name;
        bool deleted;
        EngineError::Category category;
        std::string expected;
    };
    const Case cases[] = {
        {"deleted, unreadable", true, EngineError::Category::invalidInput,
         "The file was moved or deleted since it was imported."},
        {"there, unreadable", false, EngineError::Category::invalidInput, "File cannot be read."},
        {"deleted, cancelled", true, EngineError::Category::cancelled, "File cannot be read."},
    };
    for (const Case& c : cases) {
        Running running;
        veltrane::testing::writeFile(running.photos / "p1.jpg", "x");
        ExportRun::Environment environment;
        environment.mainQueue = running.queue;
        environment.concurrency = ProcessingConcurrency::limit(1);
        environment.prepareJob = [](ExportJob& job) {
            job.setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{0}; });
        };
        environment.conversion = [&c](const ConversionService&, const ConversionRequest& request, MemoryBudgeting*,
                                      const ConversionService::ProgressObserver&) {
            if (c.deleted)
                std::filesystem::remove(request.source.path());
            ConversionResult result;
            result.enter(OutputState::ready);
            result.enter(OutputState::processing);
            result.enter(OutputState::failed);
            result.error = EngineError(c.category, "File cannot be read.");
            return result;
        };
        const std::shared_ptr<ExportRun> run = ExportRun::exporting(environment);
        run->begin(running.values(1));
        ASSERT_TRUE(running.queue->runUntil([&run] { return run->stage() == ExportRun::Stage::finished; })) << c.name;
        ASSERT_TRUE(run->report()) << c.name;
        const ConversionResult* result = run->report()->entries.result(0);
        ASSERT_TRUE(result && result->error) << c.name;
        EXPECT_EQ(result->error->message(), c.expected) << c.name;
        EXPECT_EQ(result->error->category(), c.category) << c.name;
    }
}
