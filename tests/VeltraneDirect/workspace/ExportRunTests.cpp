// One export run on a hand-drained main queue, its conversions scripted: the
// progress crosses coalesced (at most one task waits with it) and the report
// last; a run waiting for its values tells of a cancel and, begun then, reports
// every output cancelled; a refused folder ends it without a report.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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
