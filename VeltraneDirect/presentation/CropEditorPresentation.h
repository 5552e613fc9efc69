#pragma once
// What the crop editor shows and does, without a window: the scopes Apply can
// write at, the upscaling factor and its warning, which patch Apply writes
// where, what each key does, the texts, and how source pixels map onto the
// canvas. CropEditorState holds the sheet's own state and runs its writes
// (Apply, Reset, Use Fit Instead) against the workspace model; the widgets
// only render it and pass the user's actions on.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <QLocale>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "VeltraneApplicationServices/planning/CropEditing.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneApplicationServices/subject/SmartCropSuggestion.h"
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"

namespace veltrane::direct {

class WorkspaceModel;

namespace cropEditor {

// Where Apply writes. The raw value is also the title in the scope picker.
enum class Scope { output, image, destination };
std::string_view rawValue(Scope scope);
// Exactly the three raw values, compared case-sensitively.
std::optional<Scope> scopeFromRawValue(std::string_view text);
std::array<Scope, 3> allScopes();

// How far the crop's pixels are enlarged to fill the output's width; a crop
// width of 1e-9 or less counts as 1e-9.
double upscalingFactor(const CropEditing& editing);
// Above 1.000000001, so a factor of 1 and rounding noise are no enlargement.
[[nodiscard]] bool enlarges(const CropEditing& editing);
// Off without an editing, and for an enlarging crop at this output's scope
// while upscaling is not allowed.
[[nodiscard]] bool applyEnabled(const std::optional<CropEditing>& editing, Scope scope, bool allowUpscaling);

struct ScopedPatch {
    OverridePatch patch;
    OverrideScope scope;

    friend bool operator==(const ScopedPatch&, const ScopedPatch&) = default;
};
// At this output: the crop, and upscaling permitted when allowed. Wider: only
// the crop's centre as a focal point, in fractions of the source.
ScopedPatch applyPatch(Scope scope, const CropEditing& editing, bool allowUpscaling, const PlannedOutput& output);

// What a key press on the canvas does.
struct KeyAction {
    enum class Kind {
        // Not one of the canvas's keys: it passes on to the sheet.
        notHandled,
        // One of them, held down: taken, but nothing repeats.
        swallowed,
        move,
        zoom,
        largestCentred,
    };
    Kind kind = Kind::notHandled;
    double dx = 0;
    double dy = 0;
    double factor = 1;

    [[nodiscard]] bool handled() const noexcept { return kind != Kind::notHandled; }
    friend bool operator==(const KeyAction&, const KeyAction&) = default;
};
// Arrows by key whatever the modifiers (10 source pixels with Shift, else 1);
// "+", "=", "-", "r" and "R" by the exact text the key produced.
KeyAction keyAction(int key, std::string_view text, bool shift, bool autoRepeat);
// Changes the editing by the action; nothing without one.
void perform(const KeyAction& action, std::optional<CropEditing>& editing);
// The largest crop of the target's shape, centred (the "r" key and Centre).
void centreLargest(CropEditing& editing);

// The accessibility adjustment's steps.
inline constexpr double accessibilityZoomStep = 1.05;

// The four number fields, in order.
enum class Field { x, y, width, height };
std::array<Field, 4> allFields();
std::string_view label(Field field);
// The label and " in source pixels".
std::string accessibleLabel(Field field);
// The crop's value for the field, rounded half away from zero, as plain digits.
std::string fieldText(Field field, const CropRectangle& crop);
// A finite number in the text (spaces around it allowed); none otherwise, so
// "nan", "inf" and "1e400" change nothing, like unreadable text.
std::optional<double> readNumber(std::string_view text);
// The field's value as the locale writes a whole number, with its grouping
// ("1,024" in English), as the destination picker's size fields show theirs.
std::string fieldText(Field field, const CropRectangle& crop, const QLocale& locale);
// Text read with the locale's number format, its grouping allowed ("1,500"), or
// else as a plain number; none for what neither reads or is not finite.
std::optional<double> readNumber(std::string_view text, const QLocale& locale);
// Runs the field's operation with the value. The value is finite (readNumber).
void commit(Field field, double value, CropEditing& editing);

// Texts.
inline constexpr std::string_view noGeometryText = "This output has no valid geometry to crop.";
inline constexpr std::string_view scopePickerTitle = "Apply to";
inline constexpr std::string_view scopePickerHelp =
    "A crop rectangle is in this image's pixels, so it applies to this output. Wider scopes use the crop's "
    "centre as the focal point.";
inline constexpr std::string_view allowUpscalingTitle = "Allow upscaling for this output";
inline constexpr std::string_view resetTitle = "Reset";
inline constexpr std::string_view resetHelp =
    "Removes this output's crop and focal point; the destination's defaults apply again.";
inline constexpr std::string_view cancelTitle = "Cancel";
inline constexpr std::string_view applyTitle = "Apply";
inline constexpr std::string_view canvasLabel = "Crop rectangle";
inline constexpr std::string_view canvasHint =
    "Arrow keys move by 1 pixel, with Shift by 10. Plus and minus zoom. R resets.";

// "Crop · " the source's name " → " the destination's name.
std::string title(std::string_view sourceName, std::string_view destinationName);
// "Output 1080 × 1350 px".
std::string outputText(PixelSize target);
// "This crop would enlarge the image 1.25×.", the factor with two fraction digits.
std::string enlargeWarning(double factor);
// "2000 by 1000 pixels at 1000, 500".
std::string accessibleValue(const CropRectangle& crop);

// Where the source and its pixels appear on a canvas: the source scaled by
// s = min(W ÷ w, H ÷ h) and centred. Nothing is rounded either way.
struct CanvasMapping {
    double scale = 0;
    // The source rectangle's top-left corner on the canvas, in points.
    QPointF origin;
    PixelSize sourceSize;

    static CanvasMapping of(QSizeF canvas, PixelSize sourceSize);
    // The whole source on the canvas.
    QRectF sourceRect() const;
    // A rectangle in source pixels on the canvas.
    QRectF toView(const CropRectangle& rect) const;
    QRectF toView(const PixelRect& rect) const;
    // Where a drag moves the crop to, as the crop's new x and y: the crop at the
    // drag's start moved by the pointer's whole translation ÷ s.
    QPointF dragTo(const CropRectangle& dragStart, QPointF translation) const;
};

// The pointer must move this far, in points, before a press becomes a drag.
inline constexpr double dragThreshold = 10;
[[nodiscard]] bool dragBegins(QPointF translation);

// The subject

// What the suggestion row says.
struct SuggestionStatus {
    enum class Kind { analysing, subjectKnown, unavailable, noSubject };
    Kind kind = Kind::noSubject;
    // The progress text, the availability's explanation or the no-subject
    // sentence; empty while a subject is known (the containment text goes
    // with the suggestion).
    std::string text;

    friend bool operator==(const SuggestionStatus&, const SuggestionStatus&) = default;
};
SuggestionStatus suggestionStatus(bool analysing, const std::optional<SubjectSummary>& subject,
                                  const SubjectAnalysisAvailability& availability);

// The summary only when it measures the same pixels as the editing: the
// workspace keeps one summary per source, made from the file as it was then,
// and an output's geometry need not be in upright pixels. Any other summary
// would place the suggestion and the strips over the wrong part of the picture.
std::optional<SubjectSummary> usableSubject(const std::optional<SubjectSummary>& subject, const CropEditing& editing);
// The suggested crop of the editing's target shape; none without a subject.
std::optional<SmartCropSuggestion> suggestion(const std::optional<SubjectSummary>& subject,
                                              const CropEditing& editing);
// The parts of the subject the current crop leaves out; none without a region.
std::vector<PixelRect> cutRegions(const std::optional<SubjectSummary>& subject, const CropEditing& editing);
[[nodiscard]] bool cropCutsSubject(const std::optional<SubjectSummary>& subject, const CropEditing& editing);
std::string_view containmentText(const SmartCropSuggestion& suggestion);

inline constexpr std::string_view findingSubjectText = "Finding the subject…";
inline constexpr std::string_view noSubjectText =
    "No subject was found for a suggestion; the crop stays where you put it.";
inline constexpr std::string_view keepsSubjectText = "Suggested crop keeps the detected subject inside.";
inline constexpr std::string_view cannotHoldSubjectText = "No crop of this shape holds the whole detected subject.";
inline constexpr std::string_view useSuggestionTitle = "Use Suggestion";
inline constexpr std::string_view useSuggestionHelp =
    "Moves the crop to the detected subject. Nothing changes until you apply.";
inline constexpr std::string_view centreTitle = "Centre";
inline constexpr std::string_view centreHelp = "The largest crop of this shape, centred.";
inline constexpr std::string_view cutsSubjectText =
    "This crop cuts the detected subject (highlighted). Fit shows the whole subject with padding instead.";
inline constexpr std::string_view useFitTitle = "Use Fit Instead";
inline constexpr std::string_view useFitHelp = "Keeps the whole image in the output with padding, for this output.";
inline constexpr std::string_view suggestionCaption =
    "Suggestions follow the detected subject. They do not check text, logos, labels or fine product detail.";

} // namespace cropEditor

// The crop editor's own state for one presentation: the output as it was when
// the sheet was made, and what the user has changed but not written yet.
// Everything runs on the main thread.
class CropEditorState {
public:
    explicit CropEditorState(PlannedOutput output);

    const PlannedOutput& output() const noexcept { return output_; }

    std::optional<CropEditing> editing;
    bool allowUpscaling = false;
    cropEditor::Scope scope = cropEditor::Scope::output;
    // The crop when the current drag began; none between drags.
    std::optional<CropRectangle> dragStart;

    // The sheet appears: the output's own crop, and upscaling allowed exactly
    // when the output already permits it.
    void appear();

    [[nodiscard]] bool applyEnabled() const { return cropEditor::applyEnabled(editing, scope, allowUpscaling); }
    // Writes the patch at the scope; false (nothing written) when Apply is off.
    // The sheet closes after a write.
    bool apply(WorkspaceModel& model) const;
    // Clears this output's crop, focal point and upscaling at its own scope and
    // starts again from the re-planned output; the scope stays.
    void reset(WorkspaceModel& model);

    // Starts or continues a drag by the pointer's whole translation since it
    // began; ends it.
    void dragBy(const cropEditor::CanvasMapping& mapping, QPointF translation);
    void endDrag() { dragStart.reset(); }

    // The subject

    // Where the subject of the output's source lies, once the analysis returned.
    std::optional<SubjectSummary> subject;
    bool analysingSubject = false;

    // Asks the model, once, for the source's subject summary; changed runs on
    // the main thread when it has come. Cancelled when the state goes; a
    // result that comes later does nothing.
    void startSubjectAnalysis(WorkspaceModel& model, std::function<void()> changed);
    // The subject measured in the editing's pixels; none otherwise.
    std::optional<SubjectSummary> usableSubject() const;
    [[nodiscard]] cropEditor::SuggestionStatus suggestionStatus(const SubjectAnalysisAvailability& availability) const;
    std::optional<SmartCropSuggestion> suggestion() const;
    std::vector<PixelRect> cutRegions() const;

    // Moves the editing's crop to the suggestion; nothing is written.
    void useSuggestion();
    // The largest centred crop of the shape; nothing is written.
    void centre();
    // Clears this output's crop and focal point, then sets its fit to fit,
    // both at its own scope whatever the picker shows. The sheet closes after.
    void useFitInstead(WorkspaceModel& model) const;

    CropEditorState(const CropEditorState&) = delete;
    CropEditorState& operator=(const CropEditorState&) = delete;
    ~CropEditorState();

private:
    PlannedOutput output_;
    std::stop_source subjectTask_;
    // Gone with the state, so that a late answer finds nothing to change.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veltrane::direct
