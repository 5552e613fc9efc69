/*
 * Works out the texts, button states and bar amounts of the export sheet, and the summary of a
 * finished report, as plain values computed from the arguments. The phase picks the title, the
 * buttons and how a missing folder is told. During a run a RunActivity feeds progressView, which
 * in turn calls convertingText and memoryWaitText. Once a report exists, ResultSummaryContent::of
 * puts the sentence, rows and failure lines together from its helpers. Nothing is kept between
 * calls, so a caller asks again whenever its inputs change.
 */
#include "VeltraneDirect/presentation/ExportSheetPresentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/presentation/ByteCountText.h"
#include "VeltraneDirect/presentation/ShownFileName.h"

namespace veltrane::direct {

namespace exportSheetPresentation {

// Gathers what progressView needs into one value, so the view can also be worked out from a
// hand-built activity without a run.
RunActivity RunActivity::of(const ExportRun& run)
{
    return RunActivity{run.progress(), run.expected(), run.converting()};
}

std::string_view title(Phase phase)
{
    return phase == Phase::finished ? exportSheetText::finishedTitle : exportSheetText::title;
}

FolderRow folderRow(const std::optional<std::filesystem::path>& exportFolder, Phase phase)
{
    FolderRow row;
    row.canChoose = phase != Phase::running;
    // Without a folder the tooltip stays empty, since there is no path to spell out.
    if (!exportFolder) {
        row.path = std::string(exportSheetText::noFolder);
        return row;
    }
    row.path = exportFolder->string();
    row.tooltip = row.path;
    return row;
}

std::optional<FolderNotice> folderNotice(const std::optional<std::string>& refusal,
                                         const std::optional<std::filesystem::path>& exportFolder,
                                         const DefaultFolderState& defaultFolder, bool folderMissing, Phase phase,
                                         const std::optional<RunFolder>& runFolder)
{
    // Each check returns at once, so a refusal hides every later notice, even during a run.
    if (refusal)
        return FolderNotice{*refusal, exportSheetSymbol::refusedVolume, colourName::warning};
    // Must stand before the general missing-folder check below, whose text asks for another
    // folder, which folderRow does not let the user choose while running.
    if (exportFolder && folderMissing && phase == Phase::running) {
        // The run goes on where the folder went: it is no reason to stop it.
        if (!runFolder)
            return std::nullopt;
        if (runFolder->fate == RunFolder::Fate::moved)
            return FolderNotice{std::string(exportSheetText::movedDuringRunPrefix) + runFolder->movedTo.string(),
                                exportSheetSymbol::movedDefault, colourName::textSecondary};
        return FolderNotice{std::string(ResultSummaryContent::folderGonePrefix) + ".", exportSheetSymbol::missingFolder,
                            colourName::warning};
    }
    if (exportFolder && folderMissing)
        return FolderNotice{std::string(exportSheetText::folderMissing), exportSheetSymbol::missingFolder,
                            colourName::warning};
    // The pointer is null unless the state holds Unavailable. A chosen export folder silences this
    // notice, as the default is then not the one in use.
    if (const auto* unavailable = std::get_if<DefaultFolderState::Unavailable>(&defaultFolder.value);
        unavailable && !exportFolder)
        return FolderNotice{unavailable->message, exportSheetSymbol::unavailableDefault, colourName::warning};
    // The paths are compared as written, so another spelling of the same directory gives no
    // notice. movedFrom must be set too, as it supplies the old place in the text.
    if (const auto* available = std::get_if<DefaultFolderState::Available>(&defaultFolder.value);
        available && available->movedFrom && exportFolder && *exportFolder == available->url)
        return FolderNotice{std::string(exportSheetText::movedPrefix) + *available->movedFrom +
                                std::string(exportSheetText::movedSuffix),
                            exportSheetSymbol::movedDefault, colourName::textSecondary};
    return std::nullopt;
}

ExportButton exportButton(const std::optional<std::filesystem::path>& exportFolder,
                          const ExportAvailability& availability, std::int64_t exportable, bool folderMissing)
{
    ExportButton button;
    button.title = std::string(exportSheetText::title) + " " + std::to_string(exportable);
    // The tooltip chain below tests the same conditions in the same order, so a disabled button
    // names its first obstacle. The count is not among them: an exportable of 0 changes the title
    // to "Export 0" but does not itself disable the button.
    button.enabled = exportFolder.has_value() && !folderMissing && availability.isAvailable();
    if (!exportFolder)
        button.tooltip = std::string(exportSheetText::chooseFolderFirst);
    else if (folderMissing)
        button.tooltip = std::string(exportSheetText::folderMissing);
    else if (!availability.isAvailable())
        button.tooltip = availability.reason().value_or("");
    else
        button.tooltip = std::string(exportSheetText::exportTooltip);
    return button;
}

ProgressView progressView(const RunActivity& activity)
{
    ProgressView view;
    // The total in the progress replaces the expected count as soon as there is progress. Before
    // that, an expected 12 reads "Exporting 0 of 12".
    const std::optional<std::int64_t> total = activity.progress ? std::optional(activity.progress->total) : activity.expected;
    const std::int64_t completed = activity.progress ? activity.progress->completed : 0;
    const std::string exporting(exportSheetText::exporting);
    view.label = total ? exporting + " " + std::to_string(completed) + " of " + std::to_string(*total) : exporting + "…";

    // Each output's steps: its stage's place among the stages before the end;
    // one that has ended and is not yet counted done keeps all of them, so the
    // bar holds still until the count takes them over. Only files still under
    // way are named.
    std::int64_t within = 0;
    // Set by any reported stage, finished included, so the busy state can end before the first
    // progress arrives.
    bool staged = false;
    for (const ExportRun::Converting& file : activity.converting) {
        if (file.stage)
            staged = true;
        // An empty stage never equals finished, so a file without one passes this test, adds no
        // steps and is still named.
        if (file.stage == ConversionStage::finished) {
            within += stepsPerOutput;
            continue;
        }
        // The stage's numeric value serves as its step count, so reordering ConversionStage would
        // make the bar jump.
        if (file.stage)
            within += static_cast<std::int64_t>(*file.stage);
        // Names are compared as shown, so two sources with equal shown names are listed once,
        // though each adds its own steps.
        if (std::string shown = shownFileName::of(file.name);
            std::find(view.convertingNames.begin(), view.convertingNames.end(), shown) == view.convertingNames.end())
            view.convertingNames.push_back(std::move(shown));
    }
    // Progress with nothing completed yet is enough to leave the busy state.
    view.busy = !activity.progress && !staged;
    // At least one output is assumed, so an unknown or zero total does not give the bar an empty
    // range.
    const std::int64_t outputs = std::max<std::int64_t>(total.value_or(0), 1);
    // A run of more outputs than a bar can count in steps counts whole outputs.
    const bool stepped = outputs <= std::numeric_limits<std::int32_t>::max() / stepsPerOutput;
    // If an output had 4 steps, 3 outputs with 1 completed and one file at stage 2 would put the
    // bar at 1 * 4 + 2 = 6 of 12.
    const std::int64_t steps = stepped ? stepsPerOutput : 1;
    view.maximum = outputs * steps;
    // The clamp holds the bar at its maximum should a file be counted as completed while it is
    // still listed as converting; a negative count is taken as 0. When whole outputs are counted,
    // within is dropped because it is in another unit.
    view.value = std::clamp<std::int64_t>(std::max<std::int64_t>(completed, 0) * steps + (stepped ? within : 0), 0,
                                          view.maximum);
    view.converting = convertingText(view.convertingNames);
    if (activity.progress && activity.progress->memoryWait)
        view.memoryWait = memoryWaitText(*activity.progress->memoryWait);
    return view;
}

std::string_view memoryWaitText(const MemoryBudget::Wait& wait)
{
    // Any reason other than pressure is told as other outputs using the memory.
    return wait.reason == MemoryBudget::Wait::Reason::pressure ? exportSheetText::waitingForMemoryPressure
                                                               : exportSheetText::waitingForOtherOutputs;
}

// The closing count covers the names beyond the first two, so three files end in "and 1 more".
std::string convertingText(const std::vector<std::string>& names)
{
    if (names.empty())
        return {};
    std::string text = std::string(exportSheetText::converting) + " " + names[0];
    if (names.size() == 2)
        text += " and " + names[1];
    else if (names.size() > 2)
        text += ", " + names[1] + " and " + std::to_string(names.size() - 2) + " more";
    return text;
}

// The report may be null: then no retry is offered, and the file manager button depends on
// hasExportFolder alone. Done ends the finished row in every case.
std::vector<SheetButton> buttons(Phase phase, const ExportReport* report, bool hasExportFolder)
{
    switch (phase) {
    case Phase::idle:
        return {SheetButton::cancel, SheetButton::exportOutputs};
    case Phase::running:
        return {SheetButton::cancelRun};
    case Phase::finished:
        break;
    }
    // A folder gone takes every retry and every look into it with it.
    const bool folderGone = report && report->folderGone.value_or(false);
    std::vector<SheetButton> finished;
    // A failure the same file meets again is not offered.
    if (report && report->totals.failed >= 1 && report->retryableFailures() >= 1 && !folderGone)
        finished.push_back(SheetButton::retryFailed);
    if (hasExportFolder && !folderGone)
        finished.push_back(SheetButton::showInFileManager);
    finished.push_back(SheetButton::done);
    return finished;
}

// cancel and cancelRun share a title although they act differently, so callers must tell them
// apart by the enumerator and not by the text.
std::string_view buttonTitle(SheetButton button)
{
    switch (button) {
    case SheetButton::cancel:
    case SheetButton::cancelRun:
        return exportSheetText::cancel;
    case SheetButton::exportOutputs:
        return exportSheetText::title;
    case SheetButton::retryFailed:
        return exportSheetText::retryFailed;
    case SheetButton::showInFileManager:
        return exportSheetText::showInFileManager;
    case SheetButton::done:
        return exportSheetText::done;
    }
    // Serves a value outside the enumerators, so the function returns something on every path.
    return exportSheetText::done;
}

} // namespace exportSheetPresentation

// A lost folder and a moved one exclude each other here: the first adds a failure line, the second
// extends the sentence, which already has its full stop.
ResultSummaryContent ResultSummaryContent::of(const ExportReport& report)
{
    std::string sentence = sentenceOf(report.totals);
    std::vector<FailureLine> failures;
    if (report.folderGone.value_or(false)) {
        // The folder's loss is said once, with what it left unwritten, before what failed otherwise.
        failures.push_back({"", folderGoneLine(report.folderGoneFailures)});
    } else if (const std::optional<std::string> notice = report.folderNotice()) {
        // Where the files went when the export folder moved.
        sentence += " " + *notice;
    }
    // The folder line does not count towards listedFailures, so the list can reach 21 lines.
    for (FailureLine& line : failureLines(report, listedFailures))
        failures.push_back(std::move(line));
    std::vector<Row> rows = rowsOf(report.totals);
    if (report.memory)
        if (std::optional<Row> waited = memoryWaitRow(*report.memory))
            rows.push_back(std::move(*waited));
    return ResultSummaryContent{std::move(sentence), std::move(rows), std::move(failures)};
}

std::optional<ResultSummaryContent::Row> ResultSummaryContent::memoryWaitRow(const MemoryBudget::Statistics& memory)
{
    // The negated comparison also turns away a NaN wait, for which llround below would have no
    // meaningful result.
    if (!(memory.waitSeconds >= shownWaitSeconds))
        return std::nullopt;
    // Rounding before the split keeps the seconds below 60: 119.6 becomes 120 and reads "2 min 0
    // s", not "1 min 60 s".
    const auto seconds = static_cast<std::int64_t>(std::llround(memory.waitSeconds));
    std::string text = seconds < 60 ? std::to_string(seconds) + " s"
                                    : std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    // Half of the wait is enough: with 5 of 10 seconds under pressure, pressure is named as the
    // cause.
    const bool pressure = memory.pressureWaitSeconds * 2 >= memory.waitSeconds;
    text += pressure ? ", the system under memory pressure" : ", other outputs using it";
    return Row{"Waited for memory", std::move(text)};
}

// Zero or a negative count ends the line without a number.
std::string ResultSummaryContent::folderGoneLine(std::int64_t notWritten)
{
    std::string line(folderGonePrefix);
    if (notWritten == 1)
        return line + "; 1 output was not written.";
    if (notWritten > 1)
        return line + "; " + std::to_string(notWritten) + " outputs were not written.";
    return line + ".";
}

// With nothing failed or cancelled the short form is used: 5 exported and 2 unwritten give "5
// output(s) exported and verified; 2 already optimised, nothing written."
std::string ResultSummaryContent::sentenceOf(const ExportReport::Totals& totals)
{
    std::string sentence = totals.failed != 0 || totals.cancelled != 0
                               ? std::to_string(totals.exported) + " exported, " + std::to_string(totals.failed) +
                                     " failed, " + std::to_string(totals.cancelled) + " cancelled"
                               : std::to_string(totals.exported) + " output(s) exported and verified";
    // Those no file was written for are never counted among the exported.
    if (totals.unwritten != 0)
        sentence += "; " + std::to_string(totals.unwritten) + " already optimised, nothing written";
    return sentence + ".";
}

std::vector<ResultSummaryContent::Row> ResultSummaryContent::rowsOf(const ExportReport::Totals& totals)
{
    // Row labels are views, so they must refer to text that outlives the row, as these literals
    // do.
    std::vector<Row> rows{{"Exported", std::to_string(totals.exported)}};
    if (totals.alreadyOptimised >= 1)
        rows.push_back({"Already optimised", std::to_string(totals.alreadyOptimised)});
    rows.push_back({"Failed", std::to_string(totals.failed)});
    if (totals.cancelled >= 1)
        rows.push_back({"Cancelled", std::to_string(totals.cancelled)});
    rows.push_back({"Blocked or skipped", std::to_string(totals.blocked + totals.skipped)});
    // Before and after: the sources of what was exported beside what was
    // written; a source no smaller file was found for is both, left as it is.
    const bool sourcesKnown = totals.sourceBytes > 0;
    if (sourcesKnown)
        rows.push_back({"Sources", byteCountText(totals.sourceBytes)});
    rows.push_back({"Written", byteCountText(totals.exportedBytes)});
    if (totals.unwritten >= 1)
        rows.push_back({"Left unchanged", byteCountText(totals.unwrittenBytes)});
    // The check also keeps savedRow from dividing by zero. Unchanged sources count on the after
    // side too: with 1000 bytes of sources, 600 written and 200 left unchanged, after is 800 and
    // the saving is 200 bytes, or 20%.
    if (sourcesKnown)
        rows.push_back(savedRow(totals.sourceBytes, totals.exportedBytes + totals.unwrittenBytes));
    return rows;
}

ResultSummaryContent::Row ResultSummaryContent::savedRow(std::int64_t before, std::int64_t after)
{
    // The smaller size is always taken from the larger, so the amount carries no minus and the
    // label tells the direction.
    const bool larger = after > before;
    const std::int64_t difference = larger ? after - before : before - after;
    const long long percent = std::llround(100.0 * static_cast<double>(difference) / static_cast<double>(before));
    // Going from 1000 to 997 bytes is 0.3%, which rounds to 0 and would look like no change at
    // all; equal sizes do read "0%".
    const std::string share =
        percent == 0 && difference != 0 ? std::string("less than 1%") : std::to_string(percent) + "%";
    return {larger ? "Larger by" : "Saved", byteCountText(difference) + " (" + share + ")"};
}

std::vector<ResultSummaryContent::FailureLine> ResultSummaryContent::failureLines(const ExportReport& report,
                                                                                  std::size_t limit)
{
    std::vector<FailureLine> lines;
    // The totals say how many there are: a report of a hundred thousand entries
    // with none failed, or none but those the folder's loss left, is not walked
    // for them on the GUI thread.
    const bool folderGone = report.folderGone.value_or(false);
    // With 12 failed, 10 of them through the folder's loss, 2 remain to be found, and the walk
    // ends once both are listed.
    const std::int64_t otherwise =
        report.totals.failed - (folderGone ? std::max<std::int64_t>(report.folderGoneFailures, 0) : 0);
    // Raised to 0 before the cast, since a negative count would turn into a huge unsigned one and
    // defeat the early stop.
    const std::size_t wanted = std::min(limit, static_cast<std::size_t>(std::max<std::int64_t>(otherwise, 0)));
    const ExportReportEntries& entries = report.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (lines.size() >= wanted)
            break;
        if (entries.state(i) != OutputState::failed)
            continue;
        // The result may be null and its error absent, so both are tested before use. Failures due
        // to the lost folder are recognised by the text of their error, so a change to that text
        // on one side alone would list them again.
        const ConversionResult* result = entries.result(i);
        // Said once for all of them, not once per output.
        if (folderGone && result && result->error &&
            result->error->message() == OutputPublisher::exportFolderGoneMessage)
            continue;
        // An empty message counts as no explanation, so the line reads "Failed" after the path
        // instead of ending at the colon.
        const bool explained = result && result->error && !result->error->message().empty();
        lines.push_back({std::string(entries.outputID(i)),
                         std::string(entries.relativePath(i)) + ": " +
                             (explained ? result->error->message() : std::string(exportSheetText::failed))});
    }
    return lines;
}

} // namespace veltrane::direct
