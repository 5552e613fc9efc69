#pragma once
// What the Background Removal review sheet and the inspector's Background
// Removal and Exceptions sections show, as plain values: the preview modes,
// the sheet's state by precedence with its status area and button row, the
// statistics line, and the inspector's toggle, counts and exception rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QLocale>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct::backgroundRemovalPresentation {

// Texts

inline constexpr std::string_view titlePrefix = "Background Removal \u00B7 ";
inline constexpr std::string_view analysingText =
    "Analysing the subject on this computer\u2026 The first analysis can take a few seconds while OpenCV loads.";
inline constexpr std::string_view unavailableSuffix = " You can keep the original photograph for this image.";
// When availability says no and gives no reason.
inline constexpr std::string_view unavailableFallback = "Subject analysis is not available.";
inline constexpr std::string_view refusedExplanation =
    "No cut-out is offered. You can keep the original photograph for this image, or use crop and fit as usual.";
inline constexpr std::string_view noLongerQueued = "The image is no longer in the queue.";
inline constexpr std::string_view analysisCancelled = "Analysis was cancelled. The photograph is unchanged.";
inline constexpr std::string_view analysisFailed = "Subject analysis failed. The photograph is unchanged.";
inline constexpr std::string_view limitationsTitle = "Limitations";
inline constexpr std::string_view limitationsText =
    "Isolation works best for opaque products on a separable background. Glass, transparent or reflective "
    "products, fine hair and fur, complex shadows and cast light, background colour on edges and subjects that "
    "fill the frame are often isolated imperfectly. Veltrane does not detect all of these. Nothing is generated: "
    "the cut-out is the photograph's own pixels with a transparency mask.";
inline constexpr std::string_view previewPickerTitle = "Preview";
inline constexpr std::string_view colourPickerTitle = "Background colour";
inline constexpr std::string_view previewAccessibleSuffix = " preview of the isolated subject";
// Shown above the divider when Accept's store fails without a sentence of its own.
inline constexpr std::string_view tryAgain = "Try again.";

inline constexpr std::string_view restoreOriginalTitle = "Restore Original";
inline constexpr std::string_view restoreOriginalHelp =
    "Use the original photograph for this image instead of the approved cut-out.";
inline constexpr std::string_view cancelAnalysisTitle = "Cancel Analysis";
inline constexpr std::string_view cancelTitle = "Cancel";
inline constexpr std::string_view keepOriginalTitle = "Keep Original";
inline constexpr std::string_view acceptTitle = "Accept";
inline constexpr std::string_view acceptHelp = "Use this cut-out for every destination of this image.";

// The info symbol, which the shared symbol names do not list yet.
inline constexpr std::string_view infoCircle = "info.circle";

// Preview modes

// The six backgrounds the review shows the cut-out on, in the picker's order.
enum class Preview { original, mask, transparent, white, black, custom };

// "Original", "Mask", "Transparent", "On white", "On black", "On colour": the raw value and the title.
std::string_view rawValue(Preview preview);
// Exactly one of the six raw values, compared case-sensitively; none for any other text.
std::optional<Preview> previewFromRaw(std::string_view text);
std::span<const Preview> allPreviews();
// What the preview source draws for the mode; custom on the given sRGB colour.
IsolationPreviewSource::Mode previewMode(Preview preview, const RGBColour& custom);
// The mode's title and " preview of the isolated subject".
std::string previewAccessibleName(Preview preview);

// The review sheet

enum class ReviewState { unavailable, failed, analysing, refused, reviewable };
// "unavailable", "failed", "analysing", "refused", "reviewable".
std::string_view rawValue(ReviewState state);

// The first state whose condition holds: unavailable, failed, analysing (no
// review yet), refused, reviewable.
ReviewState reviewState(bool analysisAvailable, const std::optional<std::string>& failure,
                        const std::optional<SubjectReview>& review);

// "Background Removal · " and the file name of the first queued source with the
// id; the prefix alone when none has it.
std::string title(const std::vector<QueuedSource>& sources, std::string_view sourceID);

// The sentence a failed analysis shows: cancelled, or failed for any other error.
std::string_view failureText(const EngineError& error);
// The sentence above the divider when Accept could not record the cut-out:
// the error's own message, else "Try again.".
std::string acceptFailureText(const EngineError& error);

// "Subject covers 42% of the frame; 3.1% of pixels are partly covered. These
// describe …", with the locale's digits and percent sign.
std::string statisticsLine(const SubjectAnalysis::MaskStatistics& statistics, const QLocale& locale);

// One line of the status area: a symbol and a sentence in a colour; the symbol
// empty for plain text.
struct StatusLine {
    std::string_view symbol;
    std::string text;
    std::string_view colour;

    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// What the status area shows in a state.
struct StatusArea {
    ReviewState state = ReviewState::analysing;
    // Unavailable, failed and analysing: one line; refused: the refusal and its
    // explanation; reviewable: none (the preview, statistics and warnings are below).
    std::vector<StatusLine> lines;
    // Reviewable only, and only when the assessment has statistics.
    std::optional<std::string> statistics;
    // Reviewable only: one per warning, in the assessment's order.
    std::vector<StatusLine> warnings;

    friend bool operator==(const StatusArea&, const StatusArea&) = default;
};

StatusArea statusArea(ReviewState state, const SubjectAnalysisAvailability& availability,
                      const std::optional<std::string>& failure, const std::optional<SubjectReview>& review,
                      const QLocale& locale);

// The button row of a state: Restore Original only while the source's status is
// approved, the cancel button's title, which of Keep Original and Accept act,
// and whether Return accepts: not when the mask may cut away the subject.
struct ButtonRow {
    bool showsRestoreOriginal = false;
    std::string_view cancelTitle = cancelAnalysisTitle;
    bool keepOriginalEnabled = false;
    bool acceptEnabled = false;
    bool acceptIsDefault = false;

    friend bool operator==(const ButtonRow&, const ButtonRow&) = default;
};

ButtonRow buttonRow(ReviewState state, const std::optional<SubjectReview>& review,
                    WorkspaceModel::IsolationStatus status);

// The inspector's Background Removal section

inline constexpr std::string_view removalToggleTitle = "Remove backgrounds";
inline constexpr std::string_view removalToggleHelp =
    "Each image is reviewed and approved before it can export. Nothing is generated.";
inline constexpr std::string_view approvedLabel = "Approved";
inline constexpr std::string_view originalKeptLabel = "Original kept";
inline constexpr std::string_view needsReviewLabel = "Needs review";
inline constexpr std::string_view reviewSelectedTitle = "Review Selected Image\u2026";

struct IsolationCounts {
    std::int64_t approved = 0;
    std::int64_t originalKept = 0;
    // Needs review and stale.
    std::int64_t needsReview = 0;

    friend bool operator==(const IsolationCounts&, const IsolationCounts&) = default;
};

// Counted by status; notNeeded counts nowhere.
IsolationCounts isolationCounts(std::span<const WorkspaceModel::IsolationStatus> statuses);

struct RemovalToggle {
    bool on = false;
    // Disabled only while analysis is unavailable and the toggle is off, so it can always be turned off.
    bool enabled = true;

    friend bool operator==(const RemovalToggle&, const RemovalToggle&) = default;
};

RemovalToggle removalToggle(bool analysisAvailable, bool on);

struct RemovalSectionContent {
    RemovalToggle toggle;
    // The availability's explanation, whatever the toggle.
    std::optional<std::string> explanation;
    // While removal is on: the counts and the review button.
    bool showsCounts = false;
    IsolationCounts counts;
    bool reviewEnabled = false;

    friend bool operator==(const RemovalSectionContent&, const RemovalSectionContent&) = default;

    // The section of the model's current configuration, statuses and selection.
    static constexpr std::array fieldsRead{WorkspaceModel::Field::configurations, WorkspaceModel::Field::workflow,
                                           WorkspaceModel::Field::sources,        WorkspaceModel::Field::isolationDecisions,
                                           WorkspaceModel::Field::selection,      WorkspaceModel::Field::subjectAnalysis};
    static RemovalSectionContent of(const WorkspaceModel& model, const SubjectAnalysisAvailability& availability);
};

// The inspector's Exceptions section

inline constexpr std::size_t exceptionRowLimit = 50;

struct ConflictRow {
    std::string message;
    std::string_view symbol;
    std::string_view colour;

    friend bool operator==(const ConflictRow&, const ConflictRow&) = default;
};

struct ExceptionRow {
    std::string title;
    std::string_view symbol;
    std::string_view colour;
    std::string relativePath;
    std::string recovery;

    // The three parts as accessibility reads the row, one element.
    std::string accessibleText() const;

    friend bool operator==(const ExceptionRow&, const ExceptionRow&) = default;
};

// Both from the preflight report.
inline constexpr std::array exceptionsRead{WorkspaceModel::Field::preflight};
std::vector<ConflictRow> conflictRows(std::span<const PlanConflict> conflicts);
// The first limit exceptions in report order; nothing tells of the others.
std::vector<ExceptionRow> exceptionRows(std::span<const PreflightReport::Exception> exceptions,
                                        std::size_t limit = exceptionRowLimit);

} // namespace veltrane::direct::backgroundRemovalPresentation
