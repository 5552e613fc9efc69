// One export run on a hand-drained main queue, its conversions scripted: the
// progress crosses coalesced (at most one task waits with it) and the report
// last; a run waiting for its values tells of a cancel and, begun then, reports
// every output cancelled; a refused folder ends it without a report; the files
// being converted and their stages cross before the first output is done.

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

    // sources made-up sources, each planned once at its original size.
    static ExportRun::Values values(int sources)
    {
        PlanInputs inputs;
        for (int index = 1; index <= sources; ++index)
            inputs.sources.push_back(SourceFacts("s" + std::to_string(index), index,
                                                 "/photos/p" + std::to_string(index) + ".jpg",
                                                 "p" + std::to_string(index), std::string(64, 'a'), ImageFormat::jpeg,
                                                 PixelSize{400, 300}, false, 1, false, std::nullopt));
        inputs.encoders =
            std::make_shared<const std::vector<EncoderDescriptor>>(applicationCodecs::registry().descriptors());
        ExportJob::SourcePaths paths;
        for (const SourceFacts& source : inputs.sources)
            paths.emplace(source.id, source.path);
        return {std::make_shared<const ExportPlan>(inputs.make()), std::move(paths), "/exports",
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
    run->begin(Running::values(300));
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
        run->begin(Running::values(5));
        ASSERT_TRUE(running.queue->runUntil([&run] { return run->stage() == ExportRun::Stage::finished; })) << name;
        ASSERT_TRUE(run->report()) << name;
        EXPECT_EQ(run->report()->totals.cancelled, 5) << name;
        EXPECT_EQ(run->report()->totals.exported, 0) << name;
    }
}

// Before any output is done the run tells which files are being converted and
// the stage each has reached; a file leaves the list before the progress that
// counts it arrives. A retry tells the same of its own files, with the count
// it was given.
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
    run->begin(Running::values(3));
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
