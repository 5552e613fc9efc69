// What the export sheet shows: its phase from report and run alone, the folder
// notice's precedence, the Export button's enabling and tooltip, the progress
// bar of an empty run and over a real run that never moves back, the buttons
// of each phase; and the result summary's sentence, rows and failure lines,
// with an export folder gone said once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/ExportSheetPresentation.h"
#include "VeltraneDirect/workspace/PlanMaker.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::exportSheetPresentation;
namespace fs = std::filesystem;

namespace {

// Builds one report line for the tests; the index drives both names, so 1 gives "o1" and
// "web/photo1.jpg". Without an error text the entry holds no result at all, and the failure-line
// test relies on that to tell a missing result from an empty one. With a text, the category is
// fixed to resourceLimitExceeded, which the button test counts as a failure worth a retry.
ExportReportEntry entryIn(OutputState state, int index, std::optional<std::string> error = std::nullopt)
{
    ExportReportEntry entry;
    entry.outputID = "o" + std::to_string(index);
    entry.relativePath = "web/photo" + std::to_string(index) + ".jpg";
    entry.state = state;
    if (error) {
        // Only the error is filled in; the failure itself is carried by the entry's state, set
        // above from the argument.
        ConversionResult result;
        result.error = EngineError(EngineError::Category::resourceLimitExceeded, *error);
        entry.result = result;
    }
    return entry;
}

// Derives the totals from the entries, so a test cannot give counts that disagree with its list.
// The folder and memory fields stay at their defaults; tests that need them set them on the
// returned report.
ExportReport reportOf(std::vector<ExportReportEntry> entries)
{
    ExportReport report;
    report.entries = std::move(entries);
    // Counted from report.entries and not from the parameter, which the line above has moved from.
    report.totals = ExportReport::Totals::of(report.entries);
    return report;
}

// Sets the counts by hand, with no entries behind them, for the tests of sentence and rows that
// read totals alone. The already optimised, unwritten and source size fields stay at their
// defaults, so a test about those sets them afterwards. Watch the argument order: blocked and
// skipped come before the bytes.
ExportReport::Totals totalsOf(std::int64_t exported, std::int64_t failed, std::int64_t cancelled,
                              std::int64_t blocked = 0, std::int64_t skipped = 0, std::int64_t bytes = 0)
{
    ExportReport::Totals totals;
    totals.exported = exported;
    totals.failed = failed;
    totals.cancelled = cancelled;
    totals.blocked = blocked;
    totals.skipped = skipped;
    totals.exportedBytes = bytes;
    return totals;
}

} // namespace

// One state object is changed step by step, so the order of the steps is part of the test: old
// progress, then a run, then a report beside the run, then the report alone.
TEST(ExportSheetPresentation, ThePhaseFollowsReportAndRunAlone)
{
    ExportSheetState state;
    EXPECT_EQ(state.phase(), Phase::idle);
    // Progress left from an earlier run decides nothing.
    state.progress = ExportProgress{"o1", OutputState::exported, 2, 3};
    EXPECT_EQ(state.phase(), Phase::idle);
    // The run is made from an empty environment and not begun: holding a task is enough to make
    // the phase running.
    state.task = ExportRun::exporting({});
    EXPECT_EQ(state.phase(), Phase::running);
    // The report outranks a task that is still held, and it need not have any entries to do so.
    state.report = std::make_shared<const ExportReport>(reportOf({}));
    EXPECT_EQ(state.phase(), Phase::finished);
    state.task.reset();
    EXPECT_EQ(state.phase(), Phase::finished);

    // Idle and running share one title; only the finished sheet changes it.
    EXPECT_EQ(title(Phase::idle), "Export");
    EXPECT_EQ(title(Phase::running), "Export");
    EXPECT_EQ(title(Phase::finished), "Export finished");
}

// Without a folder the row shows a placeholder and leaves its second text empty; with one, both
// texts are the path. Whether a folder may be chosen depends on the phase: allowed in idle and
// finished, locked in running.
TEST(ExportSheetPresentation, FolderRowShowsThePathOrNoneAndLocksChoosingWhileRunning)
{
    EXPECT_EQ(folderRow(std::nullopt, Phase::idle), (FolderRow{"None chosen", "", true}));
    EXPECT_EQ(folderRow(fs::path("/home/ana/Exports"), Phase::running),
              (FolderRow{"/home/ana/Exports", "/home/ana/Exports", false}));
    EXPECT_TRUE(folderRow(fs::path("/home/ana/Exports"), Phase::finished).canChoose);
}

// Checks that at most one notice comes out however many conditions hold together. Outside a run
// the order is refusal, then a missing folder, then the state of the default folder. While a run
// lasts, a refusal still comes first, but the plain missing notice gives way to what the run
// itself found.
TEST(ExportSheetPresentation, OneFolderNoticeInOrderOfPrecedence)
{
    const fs::path chosen = "/home/ana/Exports";
    const fs::path other = "/home/ana/Elsewhere";
    const std::string refusal = "Veltrane cannot export to this folder yet.";
    // The same text goes into the unavailable state and into the expected notice, so the notice
    // must pass the state's own message through unchanged.
    const std::string gone = std::string(defaultFolderGoneMessage);
    const FolderNotice refused{refusal, exportSheetSymbol::refusedVolume, colourName::warning};
    const FolderNotice unavailable{gone, exportSheetSymbol::unavailableDefault, colourName::warning};
    const FolderNotice missing{"The export folder no longer exists. Choose another folder.",
                               exportSheetSymbol::missingFolder, colourName::warning};
    const FolderNotice moved{"The default folder has moved since it was chosen (it was at /home/ana/Old). "
                             "Outputs go to the folder shown above.",
                             exportSheetSymbol::movedDefault, colourName::textSecondary};
    // The default now lies at the chosen path and was earlier at /home/ana/Old. The moved notice
    // is due only when the export folder equals that present place: it appears for chosen, but not
    // for other or for no folder.
    const DefaultFolderState movedDefault = DefaultFolderState::available(chosen, "/home/ana/Old");

    // While a run lasts, what the run found of its folder.
    const RunFolder movedAway{RunFolder::Fate::moved, "/home/ana/Renamed exports"};
    // A folder that is gone has no new place, so the path stays empty and the expected notice
    // names none.
    const RunFolder deleted{RunFolder::Fate::gone, {}};
    const FolderNotice movedDuringRun{
        "The export folder was moved during the export; the files go to its new place: /home/ana/Renamed exports",
        exportSheetSymbol::movedDefault, colourName::textSecondary};
    const FolderNotice deletedDuringRun{"The export folder was deleted or replaced during the export.",
                                        exportSheetSymbol::missingFolder, colourName::warning};

    // One call of folderNotice with its expected answer. The last three members have defaults that
    // mean a present folder, no run and no finding, so the rows about the default folder can leave
    // them off. Members are filled by position, so a new one belongs at the end.
    struct Case {
        const char* name;
        std::optional<std::string> refusal;
        std::optional<fs::path> folder;
        DefaultFolderState defaultFolder;
        std::optional<FolderNotice> notice;
        bool missingNow = false;
        Phase phase = Phase::idle;
        std::optional<RunFolder> runFolder = std::nullopt;
    };
    // The rows about a run differ in single inputs. With movedAway and the folder missing, running
    // gives the moved notice; the same finding with the folder present gives none, and after the
    // run has finished it gives the plain missing notice. A folder missing with no finding from
    // the run yet shows nothing.
    const Case cases[] = {
        {"refusal over an unavailable default", refusal, std::nullopt, DefaultFolderState::unavailable(gone), refused},
        {"refusal over a moved default", refusal, chosen, movedDefault, refused},
        {"refusal over a folder gone", refusal, chosen, DefaultFolderState::notSet(), refused, true},
        {"folder gone over a moved default", std::nullopt, chosen, movedDefault, missing, true},
        {"folder gone", std::nullopt, other, DefaultFolderState::notSet(), missing, true},
        {"unavailable default without a folder", std::nullopt, std::nullopt, DefaultFolderState::unavailable(gone),
         unavailable},
        {"unavailable default once a folder is chosen", std::nullopt, other, DefaultFolderState::unavailable(gone),
         std::nullopt},
        {"moved default while it is the export folder", std::nullopt, chosen, movedDefault, moved},
        {"moved default after another folder was chosen", std::nullopt, other, movedDefault, std::nullopt},
        {"moved default without a folder", std::nullopt, std::nullopt, movedDefault, std::nullopt},
        {"default in place", std::nullopt, chosen, DefaultFolderState::available(chosen), std::nullopt},
        {"no default", std::nullopt, std::nullopt, DefaultFolderState::notSet(), std::nullopt},
        // A run follows its folder: said moved with where the files go, or
        // deleted, and never asked to choose another while it lasts.
        {"moved while a run lasts", std::nullopt, chosen, DefaultFolderState::notSet(), movedDuringRun, true,
         Phase::running, movedAway},
        {"moved default folder moved again while a run lasts", std::nullopt, chosen, movedDefault, movedDuringRun,
         true, Phase::running, movedAway},
        {"deleted while a run lasts", std::nullopt, chosen, DefaultFolderState::notSet(), deletedDuringRun, true,
         Phase::running, deleted},
        {"missing before the run has looked", std::nullopt, chosen, DefaultFolderState::notSet(), std::nullopt, true,
         Phase::running},
        {"refusal over a folder moved while a run lasts", refusal, chosen, DefaultFolderState::notSet(), refused, true,
         Phase::running, movedAway},
        {"back in place while a run lasts", std::nullopt, chosen, DefaultFolderState::notSet(), std::nullopt, false,
         Phase::running, movedAway},
        {"gone once the run has ended", std::nullopt, chosen, DefaultFolderState::notSet(), missing, true,
         Phase::finished, movedAway},
    };
    // The row's name is added to the failure message, as the loop would otherwise not say which
    // combination broke.
    for (const Case& c : cases)
        EXPECT_EQ(folderNotice(c.refusal, c.folder, c.defaultFolder, c.missingNow, c.phase, c.runFolder), c.notice)
            << c.name;
}

// The button's tooltip gives the first obstacle: no folder, then a folder that is gone, then the
// availability's own reason. Only when none applies is the button enabled. The count in the title
// follows the exportable number in either case, so it reads "Export 4" even while disabled.
TEST(ExportSheetPresentation, ExportButtonNeedsAFolderBeforeAnyAvailabilityReason)
{
    const fs::path folder = "/home/ana/Exports";
    // Used both with and without a usable folder, to show that its reason gives way to the
    // folder's and appears only once the folder is in order.
    const ExportAvailability running = ExportAvailability::unavailable("An export is running.");
    struct Case {
        const char* name;
        std::optional<fs::path> folder;
        ExportAvailability availability;
        std::int64_t exportable;
        ExportButton button;
        bool missingNow = false;
    };
    // The two rows with the folder gone expect the same text whether or not a run is going on,
    // which pins the order of the checks. In the row with nothing planned, the title says "Export
    // 0" and the reason comes from the availability unchanged.
    const Case cases[] = {
        {"no folder, available", std::nullopt, ExportAvailability::available(), 4,
         {"Export 4", false, "Choose a folder first."}},
        {"no folder, unavailable", std::nullopt, running, 4, {"Export 4", false, "Choose a folder first."}},
        {"folder, unavailable", folder, running, 4, {"Export 4", false, "An export is running."}},
        {"nothing exportable", folder, ExportAvailability::unavailable("No outputs are planned. Add a destination."),
         0, {"Export 0", false, "No outputs are planned. Add a destination."}},
        {"folder, available", folder, ExportAvailability::available(), 12,
         {"Export 12", true, "Export the planned outputs"}},
        {"folder gone, available", folder, ExportAvailability::available(), 12,
         {"Export 12", false, "The export folder no longer exists. Choose another folder."}, true},
        {"folder gone, unavailable", folder, running, 12,
         {"Export 12", false, "The export folder no longer exists. Choose another folder."}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exportButton(c.folder, c.availability, c.exportable, c.missingNow), c.button) << c.name;
}

// The bar counts in stage steps: outputs done times stepsPerOutput, plus the stage value of each
// file still converting, out of the total times stepsPerOutput. The rows fix when the bar is busy,
// which total is used, how files are named and when steps are given up.
TEST(ExportSheetPresentation, ProgressFromTheRunsStartThroughEachOutputsStages)
{
    using Stage = ConversionStage;
    constexpr std::int64_t steps = stepsPerOutput;
    // An empty stage stands for a conversion that has started but told nothing yet; it adds no
    // steps but its file is still named.
    const auto file = [](std::string name, std::optional<Stage> stage) {
        return ExportRun::Converting{std::move(name), stage};
    };
    struct Case {
        std::string what;
        RunActivity activity;
        ProgressView expected;
    };
    using Wait = MemoryBudget::Wait;
    // Both waits travel inside the progress. The expected sentence follows from the reason: one
    // blames the system's pressure, the other the remaining outputs.
    const Wait pressureWait{Wait::Reason::pressure, MemoryPressureLevel::critical, 1};
    const Wait outputsWait{Wait::Reason::otherOutputs, MemoryPressureLevel::normal, 3};
    // With 3 of 20 done, a.jpg publishing and c.jpg inspecting, the value is 3 * steps plus
    // publishing: inspecting, the first stage, adds nothing. The two a.jpg entries are named once,
    // leaving a, c and d, of which two are written out and the third becomes "1 more". A file at
    // the finished stage counts a full output's steps and loses its name. At 4,000,000,000 outputs
    // the bar drops steps and shows 5 of the raw total.
    const std::vector<Case> cases{
        {"pressed, nothing started: busy, with the count to come",
         {std::nullopt, 20, {}},
         {0, 20 * steps, true, "Exporting 0 of 20", "", {}}},
        {"a conversion started that tells no stage: still busy, its file named",
         {std::nullopt, 20, {file("IMG_0042.jpg", std::nullopt)}},
         {0, 20 * steps, true, "Exporting 0 of 20", "Converting IMG_0042.jpg", {"IMG_0042.jpg"}}},
        {"the first stages reported: the bar moves within the outputs",
         {std::nullopt, 20, {file("a.jpg", Stage::encoding), file("b.jpg", Stage::decoding)}},
         {static_cast<std::int64_t>(Stage::encoding) + static_cast<std::int64_t>(Stage::decoding), 20 * steps, false,
          "Exporting 0 of 20", "Converting a.jpg and b.jpg", {"a.jpg", "b.jpg"}}},
        {"outputs done count whole; one source's two outputs name it once",
         {ExportProgress{"o3", OutputState::exported, 3, 20},
          20,
          {file("a.jpg", Stage::publishing), file("a.jpg", std::nullopt), file("c.jpg", Stage::inspecting),
           file("d.jpg", std::nullopt)}},
         {3 * steps + static_cast<std::int64_t>(Stage::publishing), 20 * steps, false, "Exporting 3 of 20",
          "Converting a.jpg, c.jpg and 1 more", {"a.jpg", "c.jpg", "d.jpg"}}},
        {"the job's own total wins over the count expected",
         {ExportProgress{"o1", OutputState::failed, 1, 18}, 20, {}},
         {steps, 18 * steps, false, "Exporting 1 of 18", "", {}}},
        {"an empty run: a bar of one output, the raw numbers",
         {ExportProgress{"", OutputState::exported, 0, 0}, std::nullopt, {}},
         {0, steps, false, "Exporting 0 of 0", "", {}}},
        {"not yet begun: no count to show", {std::nullopt, std::nullopt, {}}, {0, steps, true, "Exporting…", "", {}}},
        {"a file ended, not yet counted done: all its steps, no longer named",
         {ExportProgress{"o1", OutputState::exported, 1, 20},
          20,
          {file("a.jpg", Stage::finished), file("b.jpg", Stage::verifying)}},
         {2 * steps + static_cast<std::int64_t>(Stage::verifying), 20 * steps, false, "Exporting 1 of 20",
          "Converting b.jpg", {"b.jpg"}}},
        {"too many outputs for steps: counted whole",
         {ExportProgress{"o", OutputState::exported, 5, 4'000'000'000}, std::nullopt, {file("a.jpg", Stage::verifying)}},
         {5, 4'000'000'000, false, "Exporting 5 of 4000000000", "Converting a.jpg", {"a.jpg"}}},
        {"held at memory admission by the pressure, before any output is done",
         {ExportProgress{"", OutputState::processing, 0, 1, pressureWait},
          1,
          {file("a.jpg", Stage::validating)}},
         {static_cast<std::int64_t>(Stage::validating), steps, false, "Exporting 0 of 1", "Converting a.jpg",
          {"a.jpg"}, "Waiting for memory: the system is under memory pressure."}},
        {"held back by the other outputs' memory",
         {ExportProgress{"o2", OutputState::exported, 2, 20, outputsWait}, 20, {}},
         {2 * steps, 20 * steps, false, "Exporting 2 of 20", "", {},
          "Waiting for memory: other outputs are using it."}},
    };
    // The whole view is compared at once, so a change to its texts, names, busy flag or numbers
    // fails the row that covers it.
    for (const Case& c : cases)
        EXPECT_EQ(progressView(c.activity), c.expected) << c.what;
}

// Six outputs through two workers, each conversion telling every stage: the
// bar, read as the sheet reads it at every change the run tells, never moves
// back. An output's stage steps stay counted until the progress that counts
// the output whole arrives with them.
TEST(ExportSheetPresentation, TheBarNeverMovesBackOverARunOfSeveralOutputsWithTwoWorkers)
{
    // Only the export folder is a real directory. The source paths are made up, and the conversion
    // set below neither opens them nor writes a file.
    const veltrane::testing::TemporaryDirectory folder;
    PlanInputs inputs;
    ExportJob::SourcePaths paths;
    // Six distinct sources are meant to give six planned outputs; the check for six exported
    // further down fails if the plan makes another number.
    for (int index = 1; index <= 6; ++index) {
        inputs.sources.push_back(SourceFacts("s" + std::to_string(index), index,
                                             "/photos/p" + std::to_string(index) + ".jpg", "p" + std::to_string(index),
                                             std::string(64, 'a'), ImageFormat::jpeg, PixelSize{400, 300}, false, 1,
                                             false, std::nullopt));
        // The path is stored under the same id as the plan's source, since the plan and the paths
        // are handed to the run separately.
        paths.emplace(inputs.sources.back().id, inputs.sources.back().path);
    }
    inputs.encoders =
        std::make_shared<const std::vector<EncoderDescriptor>>(applicationCodecs::registry().descriptors());
    // The test drives this queue itself through runUntil. The observer below appends to a plain
    // vector without a lock, so it depends on the run telling its changes through this queue and
    // not straight from a worker.
    const auto queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    ExportRun::Environment environment;
    environment.mainQueue = queue;
    // Two conversions at a time are what make the test worth having: one output can be counted
    // whole while the other is still between stages, which is where a sum of both could drop.
    environment.concurrency = ProcessingConcurrency::limit(2);
    // The sweep is replaced by one that does nothing and reports 0, which keeps its work out of
    // the test.
    environment.prepareJob = [](ExportJob& job) {
        job.setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{0}; });
    };
    // Stands in for the real conversion. It tells the stages in ascending order, from 0 up to
    // conversionStageCount - 1, and then returns an exported result, so a backward step seen by
    // the observer cannot come from the stages themselves.
    environment.conversion = [](const ConversionService&, const ConversionRequest&, MemoryBudgeting*,
                                const ConversionService::ProgressObserver& progress) {
        for (std::size_t stage = 0; stage < conversionStageCount; ++stage) {
            progress({static_cast<ConversionStage>(stage), OutputState::processing});
            // The short pause gives the two workers time to overlap and spreads the stage reports
            // out, so the observer sees values between the whole outputs.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The result is led through its states one after another, ending in exported, instead of
        // being given the last one directly.
        ConversionResult result;
        result.enter(OutputState::ready);
        result.enter(OutputState::processing);
        result.enter(OutputState::verified);
        result.enter(OutputState::exported);
        return result;
    };
    // The order matters: the run is created, then observed, then begun, so the observer is in
    // place before the first change.
    const std::shared_ptr<ExportRun> run = ExportRun::exporting(environment);
    std::vector<std::int64_t> values;
    // The view is made from the run's present activity inside the callback, as the sheet would do
    // it, and not from stored numbers. Busy views are left out because they show no position on
    // the bar. The subscription is a named local and so lives until the test ends.
    const Subscription following = run->observe([&] {
        const ProgressView view = progressView(RunActivity::of(*run));
        if (!view.busy)
            values.push_back(view.value);
    });
    // The paths are moved into the run here and must not be read afterwards.
    run->begin({std::make_shared<const ExportPlan>(inputs.make()), std::move(paths), folder.path(),
                std::make_shared<const ExportConfiguration>(defaultConfiguration(ProductionRecipe::Workflow::optimise)),
                std::nullopt, applicationCodecs::registry(), std::make_shared<SubjectMaskStore>()});
    // These checks stop the test at once, because the following lines read through the report and
    // would have nothing to read if the run had not finished.
    ASSERT_TRUE(queue->runUntil([&] { return run->stage() == ExportRun::Stage::finished; }));
    ASSERT_TRUE(run->report());
    ASSERT_EQ(run->report()->totals.exported, 6);
    // Asks for at least two values for each of the six outputs. Without it, the comparison below
    // would pass on an empty list, and values.back() needs at least one element.
    ASSERT_GE(values.size(), 12u) << "the run told its stages as they came";
    // Equal neighbours are allowed, since a change may be told that does not move the bar; only a
    // smaller value fails.
    for (std::size_t index = 1; index < values.size(); ++index)
        EXPECT_GE(values[index], values[index - 1]) << "step " << index;
    // The bar must also end full: six outputs at all their steps, with nothing left over from
    // stages counted twice.
    EXPECT_EQ(values.back(), 6 * stepsPerOutput);
}

// The report matters only in the finished phase; idle and running are given none. The last
// argument decides whether showing the files is offered: the cancelled case passes false and loses
// that button, although one output was exported. The vectors are compared in order, so the placing
// of the buttons is tested too.
TEST(ExportSheetPresentation, ButtonsOfEachPhase)
{
    using B = SheetButton;
    const ExportReport clean = reportOf({entryIn(OutputState::exported, 1)});
    // A cancelled output is not a failed one, so no retry is offered for it.
    const ExportReport cancelledOnly = reportOf({entryIn(OutputState::exported, 1), entryIn(OutputState::cancelled, 2)});
    // This failure carries no result, and so no error to judge by; it still counts as one that may
    // be retried.
    const ExportReport oneFailed = reportOf({entryIn(OutputState::failed, 1)});
    EXPECT_EQ(buttons(Phase::idle, nullptr, true), (std::vector<B>{B::cancel, B::exportOutputs}));
    EXPECT_EQ(buttons(Phase::running, nullptr, true), (std::vector<B>{B::cancelRun}));
    EXPECT_EQ(buttons(Phase::finished, &clean, true), (std::vector<B>{B::showInFileManager, B::done}));
    EXPECT_EQ(buttons(Phase::finished, &cancelledOnly, false), (std::vector<B>{B::done}));
    EXPECT_EQ(buttons(Phase::finished, &oneFailed, true),
              (std::vector<B>{B::retryFailed, B::showInFileManager, B::done}));
    // A failure the same file meets again is not offered for a retry; beside one that may pass, that one is.
    ExportReportEntry refused = entryIn(OutputState::failed, 3);
    ConversionResult refusal;
    refusal.state = OutputState::failed;
    // Unlike the resourceLimitExceeded error that entryIn makes, this one would come up again with
    // the same file, so alone it brings no retry button.
    refusal.error = EngineError(EngineError::Category::unsupportedFormat,
                                "Veltrane could not rewrite this file's metadata without re-encoding.",
                                {{"issue", "metadataOnly"}});
    refused.result = refusal;
    const ExportReport onlyRefused = reportOf({entryIn(OutputState::exported, 1), refused});
    EXPECT_EQ(buttons(Phase::finished, &onlyRefused, true), (std::vector<B>{B::showInFileManager, B::done}));
    // One failure that may pass is enough to bring the retry button back, even with the refused
    // entry first in the list.
    const ExportReport alsoTransient = reportOf({refused, entryIn(OutputState::failed, 2, "Not enough memory.")});
    EXPECT_EQ(buttons(Phase::finished, &alsoTransient, true),
              (std::vector<B>{B::retryFailed, B::showInFileManager, B::done}));
    // A folder gone during the run: nothing to retry into, nothing to show.
    ExportReport folderGone = oneFailed;
    // The entry is the same retryable failure as before and the last argument is still true, so
    // the flag alone takes both buttons away.
    folderGone.folderGone = true;
    EXPECT_EQ(buttons(Phase::finished, &folderGone, true), (std::vector<B>{B::done}));
    EXPECT_EQ(buttonTitle(B::cancelRun), "Cancel");
    EXPECT_EQ(buttonTitle(B::showInFileManager), "Show in File Manager");
}

// The short sentence holds as long as failed and cancelled are both 0. Two blocked and one skipped
// beside three exported do not change it, while a single cancelled output does, and then the zero
// for failed is written out too.
TEST(ResultSummaryContent, SentenceSwitchesOnlyOnFailedOrCancelled)
{
    struct Case {
        ExportReport::Totals totals;
        std::string sentence;
    };
    const Case cases[] = {
        {totalsOf(10, 0, 0), "10 output(s) exported and verified."},
        {totalsOf(0, 0, 0), "0 output(s) exported and verified."},
        {totalsOf(3, 0, 0, 2, 1), "3 output(s) exported and verified."},
        {totalsOf(8, 2, 1), "8 exported, 2 failed, 1 cancelled."},
        {totalsOf(4, 0, 2), "4 exported, 0 failed, 2 cancelled."},
        {totalsOf(0, 1, 0), "0 exported, 1 failed, 0 cancelled."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultSummaryContent::sentenceOf(c.totals), c.sentence);
}

// The Cancelled row is left out at 0, while Failed stays even at 0. Two blocked and three skipped
// make one row of 5. Sizes use decimal units: 4,200,000 bytes read as 4.2 MB.
TEST(ResultSummaryContent, RowsShowCancelledFromOneAndSumBlockedWithSkipped)
{
    using Rows = std::vector<ResultSummaryContent::Row>;
    EXPECT_EQ(ResultSummaryContent::rowsOf(totalsOf(5, 0, 0, 2, 3, 0)),
              (Rows{{"Exported", "5"}, {"Failed", "0"}, {"Blocked or skipped", "5"}, {"Written", "0 bytes"}}));
    EXPECT_EQ(ResultSummaryContent::rowsOf(totalsOf(4, 0, 1, 0, 0, 4'200'000)),
              (Rows{{"Exported", "4"},
                    {"Failed", "0"},
                    {"Cancelled", "1"},
                    {"Blocked or skipped", "0"},
                    {"Written", "4.2 MB"}}));
}

// A run that stood still at memory admission for a second or more says how
// long, and what held it back most of that time; a shorter wait is not shown.
TEST(ResultSummaryContent, AWaitForMemoryOfASecondOrMoreIsShownWithItsReason)
{
    using Row = ResultSummaryContent::Row;
    // The pressure seconds are a part of the whole wait, not an addition to it; the rest of the
    // wait belongs to the other outputs.
    struct Case {
        double seconds;
        double pressureSeconds;
        std::optional<Row> row;
    };
    // A wait of 0.4 s gives no row and exactly 1 s gives one. Seconds are rounded before being
    // split: 63.6 becomes 64, so 1 min 4 s. The larger share names the reason: 62 of 63.6 s is
    // pressure, but 20 of 150 s leaves 130 s to the other outputs.
    const Case cases[] = {
        {0.0, 0.0, std::nullopt},
        {0.4, 0.4, std::nullopt},
        {1.0, 0.0, Row{"Waited for memory", "1 s, other outputs using it"}},
        {63.6, 62.0, Row{"Waited for memory", "1 min 4 s, the system under memory pressure"}},
        {150.0, 20.0, Row{"Waited for memory", "2 min 30 s, other outputs using it"}},
    };
    for (const Case& c : cases) {
        MemoryBudget::Statistics memory;
        memory.waitSeconds = c.seconds;
        memory.pressureWaitSeconds = c.pressureSeconds;
        EXPECT_EQ(ResultSummaryContent::memoryWaitRow(memory), c.row) << c.seconds;
    }
    // Checks the same row through the whole summary, where it has to come last, after the counts
    // and sizes.
    ExportReport report;
    report.totals = totalsOf(1, 0, 0, 0, 0, 1000);
    report.memory = MemoryBudget::Statistics{};
    // Both fields get the same value, so the entire wait counts as pressure; 62 s reads as 1 min 2
    // s.
    report.memory->waitSeconds = report.memory->pressureWaitSeconds = 62.0;
    const ResultSummaryContent content = ResultSummaryContent::of(report);
    // Stops here if there are no rows, as back() on an empty vector is undefined.
    ASSERT_FALSE(content.rows.empty());
    EXPECT_EQ(content.rows.back(), (Row{"Waited for memory", "1 min 2 s, the system under memory pressure"}));
}

// An Optimise run's account: how many outputs were already optimised (their
// sources retained), and the bytes before and after with what that saved; a run
// whose outputs grew says by how much. Without the sources' sizes only what was
// written is shown.
TEST(ResultSummaryContent, RowsCountTheAlreadyOptimisedAndShowTheBytesBeforeAndAfter)
{
    using Rows = std::vector<ResultSummaryContent::Row>;
    // The two already optimised are among the six exported, so the rows do not add up to eight.
    // Sources of 5.6 MB less 4.2 MB written leave 1.4 MB, a quarter of the sources.
    ExportReport::Totals optimised = totalsOf(6, 0, 0, 0, 0, 4'200'000);
    optimised.alreadyOptimised = 2;
    optimised.sourceBytes = 5'600'000;
    EXPECT_EQ(ResultSummaryContent::rowsOf(optimised), (Rows{{"Exported", "6"},
                                                               {"Already optimised", "2"},
                                                               {"Failed", "0"},
                                                               {"Blocked or skipped", "0"},
                                                               {"Sources", "5.6 MB"},
                                                               {"Written", "4.2 MB"},
                                                               {"Saved", "1.4 MB (25%)"}}));
    struct Case {
        std::int64_t before;
        std::int64_t after;
        ResultSummaryContent::Row row;
    };
    // The percentage is taken of the size before. Saving 1,000 of 10,000,000 bytes is 0.01%, shown
    // as less than 1% so that it does not read as nothing. Growing from 3,000 to 4,500 is 1,500
    // bytes, rounded to 2 KB, and changes the label instead of showing a minus sign. Going from
    // 2,000,000 to 1 rounds to 100%.
    const Case cases[] = {
        {1'000, 1'000, {"Saved", "0 bytes (0%)"}},
        {10'000'000, 9'999'000, {"Saved", "1 KB (less than 1%)"}},
        {3'000, 4'500, {"Larger by", "2 KB (50%)"}},
        {2'000'000, 1, {"Saved", "2 MB (100%)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultSummaryContent::savedRow(c.before, c.after), c.row) << c.before << " " << c.after;
}

// Outputs that ended already optimised with nothing written: the sentence
// never counts them among the exported and says nothing was written for them;
// the rows count them, show their sources left unchanged, and the saving counts
// each as itself before and after.
TEST(ResultSummaryContent, OutputsLeftUnwrittenAreCountedAsAlreadyOptimisedAndSaveNothing)
{
    using Rows = std::vector<ResultSummaryContent::Row>;
    // Of the two already optimised, one was written and is among the exported, the other was left
    // unwritten. The sentence names only the unwritten one, while the row counts both. The saving
    // is 5 MB less the 3 MB written and the 1 MB left unchanged: 1 MB, or 20%.
    ExportReport::Totals totals = totalsOf(2, 0, 0, 0, 0, 3'000'000);
    totals.alreadyOptimised = 2;
    totals.unwritten = 1;
    totals.unwrittenBytes = 1'000'000;
    totals.sourceBytes = 5'000'000;
    EXPECT_EQ(ResultSummaryContent::sentenceOf(totals),
              "2 output(s) exported and verified; 1 already optimised, nothing written.");
    EXPECT_EQ(ResultSummaryContent::rowsOf(totals), (Rows{{"Exported", "2"},
                                                          {"Already optimised", "2"},
                                                          {"Failed", "0"},
                                                          {"Blocked or skipped", "0"},
                                                          {"Sources", "5 MB"},
                                                          {"Written", "3 MB"},
                                                          {"Left unchanged", "1 MB"},
                                                          {"Saved", "1 MB (20%)"}}));

    // With nothing written at all, the 12,000 unwritten bytes still stand on both sides, so the
    // saving is 0. Left out of the size after, they would appear as a saving of the whole 12,000.
    ExportReport::Totals none = totalsOf(0, 1, 0);
    none.alreadyOptimised = 3;
    none.unwritten = 3;
    none.unwrittenBytes = 12'000;
    none.sourceBytes = 12'000;
    EXPECT_EQ(ResultSummaryContent::sentenceOf(none), "0 exported, 1 failed, 0 cancelled; 3 already optimised, "
                                                      "nothing written.");
    EXPECT_EQ(ResultSummaryContent::rowsOf(none).back(), (ResultSummaryContent::Row{"Saved", "0 bytes (0%)"}));
}

// The list is cut at twenty lines, but the counts are not: with 25 failures the row and the
// sentence still say 25.
TEST(ResultSummaryContent, FailureLinesListTheFirstTwentyFailedInReportOrder)
{
    // These two come first in the report to show that they are passed over: the first line must be
    // o1, so neither an exported nor a blocked output gives a failure line.
    std::vector<ExportReportEntry> entries{entryIn(OutputState::exported, 0), entryIn(OutputState::blocked, 100)};
    for (int index = 1; index <= 25; ++index)
        entries.push_back(entryIn(OutputState::failed, index, "The encoder ran out of memory."));
    const ResultSummaryContent content = ResultSummaryContent::of(reportOf(entries));
    // Stops the test on a wrong size, since front() and back() below need a filled list.
    ASSERT_EQ(content.failures.size(), 20u);
    EXPECT_EQ(content.failures.front(),
              (ResultSummaryContent::FailureLine{"o1", "web/photo1.jpg: The encoder ran out of memory."}));
    EXPECT_EQ(content.failures.back().outputID, "o20");
    // Failed is the second row here because nothing was already optimised or cancelled; a count in
    // the former would put its row in between.
    EXPECT_EQ(content.rows[1], (ResultSummaryContent::Row{"Failed", "25"}));
    EXPECT_EQ(content.sentence, "1 exported, 25 failed, 0 cancelled.");

    // Without a result, or with one that says nothing, the line says "Failed".
    ExportReportEntry silent = entryIn(OutputState::failed, 7);
    // A result that exists but holds no error must read the same as entry 6, which has no result.
    silent.result = ConversionResult();
    const ExportReport unexplained = reportOf({entryIn(OutputState::failed, 6), silent});
    EXPECT_EQ(ResultSummaryContent::failureLines(unexplained, 20),
              (std::vector<ResultSummaryContent::FailureLine>{{"o6", "web/photo6.jpg: Failed"},
                                                              {"o7", "web/photo7.jpg: Failed"}}));
}

// The finished sheet's sentence says where the files went when the export
// folder moved, and why the rest were not written when it went.
TEST(ResultSummaryContent, TheSentenceSaysWhatBecameOfTheExportFolder)
{
    // The move is set on the report by hand; both outputs stay exported, so the usual sentence
    // comes first and the new place is added after it.
    ExportReport moved = reportOf({entryIn(OutputState::exported, 1), entryIn(OutputState::exported, 2)});
    moved.folderMovedTo = "/home/someone/Pictures/Exports (old)";
    EXPECT_EQ(ResultSummaryContent::of(moved).sentence,
              "2 output(s) exported and verified. The export folder was moved during the export; the files are in "
              "its new place: /home/someone/Pictures/Exports (old)");
    // Without a new place the sentence ends after its counts. This is the counterpart that shows
    // the addition depends on the field.
    EXPECT_EQ(ResultSummaryContent::of(reportOf({entryIn(OutputState::exported, 1)})).sentence,
              "1 output(s) exported and verified.");
}

// The export folder deleted during a run of 25 outputs: one failed before it
// went for a reason of its own, one was exported, and the 23 left unwritten
// are said once, with their count, ahead of the one other failure; the
// sentence keeps its counts and says nothing more.
TEST(ResultSummaryContent, AFolderGoneIsSaidOnceWithTheCountItLeftUnwritten)
{
    // The text comes from the publisher's own constant, so the failures here carry the same
    // message as the publisher defines and not a copy that could drift from it.
    const std::string goneMessage(OutputPublisher::exportFolderGoneMessage);
    std::vector<ExportReportEntry> entries{entryIn(OutputState::exported, 0),
                                           entryIn(OutputState::failed, 1, "The disk is full.")};
    // Indexes 2 to 24 make 23 entries, the number set as folderGoneFailures below. The two must be
    // kept in step when the loop changes.
    for (int index = 2; index <= 24; ++index)
        entries.push_back(entryIn(OutputState::failed, index, goneMessage));
    ExportReport gone = reportOf(entries);
    gone.folderGone = true;
    gone.folderGoneFailures = 23;
    const ResultSummaryContent content = ResultSummaryContent::of(gone);
    EXPECT_EQ(content.sentence, "1 exported, 24 failed, 0 cancelled.");
    // The line about the folder belongs to no single output, so its id is empty. None of the 23
    // gets a line of its own, and the full disk, an unrelated cause, keeps its line after it.
    EXPECT_EQ(content.failures,
              (std::vector<ResultSummaryContent::FailureLine>{
                  {"", "The export folder was deleted or replaced during the export; 23 outputs were not written."},
                  {"o1", "web/photo1.jpg: The disk is full."}}));
    // Gathering the lines does not lower the count: the 23 and the one other failure still make
    // 24.
    EXPECT_EQ(content.rows[1], (ResultSummaryContent::Row{"Failed", "24"}));

    struct Case {
        std::int64_t notWritten;
        std::string line;
    };
    // One output takes the singular, and at 0 the part about unwritten outputs is dropped
    // altogether instead of saying that 0 were not written.
    const Case cases[] = {
        {1, "The export folder was deleted or replaced during the export; 1 output was not written."},
        {0, "The export folder was deleted or replaced during the export."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultSummaryContent::folderGoneLine(c.notWritten), c.line);
}
