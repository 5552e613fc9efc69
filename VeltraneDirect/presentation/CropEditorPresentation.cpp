/*
 * Holds the crop editor's logic in two layers. Free functions compute texts, key actions, override
 * patches and view geometry from values; CropEditorState keeps the session for one output and
 * calls them with its own fields. appear() fills the editable crop from the planned output, and
 * drags and the suggestion then change that local crop alone. The model's overrides change through
 * apply, reset and useFitInstead. Subject analysis runs beside this and reports back through a
 * callback.
 */
#include "VeltraneDirect/presentation/CropEditorPresentation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include <QLocale>
#include <QString>
#include <Qt>

#include "VeltraneDirect/presentation/DisplayNumber.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/presentation/ShownFileName.h"

namespace veltrane::direct {

namespace cropEditor {

namespace {

constexpr std::array<Scope, 3> scopes{Scope::output, Scope::image, Scope::destination};
constexpr std::array<Field, 4> fields{Field::x, Field::y, Field::width, Field::height};

// Gives an empty string when the value has no whole-number form, so a field shows blank instead of
// a made-up number.
std::string wholeNumber(double value)
{
    const std::optional<std::int64_t> whole = displayNumber::rounded(value);
    return whole ? std::to_string(*whole) : std::string();
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

} // namespace

// These texts are also what scopeFromRawValue compares against, so rewording one changes which
// stored or selected text is recognised.
std::string_view rawValue(Scope scope)
{
    switch (scope) {
    case Scope::output:
        return "This output";
    case Scope::image:
        return "All destinations for this image";
    case Scope::destination:
        return "This destination on every image";
    }
    return {};
}

std::optional<Scope> scopeFromRawValue(std::string_view text)
{
    for (const Scope scope : scopes)
        if (rawValue(scope) == text)
            return scope;
    return std::nullopt;
}

std::array<Scope, 3> allScopes() { return scopes; }

// A target 1080 wide cut from a crop 540 wide gives 2. The floor of 1e-9 avoids dividing by zero
// when the crop has no width.
double upscalingFactor(const CropEditing& editing)
{
    return editing.targetWidth() / std::max(editing.crop.width, 1e-9);
}

// The small margin above 1 absorbs rounding in the division, so a crop exactly as wide as the
// target does not count as enlarging.
bool enlarges(const CropEditing& editing) { return upscalingFactor(editing) > 1.000000001; }

bool applyEnabled(const std::optional<CropEditing>& editing, Scope scope, bool allowUpscaling)
{
    if (!editing)
        return false;
    // Just the output scope can be held back, because it alone writes the crop together with the
    // upscaling choice; applyPatch gives the other scopes a focal point and nothing else.
    return !(scope == Scope::output && enlarges(*editing) && !allowUpscaling);
}

ScopedPatch applyPatch(Scope scope, const CropEditing& editing, bool allowUpscaling, const PlannedOutput& output)
{
    if (scope == Scope::output)
        return {editing.overridePatch(allowUpscaling), OverrideScope::output(output.id.str())};
    const CropRectangle& crop = editing.crop;
    OverridePatch patch;
    // The crop's centre is stored as a fraction of the source, so it can carry over to images of
    // other sizes and to other crop shapes. With a 4000 × 3000 source and a crop at 1000, 600 of
    // 2000 × 1200, the centre is 2000, 1200 and the focal point 0.5, 0.4.
    patch.focalPoint = FocalPoint{(crop.x + crop.width * 0.5) / static_cast<double>(editing.sourceSize.width),
                                  (crop.y + crop.height * 0.5) / static_cast<double>(editing.sourceSize.height)};
    if (scope == Scope::image)
        return {patch, OverrideScope::source(output.sourceID.str())};
    return {patch, OverrideScope::destination(output.destinationID.str())};
}

KeyAction keyAction(int key, std::string_view text, bool shift, bool autoRepeat)
{
    // Shift lengthens the arrow steps from 1 to 10 source pixels; the zoom keys ignore it.
    const double step = shift ? 10 : 1;
    KeyAction action;
    switch (key) {
    case Qt::Key_Left:
        action = {KeyAction::Kind::move, -step, 0, 1};
        break;
    case Qt::Key_Right:
        action = {KeyAction::Kind::move, step, 0, 1};
        break;
    case Qt::Key_Up:
        action = {KeyAction::Kind::move, 0, -step, 1};
        break;
    case Qt::Key_Down:
        action = {KeyAction::Kind::move, 0, step, 1};
        break;
    default:
        // Matched by typed text and not by key code, so the characters work wherever the keyboard
        // layout puts them. The two zoom factors are reciprocal, so plus followed by minus
        // multiplies back to 1.
        if (text == "+" || text == "=")
            action = {KeyAction::Kind::zoom, 0, 0, 1 / 1.05};
        else if (text == "-")
            action = {KeyAction::Kind::zoom, 0, 0, 1.05};
        else if (text == "r" || text == "R")
            action = {KeyAction::Kind::largestCentred, 0, 0, 1};
        break;
    }
    // A repeat of a handled key becomes swallowed, which perform ignores, so holding an arrow down
    // moves the crop once.
    if (action.handled() && autoRepeat)
        return {KeyAction::Kind::swallowed, 0, 0, 1};
    return action;
}

void perform(const KeyAction& action, std::optional<CropEditing>& editing)
{
    if (!editing)
        return;
    switch (action.kind) {
    case KeyAction::Kind::notHandled:
    case KeyAction::Kind::swallowed:
        return;
    case KeyAction::Kind::move:
        editing->move(action.dx, action.dy);
        return;
    case KeyAction::Kind::zoom:
        editing->zoom(action.factor);
        return;
    case KeyAction::Kind::largestCentred:
        centreLargest(*editing);
        return;
    }
}

void centreLargest(CropEditing& editing)
{
    // Replaces the whole rectangle, size included, so an earlier zoom is lost along with the
    // position.
    editing.crop = CropEditing::largestCrop(editing.sourceSize, editing.target, FocalPoint{0.5, 0.5});
}

std::array<Field, 4> allFields() { return fields; }

std::string_view label(Field field)
{
    switch (field) {
    case Field::x:
        return "X";
    case Field::y:
        return "Y";
    case Field::width:
        return "Width";
    case Field::height:
        return "Height";
    }
    return {};
}

std::string accessibleLabel(Field field) { return std::string(label(field)) + " in source pixels"; }

std::string fieldText(Field field, const CropRectangle& crop)
{
    switch (field) {
    case Field::x:
        return wholeNumber(crop.x);
    case Field::y:
        return wholeNumber(crop.y);
    case Field::width:
        return wholeNumber(crop.width);
    case Field::height:
        return wholeNumber(crop.height);
    }
    return {};
}

// Reads a number without regard to locale. Blanks and a leading plus are stripped first because
// std::from_chars accepts neither: " +12.5 " gives 12.5. Parsing has to reach the end of the text,
// so "12px" and "12,5" are refused and not cut to 12.
std::optional<double> readNumber(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range ("1e400") and the spelled-out non-numbers are refused with
    // everything else that is not a plain finite number.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string fieldText(Field field, const CropRectangle& crop, const QLocale& locale)
{
    // Indexed by the field's numeric value, so this order has to follow the order of the Field
    // enumerators.
    const double values[] = {crop.x, crop.y, crop.width, crop.height};
    const std::optional<std::int64_t> whole = displayNumber::rounded(values[static_cast<std::size_t>(field)]);
    return whole ? locale.toString(static_cast<qlonglong>(*whole)).toStdString() : std::string();
}

std::optional<double> readNumber(std::string_view text, const QLocale& locale)
{
    bool read = false;
    // The locale is tried before the plain reader because the two can disagree: under German rules
    // "1.234" is 1234, while the plain reader would make it 1.234. Text the locale refuses still
    // gets the second chance below.
    const double value =
        locale.toDouble(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed(), &read);
    if (read && std::isfinite(value))
        return value;
    return readNumber(text);
}

// Passes the number on without bounding it here. For X and Y the other axis is given as no value,
// so one field's commit does not carry a rounded copy of its neighbour.
void commit(Field field, double value, CropEditing& editing)
{
    switch (field) {
    case Field::x:
        editing.moveTo(value, std::nullopt);
        return;
    case Field::y:
        editing.moveTo(std::nullopt, value);
        return;
    case Field::width:
        editing.setWidth(value);
        return;
    case Field::height:
        editing.setHeight(value);
        return;
    }
}

std::string title(std::string_view sourceName, std::string_view destinationName)
{
    std::string text = "Crop · ";
    text += shownFileName::of(sourceName);
    text += " → ";
    text += destinationName;
    return text;
}

std::string outputText(PixelSize target)
{
    return "Output " + std::to_string(target.width) + " × " + std::to_string(target.height) + " px";
}

std::string enlargeWarning(double factor)
{
    char digits[64];
    // Fixed notation with two digits writes 1.5 as "1.50", with a point in every locale. Should
    // the digits not fit the buffer, the sentence is left without a number.
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, factor, std::chars_format::fixed, 2);
    const std::string number = error == std::errc{} ? std::string(digits, end) : std::string();
    return "This crop would enlarge the image " + number + "×.";
}

std::string accessibleValue(const CropRectangle& crop)
{
    return wholeNumber(crop.width) + " by " + wholeNumber(crop.height) + " pixels at " + wholeNumber(crop.x) + ", " +
           wholeNumber(crop.y);
}

CanvasMapping CanvasMapping::of(QSizeF canvas, PixelSize sourceSize)
{
    CanvasMapping mapping;
    mapping.sourceSize = sourceSize;
    // An empty source would divide by zero below, so the mapping keeps its default scale and
    // origin.
    if (sourceSize.width <= 0 || sourceSize.height <= 0)
        return mapping;
    const double w = static_cast<double>(sourceSize.width);
    const double h = static_cast<double>(sourceSize.height);
    // The smaller ratio lets the whole image fit. A 4000 × 2000 source on an 800 × 600 canvas has
    // ratios 0.2 and 0.3; 0.2 gives an 800 × 400 image with its origin at 0, 100. The outer
    // maximum keeps a negative canvas size from mirroring the image.
    mapping.scale = std::max(0.0, std::min(canvas.width() / w, canvas.height() / h));
    mapping.origin = QPointF((canvas.width() - w * mapping.scale) * 0.5, (canvas.height() - h * mapping.scale) * 0.5);
    return mapping;
}

QRectF CanvasMapping::sourceRect() const
{
    return QRectF(origin, QSizeF(static_cast<double>(sourceSize.width) * scale,
                                 static_cast<double>(sourceSize.height) * scale));
}

QRectF CanvasMapping::toView(const CropRectangle& rect) const
{
    // With scale 0.2 and origin 0, 100, a crop at 1000, 500 that is 2000 wide lands at 200, 200
    // and is 400 wide.
    return QRectF(origin.x() + rect.x * scale, origin.y() + rect.y * scale, rect.width * scale, rect.height * scale);
}

QRectF CanvasMapping::toView(const PixelRect& rect) const
{
    return toView(CropRectangle{static_cast<double>(rect.x), static_cast<double>(rect.y),
                                static_cast<double>(rect.width), static_cast<double>(rect.height)});
}

QPointF CanvasMapping::dragTo(const CropRectangle& dragStart, QPointF translation) const
{
    // Without a source to show there is nothing to drag over.
    if (scale <= 0)
        return QPointF(dragStart.x, dragStart.y);
    // The translation is the whole distance since the drag began, in view units; 20 units at scale
    // 0.2 move the crop 100 source pixels.
    return QPointF(dragStart.x + translation.x() / scale, dragStart.y + translation.y() / scale);
}

// Measures straight-line distance, so a movement of 3 across and 4 down counts as 5.
bool dragBegins(QPointF translation) { return std::hypot(translation.x(), translation.y()) >= dragThreshold; }

SuggestionStatus suggestionStatus(bool analysing, const std::optional<SubjectSummary>& subject,
                                  const SubjectAnalysisAvailability& availability)
{
    // The order decides what the user reads: a running analysis hides an earlier subject, and a
    // known subject hides the reason why analysis is unavailable.
    if (analysing)
        return {SuggestionStatus::Kind::analysing, std::string(findingSubjectText)};
    if (subject)
        return {SuggestionStatus::Kind::subjectKnown, {}};
    if (availability.explanation)
        return {SuggestionStatus::Kind::unavailable, *availability.explanation};
    return {SuggestionStatus::Kind::noSubject, std::string(noSubjectText)};
}

std::optional<SubjectSummary> usableSubject(const std::optional<SubjectSummary>& subject, const CropEditing& editing)
{
    // The subject's regions are pixel positions in the image that was analysed; against a source
    // of another size they would mark the wrong place.
    if (!subject || subject->imageSize != editing.sourceSize)
        return std::nullopt;
    return subject;
}

std::optional<SmartCropSuggestion> suggestion(const std::optional<SubjectSummary>& subject,
                                              const CropEditing& editing)
{
    if (!subject)
        return std::nullopt;
    // Built from the target and not from the current crop, so the suggestion stays the same while
    // the user drags or zooms.
    return SmartCropSuggestion(*subject, editing.target);
}

// An empty result means either that no subject region is known or that the crop cuts nothing, so
// cropCutsSubject answers false in both cases.
std::vector<PixelRect> cutRegions(const std::optional<SubjectSummary>& subject, const CropEditing& editing)
{
    if (!subject || !subject->subjectRegion)
        return {};
    return SmartCropSuggestion::cutRegionsOf(*subject->subjectRegion, editing.crop);
}

bool cropCutsSubject(const std::optional<SubjectSummary>& subject, const CropEditing& editing)
{
    return !cutRegions(subject, editing).empty();
}

std::string_view containmentText(const SmartCropSuggestion& suggestion)
{
    return suggestion.containsSubject ? keepsSubjectText : cannotHoldSubjectText;
}

} // namespace cropEditor

CropEditorState::CropEditorState(PlannedOutput output) : output_(std::move(output)) { }

// A stop request may come too late for a callback already on its way; the alive_ check in
// startSubjectAnalysis covers that case.
CropEditorState::~CropEditorState() { subjectTask_.request_stop(); }

// Starts over from the planned output, dropping local edits. The upscaling switch begins on when
// the plan already records a permission.
void CropEditorState::appear()
{
    editing = CropEditing::forOutput(output_);
    allowUpscaling = output_.upscalingPermittedBy.has_value();
}

// False means the model was not touched. True means the patch was handed over; it does not report
// what the model made of it.
bool CropEditorState::apply(WorkspaceModel& model) const
{
    if (!applyEnabled())
        return false;
    const cropEditor::ScopedPatch write = cropEditor::applyPatch(scope, *editing, allowUpscaling, output_);
    model.applyCrop(write.patch, write.scope);
    return true;
}

void CropEditorState::reset(WorkspaceModel& model)
{
    const std::string id = output_.id.str();
    // Clears the overrides of this output alone; those set for the image or the destination remain
    // and can still shape the new plan.
    model.modifyOverrides([&](OverrideSet& overrides) {
        overrides.clear(std::set<OverrideSet::Field>{OverrideSet::Field::crop, OverrideSet::Field::focalPoint,
                                                     OverrideSet::Field::upscaling},
                        OverrideScope::output(id));
    });
    // Has to follow the change of overrides, since output_ still describes the output as it was
    // when the editor opened. If the plan no longer holds this id, editing becomes empty and the
    // crop controls have nothing to act on.
    const PlannedOutput* replanned = model.plan().output(id);
    editing = replanned ? CropEditing::forOutput(*replanned) : std::nullopt;
    allowUpscaling = false;
    dragStart.reset();
}

void CropEditorState::dragBy(const cropEditor::CanvasMapping& mapping, QPointF translation)
{
    if (!editing)
        return;
    // The first call of a drag records the starting crop and later calls measure from it. Since
    // each translation is a total, adding it to the current crop would count movement twice: 10
    // and then 25 would move by 35. dragStart has to be cleared before the next drag, or that one
    // starts from the old place.
    if (!dragStart)
        dragStart = editing->crop;
    const QPointF to = mapping.dragTo(*dragStart, translation);
    editing->moveTo(to.x(), to.y());
}

void CropEditorState::startSubjectAnalysis(WorkspaceModel& model, std::function<void()> changed)
{
    // Set before the request, so a callback that arrives at once can still switch it off.
    analysingSubject = true;
    subjectTask_ = model.subjectSummary(
        output_.sourceID.str(), [this, alive = std::weak_ptr<bool>(alive_),
                                 changed = std::move(changed)](std::optional<SubjectSummary> summary) {
            // Comes before any member is touched, because the callback captures this and may
            // outlive the editor.
            if (alive.expired())
                return;
            // Both fields are settled before changed runs, so a redraw from it sees the finished
            // state. An empty summary ends the analysis too and simply leaves no subject.
            subject = std::move(summary);
            analysingSubject = false;
            if (changed)
                changed();
        });
}

// The status, the suggestion and the cut regions all take the subject from here, so a summary of
// the wrong size counts as none in all three.
std::optional<SubjectSummary> CropEditorState::usableSubject() const
{
    return editing ? cropEditor::usableSubject(subject, *editing) : std::nullopt;
}

cropEditor::SuggestionStatus CropEditorState::suggestionStatus(const SubjectAnalysisAvailability& availability) const
{
    return cropEditor::suggestionStatus(analysingSubject, usableSubject(), availability);
}

std::optional<SmartCropSuggestion> CropEditorState::suggestion() const
{
    return editing ? cropEditor::suggestion(usableSubject(), *editing) : std::nullopt;
}

std::vector<PixelRect> CropEditorState::cutRegions() const
{
    return editing ? cropEditor::cutRegions(usableSubject(), *editing) : std::vector<PixelRect>{};
}

void CropEditorState::useSuggestion()
{
    // A suggestion exists only while editing does, so the crop below needs no test of its own.
    if (const std::optional<SmartCropSuggestion> suggested = suggestion())
        editing->setCrop(suggested->crop.x, suggested->crop.y, suggested->crop.width);
}

void CropEditorState::centre()
{
    if (editing)
        cropEditor::centreLargest(*editing);
}

void CropEditorState::useFitInstead(WorkspaceModel& model) const
{
    const OverrideScope here = OverrideScope::output(output_.id.str());
    // The crop and focal point go first, so that they do not stand beside the fit mode written
    // next. Unlike reset, this keeps the output's upscaling override and leaves the local crop as
    // it is.
    model.modifyOverrides([&](OverrideSet& overrides) {
        overrides.clear(std::set<OverrideSet::Field>{OverrideSet::Field::crop, OverrideSet::Field::focalPoint}, here);
    });
    OverridePatch fit;
    fit.fit = FitMode::fit;
    model.applyCrop(fit, here);
}

} // namespace veltrane::direct
