#pragma once
// What the export sheet shows and offers, worked out from the sheet's own
// state (the latest progress, the last report, the run it started) and the
// workspace model's values; and what the finished sheet's result summary says
// about a report. Plain values, so the sheet, its tests and veltrane-bench
// agree on every text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionProgress.h"
#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/workspace/DefaultFolderState.h"
#include "VeltraneDirect/workspace/ExportRun.h"
#include "VeltraneDirect/workspace/WorkspaceField.h"

namespace veltrane::direct {

// The sheet's view state. A report decides it is finished, whatever run is
// held; a run without a report is running; neither is idle. Progress never
// decides the phase.
struct ExportSheetState {
    enum class Phase { idle, running, finished };

    std::optional<ExportProgress> progress;
    // The report of the last run the sheet started, as that run holds it.
    std::shared_ptr<const ExportReport> report;
    // The run the sheet started and is waiting for; the model's export runs own the work.
    std::shared_ptr<ExportRun> task;

    [[nodiscard]] Phase phase() const noexcept
    {
        if (report)
            return Phase::finished;
        return task ? Phase::running : Phase::idle;
    }
};

namespace exportSheetText {
inline constexpr std::string_view title = "Export";
inline constexpr std::string_view finishedTitle = "Export finished";
inline constexpr std::string_view folderLabel = "Folder";
inline constexpr std::string_view noFolder = "None chosen";
inline constexpr std::string_view choose = "Choose…";
inline constexpr std::string_view chooseFolderFirst = "Choose a folder first.";
inline constexpr std::string_view exportTooltip = "Export the planned outputs";
// The export folder chosen was deleted or moved away; an export never makes it again.
inline constexpr std::string_view folderMissing = "The export folder no longer exists. Choose another folder.";
inline constexpr std::string_view movedPrefix = "The default folder has moved since it was chosen (it was at ";
inline constexpr std::string_view movedSuffix = "). Outputs go to the folder shown above.";
// While a run lasts: the folder it writes into was moved, and the run follows it.
inline constexpr std::string_view movedDuringRunPrefix =
    "The export folder was moved during the export; the files go to its new place: ";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view retryFailed = "Retry Failed";
// The desktop's file manager stands where the design names its own.
inline constexpr std::string_view showInFileManager = "Show in File Manager";
inline constexpr std::string_view done = "Done";
inline constexpr std::string_view failed = "Failed";
inline constexpr std::string_view exporting = "Exporting";
inline constexpr std::string_view converting = "Converting";
// While a conversion of the run waits at memory admission, by what holds it back.
inline constexpr std::string_view waitingForMemoryPressure = "Waiting for memory: the system is under memory pressure.";
inline constexpr std::string_view waitingForOtherOutputs = "Waiting for memory: other outputs are using it.";
} // namespace exportSheetText

// The symbols of the folder notices, by their system names.
namespace exportSheetSymbol {
inline constexpr std::string_view refusedVolume = "externaldrive.badge.xmark";
inline constexpr std::string_view unavailableDefault = "folder.badge.questionmark";
inline constexpr std::string_view movedDefault = "folder.badge.gearshape";
inline constexpr std::string_view missingFolder = "folder.badge.questionmark";
} // namespace exportSheetSymbol

namespace exportSheetPresentation {

using Phase = ExportSheetState::Phase;

// The workspace fields the sheet's values below are made from besides its own
// state: the folder row, the folder notice, the preflight's headline and the
// Export button with the export availability behind it.
inline constexpr std::array fieldsRead{
    WorkspaceField::exportFolder, WorkspaceField::exportFolderRefusal, WorkspaceField::defaultFolder,
    WorkspaceField::sources,      WorkspaceField::plan,                WorkspaceField::preflight,
    WorkspaceField::exportRunning, WorkspaceField::importing,          WorkspaceField::planning,
    WorkspaceField::readingExportFolder};

std::string_view title(Phase phase);

// The folder row: the path (or "None chosen"), its tooltip (the full path, or
// empty) and whether "Choose…" may be pressed (not while a run is held).
struct FolderRow {
    std::string path;
    std::string tooltip;
    bool canChoose = true;

    friend bool operator==(const FolderRow&, const FolderRow&) = default;
};
FolderRow folderRow(const std::optional<std::filesystem::path>& exportFolder, Phase phase);

// The one notice under the folder row.
struct FolderNotice {
    std::string text;
    std::string_view symbol;
    std::string_view colour; // a colourName

    friend bool operator==(const FolderNotice&, const FolderNotice&) = default;
};
// Where the folder a run writes into went while the run lasts, as the folder
// held by its descriptor tells: moved, with the place the files now go to, or
// gone (deleted or replaced).
struct RunFolder {
    enum class Fate { moved, gone };
    Fate fate = Fate::moved;
    std::filesystem::path movedTo;

    friend bool operator==(const RunFolder&, const RunFolder&) = default;
};

// The first that applies: the refusal of the last folder offered; the export
// folder found missing (deleted or moved away); without an export folder, why
// the default folder cannot be used; while the export folder is exactly the
// default folder, where it was before it moved.
//
// While a run lasts, a missing folder is told as the run finds it (runFolder):
// moved, with where the files go, or deleted; nothing asks for another folder
// before the run has ended, and nothing is said until the run has looked.
std::optional<FolderNotice> folderNotice(const std::optional<std::string>& refusal,
                                         const std::optional<std::filesystem::path>& exportFolder,
                                         const DefaultFolderState& defaultFolder, bool folderMissing,
                                         Phase phase = Phase::idle,
                                         const std::optional<RunFolder>& runFolder = std::nullopt);

// The Export button: "Export N" with the plan's exportable count, enabled only
// with a folder that is there and an available export.
struct ExportButton {
    std::string title;
    bool enabled = false;
    std::string tooltip;

    friend bool operator==(const ExportButton&, const ExportButton&) = default;
};
ExportButton exportButton(const std::optional<std::filesystem::path>& exportFolder,
                          const ExportAvailability& availability, std::int64_t exportable, bool folderMissing);

// What the sheet knows of the run it follows: the run's latest progress, how
// many outputs it is to convert, and the files being converted now.
struct RunActivity {
    std::optional<ExportProgress> progress;
    std::optional<std::int64_t> expected;
    std::vector<ExportRun::Converting> converting;

    static RunActivity of(const ExportRun& run);
};

// Each output counts this many steps on the bar: one for each stage of its
// conversion before the end, so a conversion that reports its stages moves
// the bar while it lasts.
inline constexpr std::int64_t stepsPerOutput = static_cast<std::int64_t>(conversionStageCount) - 1;

// The progress part while a run lasts: the bar's value over a maximum of at
// least one output's steps, or busy (no amount) until a conversion has
// reported a stage or an output is done; "Exporting n of m" with the raw
// numbers ("Exporting…" while the total is not yet known); and the files being
// converted.
struct ProgressView {
    std::int64_t value = 0;
    std::int64_t maximum = stepsPerOutput;
    bool busy = false;
    std::string label;
    // "Converting a.jpg", "… a.jpg and b.jpg", "… a.jpg, b.jpg and 3 more"; empty while none is.
    std::string converting;
    // Every file being converted, once each, in the order they started.
    std::vector<std::string> convertingNames;
    // Why a conversion waits for memory (memoryWaitText); empty while none does.
    std::string memoryWait = {};

    friend bool operator==(const ProgressView&, const ProgressView&) = default;
};
ProgressView progressView(const RunActivity& activity);
// The sentence naming the files being converted; empty for none.
std::string convertingText(const std::vector<std::string>& names);
// The sentence saying that the run waits for memory, and why.
std::string_view memoryWaitText(const MemoryBudget::Wait& wait);

// The buttons of the row at the sheet's foot, in order. cancel leaves an idle
// sheet; cancelRun stops the run and leaves the sheet open.
enum class SheetButton { cancel, exportOutputs, cancelRun, retryFailed, showInFileManager, done };
std::vector<SheetButton> buttons(Phase phase, const ExportReport* report, bool hasExportFolder);
// The title of each button but exportOutputs, whose title is ExportButton's.
std::string_view buttonTitle(SheetButton button);

} // namespace exportSheetPresentation

// The finished sheet's account of one report: a sentence, the totals and the
// first failed outputs with their reasons.
struct ResultSummaryContent {
    struct Row {
        std::string_view label;
        std::string value;

        friend bool operator==(const Row&, const Row&) = default;
    };
    struct FailureLine {
        std::string outputID;
        std::string text;

        friend bool operator==(const FailureLine&, const FailureLine&) = default;
    };

    static constexpr std::size_t listedFailures = 20;
    static constexpr std::string_view failureSymbol = symbolName::xmarkOctagon;
    static constexpr std::string_view failureColour = colourName::error;

    std::string sentence;
    std::vector<Row> rows;
    std::vector<FailureLine> failures;

    friend bool operator==(const ResultSummaryContent&, const ResultSummaryContent&) = default;

    // What the finished sheet says of an export folder deleted or replaced during the run.
    static constexpr std::string_view folderGonePrefix = "The export folder was deleted or replaced during the export";

    // The sentence ends with the report's word on the export folder when it
    // moved; when it went, the first failure line says so, once, and no output
    // that failed for that alone is listed.
    static ResultSummaryContent of(const ExportReport& report);
    // "The export folder was deleted or replaced during the export; 19 outputs
    // were not written." ("1 output was", and no count for none).
    static std::string folderGoneLine(std::int64_t notWritten);

    // "8 exported, 2 failed, 1 cancelled." when any failed or was cancelled,
    // else "10 output(s) exported and verified."; with "; 3 already optimised,
    // nothing written" before the full stop when outputs ended so.
    static std::string sentenceOf(const ExportReport::Totals& totals);
    // Exported, Already optimised (from 1), Failed, Cancelled (from 1), Blocked
    // or skipped (their sum); Sources, Written, Left unchanged (the sources no
    // file was written for, from 1 of them) and what was saved when the
    // sources' sizes are known, else Written (and Left unchanged) alone.
    static std::vector<Row> rowsOf(const ExportReport::Totals& totals);
    // "Waited for memory" with how long and what held the run back most of
    // that time: "1 min 4 s, the system under memory pressure"; none for a
    // wait under a second.
    static std::optional<Row> memoryWaitRow(const MemoryBudget::Statistics& memory);
    static constexpr double shownWaitSeconds = 1.0;
    // "Saved" (or "Larger by" when after exceeds before) with the difference and
    // its share of before: "1.2 MB (23%)". Before is more than 0.
    static Row savedRow(std::int64_t before, std::int64_t after);
    // The first `limit` failed entries in report order, "path: message", the
    // message "Failed" when the entry's result carries no error; none that
    // failed only because the export folder had gone.
    static std::vector<FailureLine> failureLines(const ExportReport& report, std::size_t limit);
};

} // namespace veltrane::direct
