// The window's export runs through the job's conversion seam, on a hand-drained
// main queue and a clock that stands still: the order of progress and report,
// what the controller keeps of a run and the model fields it brackets, the
// availability reasons, the processing limit read from the preferences at the
// start, cancelling, a retry that keeps the job's settings, a preferences reset
// during a run, and a folder whose volume export refuses.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "tests/VeltraneDirect/support/ChosenFolder.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// The mount table names one volume type for every path; while reads are held,
// a folder's entries wait (as on a slow disk) until they are let go.
class MadeUpMounts final : public platform::FileSystemCalls {
public:
    std::atomic<bool> refusing = false;
    std::atomic<bool> holdingReads = false;

    std::optional<std::string> readMountTable() override
    {
        return std::string("1 0 4095:4095 / / rw - ") + (refusing ? "vfat" : "ext4") + " /dev/made-up rw\n";
    }
    int readDirectory(int directory, std::vector<DirectoryEntry>& entries) override
    {
        while (holdingReads)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FileSystemCalls::readDirectory(directory, entries);
    }
};

QueuedSource queued(int sequence, QueuedSource::Status status = QueuedSource::Status::ready())
{
    QueuedSource source;
    source.id = "s" + std::to_string(sequence);
    source.sequence = sequence;
    source.url = "/photos/photo" + std::to_string(sequence) + ".jpg";
    source.identity = FileIdentity{1, static_cast<std::uint64_t>(sequence)};
    source.status = status;
    if (status.kind == QueuedSource::Status::Kind::ready)
        source.facts = SourceFacts(source.id, sequence, source.url.string(), "photo" + std::to_string(sequence),
                                   std::string(64, 'a'), ImageFormat::jpeg, PixelSize{4000, 3000}, false, 1, false,
                                   std::nullopt);
    return source;
}

ConversionResult resultIn(OutputState state)
{
    ConversionResult result;
    if (state == OutputState::cancelled) {
        result.enter(OutputState::cancelled);
        result.error = EngineError(EngineError::Category::cancelled, "The operation was cancelled.");
        return result;
    }
    result.enter(OutputState::ready);
    result.enter(OutputState::processing);
    if (state == OutputState::failed) {
        result.enter(OutputState::failed);
        result.error = EngineError(EngineError::Category::verificationFailed, "The output did not verify.");
        return result;
    }
    result.enter(OutputState::verified);
    result.enter(OutputState::exported);
    return result;
}

// Conversions the test scripts: each ends in outcome, or, while holding, waits
// for its run to be cancelled.
struct Conversions {
    std::mutex lock;
    std::vector<std::string> destinations;
    std::atomic<bool> holding = false;
    std::atomic<int> waiting = 0;
    OutputState outcome = OutputState::exported;

    ExportJob::Conversion conversion()
    {
        return [this](const ConversionService&, const ConversionRequest& request, MemoryBudgeting*) {
            {
                const std::lock_guard guard(lock);
                destinations.push_back(request.destination.path().string());
            }
            if (holding) {
                ++waiting;
                while (!Cancellation::isCancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return resultIn(OutputState::cancelled);
            }
            return resultIn(outcome);
        };
    }
};

struct Harness {
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    std::shared_ptr<MadeUpMounts> mounts = std::make_shared<MadeUpMounts>();
    std::shared_ptr<veltrane::direct::testing::MemoryPreferenceStore> preferences =
        std::make_shared<veltrane::direct::testing::MemoryPreferenceStore>();
    Conversions conversions;
    int jobsMade = 0;
    std::shared_ptr<WorkspaceModel> model;
    TemporaryDirectory folder;
    // "progress n/m" and "report" in the order the run told them.
    std::vector<std::string> events;
    std::shared_ptr<const ExportReport> report;
    bool ended = false;
    Subscription following;

    Harness()
    {
        WorkspaceModel::Environment environment;
        environment.mainQueue = queue;
        environment.scheduler = std::make_shared<veltrane::direct::testing::FakeClock>();
        environment.workers = std::make_shared<WorkerPool>(1);
        environment.fileSystem = mounts;
        environment.access = std::make_shared<ScopedAccessProvider>();
        environment.preferences = preferences;
        environment.prepareExportJob = [this](ExportJob& job) {
            ++jobsMade;
            job.setConversion(conversions.conversion());
            job.setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{0}; });
        };
        model = WorkspaceModel::create(environment);
        model->setSources({queued(1), queued(2), queued(3)});
        // Outputs are planned once there is a folder to name them in. A settled
        // window: the folder's names read, so an export starts its job at once.
        EXPECT_TRUE(veltrane::direct::testing::chooseExportFolder(*model, *queue, folder.path()));
    }

    // Follows the run as the export sheet does.
    std::shared_ptr<ExportRun> follow(std::shared_ptr<ExportRun> run)
    {
        report.reset();
        ended = false;
        events.clear();
        if (!run)
            return run;
        following = run->observe([this, held = run.get(), shown = std::optional<ExportProgress>()]() mutable {
            if (held->progress() && held->progress() != shown) {
                shown = held->progress();
                events.push_back("progress " + std::to_string(shown->completed) + "/" + std::to_string(shown->total));
            }
            if (held->stage() == ExportRun::Stage::finished && !ended) {
                ended = true;
                events.push_back("report");
                report = held->report();
            }
        });
        return run;
    }

    std::shared_ptr<ExportRun> start(ProcessingConcurrency concurrency = ProcessingConcurrency::limit(2))
    {
        return start(folder.path(), concurrency);
    }
    std::shared_ptr<ExportRun> start(const fs::path& into, ProcessingConcurrency concurrency)
    {
        return follow(model->exports().start(into, concurrency));
    }

    // Polled: a conversion that starts posts nothing to the main queue.
    [[nodiscard]] bool conversionStarted()
    {
        for (int tries = 0; tries < 30'000 && conversions.waiting.load() == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return conversions.waiting.load() == 1;
    }

    // Until the run has ended and the window has settled again: the names the
    // run published back in the folder's, the plan made around them.
    [[nodiscard]] bool waitForReport()
    {
        return queue->runUntil([this] { return ended && !model->readingExportFolder() && !model->planning(); }) &&
               report;
    }
};

// The model's configuration with count custom JPEG sizes as its destinations.
ExportConfiguration withDestinations(const WorkspaceModel& model, int count)
{
    ExportConfiguration configuration = model.configuration();
    configuration.destinations.clear();
    for (int index = 0; index < count; ++index)
        configuration.destinations.push_back(DestinationReference::custom(
            CustomDestination{"size" + std::to_string(index), "Size " + std::to_string(index),
                              CustomDestination::Size::exact(100 + index, 100), ImageFormat::jpeg, std::nullopt}));
    return configuration;
}

} // namespace

TEST(ExportController, ProgressComesBeforeTheReportAndTheRunningFlagBracketsTheRun)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    ExportController& exports = model.exports();
    ASSERT_TRUE(model.exportAvailability().isAvailable()) << model.exportAvailability().reason().value_or("");
    std::vector<WorkspaceModel::Field> told;
    const Subscription subscription = model.observe([&](WorkspaceModel::Field field) {
        if (field == WorkspaceModel::Field::exportRunning || field == WorkspaceModel::Field::lastJob)
            told.push_back(field);
    });

    const std::shared_ptr<ExportRun> run = harness.start();
    ASSERT_TRUE(run);
    EXPECT_TRUE(model.exportRunning());
    EXPECT_EQ(exports.run(), run);
    EXPECT_EQ(exports.progress(), std::nullopt);
    EXPECT_EQ(model.exportAvailability().reason(), std::string(exportAvailabilityText::exportInProgress));
    EXPECT_EQ(model.exportFolder(), harness.folder.path());
    ASSERT_TRUE(model.lastJob());

    ASSERT_TRUE(harness.waitForReport());
    // The main thread takes the latest progress at each turn: the last, then the report.
    ASSERT_GE(harness.events.size(), 2u);
    EXPECT_EQ(harness.events.back(), "report");
    EXPECT_EQ(harness.events[harness.events.size() - 2], "progress 3/3");
    EXPECT_EQ(harness.report->totals.exported, 3);
    EXPECT_FALSE(model.exportRunning());
    EXPECT_EQ(exports.run(), nullptr);
    ASSERT_TRUE(exports.progress());
    EXPECT_EQ(exports.progress()->completed, 3);
    EXPECT_TRUE(model.exportAvailability().isAvailable());
    using Field = WorkspaceModel::Field;
    // The run is under way before its job is made from the current plan.
    EXPECT_EQ(told, (std::vector<Field>{Field::exportRunning, Field::lastJob, Field::exportRunning}));
}

TEST(ExportController, AvailabilityGivesTheFirstReasonThatApplies)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    // A run held open until the cases that want it are done: its one conversion
    // waits for the run to be cancelled.
    harness.conversions.holding = true;
    const std::shared_ptr<ExportRun> run = harness.start(ProcessingConcurrency::limit(1));
    ASSERT_TRUE(harness.conversionStarted());
    struct Case {
        const char* name;
        std::vector<QueuedSource> sources;
        bool running;
        std::optional<std::string_view> reason;
    };
    const Case cases[] = {
        {"empty queue while running", {}, true, exportAvailabilityText::emptyQueue},
        {"running while reading", {queued(1, QueuedSource::Status::importing())}, true,
         exportAvailabilityText::exportInProgress},
        {"one still read beside a ready one", {queued(1), queued(2, QueuedSource::Status::importing())}, false,
         exportAvailabilityText::stillReading},
        {"ready", {queued(1)}, false, std::nullopt},
    };
    for (const Case& each : cases) {
        if (!each.running && model.exportRunning()) {
            run->cancel();
            ASSERT_TRUE(harness.waitForReport());
        }
        ASSERT_EQ(model.exportRunning(), each.running) << each.name;
        model.setSources(each.sources);
        model.refreshPlan();
        const ExportAvailability verdict = model.exportAvailability();
        EXPECT_EQ(verdict.reason(), each.reason ? std::optional<std::string>(std::string(*each.reason)) : std::nullopt)
            << each.name;
    }
}

TEST(ExportController, ACancelReportsUnstartedOutputsCancelledAndARetryKeepsTheJobsSettings)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    model.setSelection({"s1"});
    ASSERT_TRUE(model.previews().output().get());
    harness.conversions.holding = true;
    const std::shared_ptr<ExportRun> run = harness.start(ProcessingConcurrency::limit(1));
    ASSERT_TRUE(harness.conversionStarted());
    // No preview renders while a run lasts.
    EXPECT_EQ(model.previews().output().get(), std::nullopt);
    run->cancel();
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(harness.report->totals.cancelled, 3);
    EXPECT_EQ(harness.conversions.destinations.size(), 1u);
    EXPECT_FALSE(model.exportRunning());

    // A retry after the folder and workflow changed runs with the job's own.
    const std::shared_ptr<ExportJob> job = model.lastJob();
    harness.conversions.holding = false;
    harness.conversions.outcome = OutputState::failed;
    const std::shared_ptr<ExportRun> first = harness.start(ProcessingConcurrency::limit(1));
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(harness.report->totals.failed, harness.report->totals.planned);
    const std::shared_ptr<ExportJob> failedJob = model.lastJob();
    ASSERT_NE(failedJob, job);

    harness.conversions.outcome = OutputState::exported;
    harness.conversions.destinations.clear();
    TemporaryDirectory elsewhere;
    ASSERT_TRUE(veltrane::direct::testing::chooseExportFolder(model, *harness.queue, elsewhere.path()));
    model.setWorkflow(ProductionRecipe::Workflow::web);
    harness.report.reset();
    harness.events.clear();
    const int jobsBefore = harness.jobsMade;
    ASSERT_TRUE(harness.follow(model.exports().retryFailed()));
    EXPECT_TRUE(model.exportRunning());
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(harness.jobsMade, jobsBefore);
    EXPECT_EQ(model.lastJob(), failedJob);
    EXPECT_EQ(failedJob->maxConcurrency(), 1);
    EXPECT_EQ(harness.report->totals.exported, harness.report->totals.planned);
    ASSERT_FALSE(harness.conversions.destinations.empty());
    for (const std::string& destination : harness.conversions.destinations)
        EXPECT_EQ(fs::path(destination).parent_path(), harness.folder.path()) << destination;
}

TEST(ExportController, RetryBeforeAnyExportDoesNothing)
{
    Harness harness;
    EXPECT_FALSE(harness.model->exports().retryFailed());
    EXPECT_FALSE(harness.model->exportRunning());
}

TEST(ExportController, APreferencesResetDuringARunReleasesTheDefaultFolderAfterIt)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    model.setDefaultFolder(DefaultFolderState::available(harness.folder.path()));
    ASSERT_TRUE(veltrane::direct::testing::chooseExportFolder(model, *harness.queue, harness.folder.path()));
    harness.conversions.holding = true;
    const std::shared_ptr<ExportRun> run = harness.start(ProcessingConcurrency::limit(1));
    ASSERT_TRUE(harness.conversionStarted());

    model.handlePreferencesReset();
    EXPECT_EQ(model.defaultFolder(), DefaultFolderState::notSet());
    EXPECT_EQ(model.exportFolder(), harness.folder.path());
    EXPECT_EQ(model.pendingDefaultFolderRelease(), harness.folder.path());

    run->cancel();
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(model.exportFolder(), std::nullopt);
    EXPECT_EQ(model.pendingDefaultFolderRelease(), std::nullopt);
    EXPECT_TRUE(std::none_of(model.accessedURLs().begin(), model.accessedURLs().end(),
                             [&](const fs::path& url) { return url == harness.folder.path(); }));
}

TEST(ExportController, AFolderOnARefusedVolumeRunsNothing)
{
    Harness harness;
    harness.mounts->refusing = true;
    WorkspaceModel& model = *harness.model;
    const TemporaryDirectory other;
    // The folder is checked off the main thread: the run waits for it, then ends without a report.
    const std::shared_ptr<ExportRun> run = harness.start(other.path(), ProcessingConcurrency::limit(2));
    ASSERT_TRUE(run);
    EXPECT_TRUE(model.exports().waitingForPlan());
    ASSERT_TRUE(harness.queue->runUntil([&harness] { return harness.ended; }));
    EXPECT_EQ(run->report(), nullptr);
    EXPECT_FALSE(model.lastJob());
    EXPECT_FALSE(model.exportRunning());
    EXPECT_TRUE(model.exportFolderRefusal());
    EXPECT_EQ(model.exportFolder(), harness.folder.path());
    EXPECT_EQ(harness.jobsMade, 0);
    EXPECT_EQ(harness.events, std::vector<std::string>{"report"});
}

TEST(ExportController, AnExportRunsWithTheStoredProcessingLimitAndARetryWithItsJobs)
{
    struct Case {
        std::optional<qint64> stored;
        ProcessingConcurrency concurrency;
    };
    const Case cases[] = {
        {std::nullopt, ProcessingConcurrency::automatic()}, {0, ProcessingConcurrency::automatic()},
        {-3, ProcessingConcurrency::automatic()},           {1, ProcessingConcurrency::limit(1)},
        {6, ProcessingConcurrency::limit(6)},
    };
    Harness harness;
    ExportController& exports = harness.model->exports();
    for (const Case& c : cases) {
        if (c.stored)
            harness.preferences->setInteger(preferenceKeys::processingLimit, *c.stored);
        else
            harness.preferences->remove(preferenceKeys::processingLimit);
        EXPECT_EQ(exports.processingConcurrency(), c.concurrency) << c.stored.value_or(-999);
    }

    // Read when the export starts; a retry keeps the job's limit.
    harness.preferences->setInteger(preferenceKeys::processingLimit, 1);
    harness.conversions.outcome = OutputState::failed;
    ASSERT_TRUE(harness.follow(exports.start(harness.folder.path())));
    ASSERT_TRUE(harness.waitForReport());
    const std::shared_ptr<ExportJob> job = *exports.lastJob();
    EXPECT_EQ(job->maxConcurrency(), 1);
    harness.preferences->setInteger(preferenceKeys::processingLimit, 4);
    ASSERT_TRUE(harness.follow(exports.retryFailed()));
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(*exports.lastJob(), job);
    EXPECT_EQ(job->maxConcurrency(), 1);
}

TEST(ExportController, AnExportWaitsForThePlanBeingMadeAndForTheFoldersNamesWithoutPlanningItself)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    ExportController& exports = model.exports();
    // Three sources at a hundred sizes: more than the window plans between two frames.
    model.setConfiguration(withDestinations(model, 100));
    ASSERT_TRUE(model.planning());
    const std::size_t shown = model.plan().outputs.size();

    // The run is under way at once; its job is made from the worker's plan, not the one shown.
    ASSERT_TRUE(harness.start());
    EXPECT_TRUE(model.exportRunning());
    EXPECT_TRUE(exports.waitingForPlan());
    EXPECT_TRUE(model.planning());
    EXPECT_EQ(model.plan().outputs.size(), shown);
    EXPECT_FALSE(model.lastJob());
    EXPECT_EQ(model.exportAvailability().reason(), std::string(exportAvailabilityText::exportInProgress));
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(harness.jobsMade, 1);
    EXPECT_EQ(harness.report->totals.exported, 300);
    ASSERT_TRUE(model.lastJob());
    EXPECT_EQ(model.lastJob()->plan().outputs.size(), 300u);
    const std::string taken = model.lastJob()->plan().outputs.front().relativePath.str();

    // Into a folder whose names are still being read: the job avoids a name already there.
    const TemporaryDirectory other;
    fs::create_directories((other.path() / taken).parent_path());
    std::ofstream(other.path() / taken) << "someone's file";
    ASSERT_TRUE(harness.start(other.path(), ProcessingConcurrency::limit(2)));
    EXPECT_TRUE(exports.waitingForPlan());
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(harness.report->totals.exported, 300);
    for (const ExportReportEntry& entry : harness.report->entries)
        EXPECT_NE(entry.relativePath, taken);

    // Cancelled before its plan arrives: no output runs, and every output of
    // the plan shown (3 × 100, not the 3 × 90 being made) is reported at once.
    model.setConfiguration(withDestinations(model, 90));
    ASSERT_TRUE(model.planning());
    harness.conversions.destinations.clear();
    const std::shared_ptr<ExportRun> run = harness.start();
    ASSERT_TRUE(run);
    // One run at a time: neither another export nor a retry takes its place.
    EXPECT_FALSE(exports.start(harness.folder.path()));
    EXPECT_FALSE(exports.retryFailed());
    EXPECT_EQ(exports.run(), run);
    run->cancel();
    ASSERT_TRUE(harness.waitForReport());
    EXPECT_EQ(harness.report->totals.cancelled, 300);
    EXPECT_EQ(harness.report->totals.exported, 0);
    EXPECT_TRUE(harness.conversions.destinations.empty());
    EXPECT_FALSE(exports.waitingForPlan());
    EXPECT_FALSE(model.exportRunning());
}

TEST(ExportController, ACancelWhileTheFoldersNamesAreReadReportsEveryOutputCancelledAtOnce)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    const TemporaryDirectory other;
    // A folder whose names take long to read: the run waits for them.
    harness.mounts->holdingReads = true;
    const std::shared_ptr<ExportRun> run = harness.start(other.path(), ProcessingConcurrency::limit(2));
    ASSERT_TRUE(harness.queue->runUntil([&model, &other] { return model.exportFolder() == other.path(); }));
    EXPECT_TRUE(model.readingExportFolder());
    EXPECT_TRUE(model.exports().waitingForPlan());
    EXPECT_FALSE(run->progress());

    // The report comes while the names are still being read.
    run->cancel();
    ASSERT_TRUE(harness.queue->runUntil([&harness] { return harness.ended; }));
    EXPECT_TRUE(model.readingExportFolder());
    ASSERT_TRUE(harness.report);
    EXPECT_EQ(harness.report->totals.cancelled, 3);
    EXPECT_EQ(harness.report->totals.exported, 0);
    EXPECT_TRUE(harness.conversions.destinations.empty());
    EXPECT_FALSE(model.exportRunning());
    harness.mounts->holdingReads = false;
    EXPECT_TRUE(harness.queue->runUntil([&model] { return !model.readingExportFolder(); }));
}

TEST(ExportController, NoExportStartsWhileTheFolderIsReadOrAPlanIsMade)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    const TemporaryDirectory other;
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::string_view reason;
    };
    const Case cases[] = {
        {"another folder being checked", [&] { model.chooseExportFolder(other.path()); },
         exportAvailabilityText::folderBeingRead},
        {"its names being read",
         [&] {
             harness.mounts->holdingReads = true;
             model.chooseExportFolder(harness.folder.path());
             (void)harness.queue->runUntil([&] { return !model.checkingExportFolder(); });
         },
         exportAvailabilityText::folderBeingRead},
        {"a plan being made", [&] { model.setConfiguration(withDestinations(model, 100)); },
         exportAvailabilityText::planBeingMade},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(model.exportAvailability().isAvailable()) << c.name;
        c.meanwhile();
        EXPECT_EQ(model.exportAvailability().reason(), std::string(c.reason)) << c.name;
        harness.mounts->holdingReads = false;
        ASSERT_TRUE(harness.queue->runUntil([&] {
            return !model.checkingExportFolder() && !model.readingExportFolder() && !model.planning();
        })) << c.name;
        EXPECT_TRUE(model.exportAvailability().isAvailable()) << c.name;
    }
}
