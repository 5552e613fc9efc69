#pragma once
// What the crop editor shows and does, without a window: the scopes Apply can
// write at, the upscaling factor and its warning, which patch Apply writes
// where, what each key does, the texts, and how source pixels map onto the
// canvas. CropEditorState holds the sheet's own state and runs its writes
// (Apply, Reset, Use Fit Instead) against the workspace model; the widgets
// only render it and pass the user's actions on.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

private:
    PlannedOutput output_;
};

} // namespace veltrane::direct
