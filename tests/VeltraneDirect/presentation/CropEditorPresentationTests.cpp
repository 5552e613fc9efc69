// The crop editor without a window: which patch Apply writes at each scope, the
// enlargement warning and when Apply is off, the keys, the number fields'
// reading (non-numbers among them), the canvas mapping and drags, and Apply and
// Reset run against a real workspace model. Then the subject: the suggestion
// row's statuses, the cut strips, a summary of other pixels, the subject task
// and Use Fit Instead's two writes in order.

#include <gtest/gtest.h>

#include <Qt>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/presentation/CropEditorPresentation.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::cropEditor;

namespace {

// Carries ids but no geometry, so a state built on it has nothing to edit until the test sets its
// editing. The ids matter because each scope is made from a different one: source, destination or
// output.
PlannedOutput plannedOutput()
{
    PlannedOutput output;
    output.id = SharedText("s1::web");
    output.sourceID = SharedText("s1");
    output.destinationID = SharedText("web");
    return output;
}

// A 4000 × 3000 source framed for a 2000 × 1000 output at (1000, 500).
CropEditing framed(PixelSize target = {2000, 1000}, CropRectangle crop = {1000, 500, 2000, 1000})
{
    return CropEditing(PixelSize{4000, 3000}, target, crop);
}

// A real model over one read 4000 × 3000 source and the destinations given.
struct Workspace {
    // Members are destroyed in reverse order, so the model goes before the queue declared above
    // it.
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    std::shared_ptr<WorkspaceModel> model;
    // Whether subject analysis works, as the model asks it each time.
    std::shared_ptr<bool> analysisAvailable = std::make_shared<bool>(true);

    explicit Workspace(std::vector<DestinationReference> destinations)
    {
        WorkspaceModel::Environment environment;
        // The lambda shares the flag instead of copying its value, so a test that writes
        // *analysisAvailable later changes what the model is told the next time it asks.
        environment.subjectAnalysisAvailability = [available = analysisAvailable] {
            return SubjectAnalysisAvailability(*available, *available, "Linux 6.1.0");
        };
        environment.mainQueue = queue;
        environment.scheduler = std::make_shared<veltrane::direct::testing::FakeClock>();
        environment.workers = std::make_shared<WorkerPool>(1);
        environment.preferences = std::make_shared<veltrane::direct::testing::MemoryPreferenceStore>();
        model = WorkspaceModel::create(std::move(environment));

        // The source is planted with its facts already read, so planning has a size and format to
        // work from and no file has to exist at this path.
        QueuedSource source;
        source.id = "s1";
        source.sequence = 1;
        source.url = "/photos/harbour.jpg";
        source.identity = FileIdentity{1, 1};
        source.status = QueuedSource::Status::ready();
        source.facts = SourceFacts("s1", 1, source.url.string(), "harbour", std::string(64, 'a'), ImageFormat::jpeg,
                                   PixelSize{4000, 3000}, false, 1, false, std::nullopt);
        source.facts->bitsPerComponent = 8;
        source.facts->isFloatingPoint = false;
        model->setSources({source});
        // Starts from the model's own configuration and replaces the destinations alone, so the
        // other settings keep the values the model was created with.
        ExportConfiguration configuration = model->configuration();
        configuration.destinations = std::move(destinations);
        model->setConfiguration(configuration);
    }
    // Runs what is still queued while the model is alive, because the body of a destructor runs
    // before any member is destroyed.
    ~Workspace() { queue->drain(); }

    static DestinationReference exact(const std::string& id, std::int64_t width, std::int64_t height)
    {
        return DestinationReference::custom(CustomDestination{id, "Custom " + id,
                                                              CustomDestination::Size::exact(width, height),
                                                              std::nullopt, std::nullopt});
    }

    // The id is the source id, "::" and the destination id, as in "s1::web". It must be in the
    // plan, since the result is dereferenced straight away.
    const PlannedOutput& output(const std::string& id) const { return *model->plan().output(id); }
    // A scope without a patch reads as an empty one, so a test can compare with OverridePatch{}
    // whether nothing was stored there or an empty patch was.
    OverridePatch patchAt(const OverrideScope& scope) const
    {
        const auto found = model->overrides().patches.find(scope);
        return found == model->overrides().patches.end() ? OverridePatch{} : found->second;
    }
};

} // namespace

TEST(CropEditorPresentation, ScopesReadOnlyTheirExactTitles)
{
    // Every title must read back as its own scope. The near misses below, which differ by case, a
    // trailing space or a missing word, must give nothing instead of the closest match.
    for (const Scope scope : allScopes())
        EXPECT_EQ(scopeFromRawValue(rawValue(scope)), scope);
    EXPECT_EQ(rawValue(Scope::image), "All destinations for this image");
    for (const char* text : {"this output", "This Output", "This output ", "", "output"})
        EXPECT_EQ(scopeFromRawValue(text), std::nullopt) << text;
}

TEST(CropEditorPresentation, ApplyWritesTheCropHereAndOnlyTheCentreWider)
{
    const CropEditing editing = framed();
    const PlannedOutput output = plannedOutput();

    // Permission to enlarge is passed as true here on purpose: the wider scopes must leave it out
    // of their patch. The focal point is the crop's centre as a share of the source: (1000 + 1000)
    // ÷ 4000 is 0.5, and (500 + 500) ÷ 3000 is one third.
    const ScopedPatch image = applyPatch(Scope::image, editing, true, output);
    EXPECT_EQ(image.scope, OverrideScope::source("s1"));
    ASSERT_TRUE(image.patch.focalPoint);
    EXPECT_DOUBLE_EQ(image.patch.focalPoint->x, 0.5);
    EXPECT_DOUBLE_EQ(image.patch.focalPoint->y, 1000.0 / 3000.0);
    OverridePatch onlyFocalPoint;
    // Takes over the focal point checked just above, so that the comparison fails on any other
    // field the patch might carry, such as a crop or a permission.
    onlyFocalPoint.focalPoint = image.patch.focalPoint;
    EXPECT_EQ(image.patch, onlyFocalPoint);

    const ScopedPatch destination = applyPatch(Scope::destination, editing, true, output);
    EXPECT_EQ(destination.scope, OverrideScope::destination("web"));
    EXPECT_EQ(destination.patch, onlyFocalPoint);

    // At this output the exact crop is written and no focal point. With the toggle off, upscaling
    // stays unset instead of being written as a refusal, which is what lets a permission stored
    // earlier survive an Apply.
    for (const bool allow : {false, true}) {
        const ScopedPatch here = applyPatch(Scope::output, editing, allow, output);
        EXPECT_EQ(here.scope, OverrideScope::output("s1::web"));
        OverridePatch expected;
        expected.crop = CropRectangle{1000, 500, 2000, 1000};
        if (allow)
            expected.upscaling = UpscalingPolicy::permitted;
        EXPECT_EQ(here.patch, expected) << allow;
    }

    // A centred crop is the focal point (0.5, 0.5).
    const ScopedPatch centred = applyPatch(Scope::destination, framed({2000, 1000}, {1000, 1000, 2000, 1000}), false,
                                           output);
    // The crop's centre is (1000 + 1000, 1000 + 500), and 2000 ÷ 4000 and 1500 ÷ 3000 are both
    // 0.5.
    EXPECT_EQ(centred.patch.focalPoint, (FocalPoint{0.5, 0.5}));
}

TEST(CropEditorPresentation, EnlargingCropWarnsAndBlocksApplyOnlyAtThisOutputWithoutPermission)
{
    struct Case {
        const char* name;
        PixelSize target;
        double cropWidth;
        bool enlarges;
    };
    // The factor is the target width divided by the crop width: 2500 ÷ 2000 is 1.25. In the third
    // case it comes to 1.0000000005, which must not count as enlarging, or rounding in the crop's
    // arithmetic could switch Apply off.
    const Case cases[] = {
        {"factor 1.25", {2500, 1250}, 2000, true},
        {"factor exactly 1", {2000, 1000}, 2000, false},
        {"rounding noise above 1", {2000, 1000}, 2000 / 1.0000000005, false},
        {"reduction", {1000, 500}, 2000, false},
    };
    for (const Case& each : cases) {
        // Half the width as height keeps the crop at the 2:1 shape of every target in the table.
        const CropEditing editing = framed(each.target, {1000, 500, each.cropWidth, each.cropWidth / 2});
        EXPECT_EQ(enlarges(editing), each.enlarges) << each.name;
        // Without permission, this output's Apply is off exactly when the crop enlarges. The wider
        // scopes stay on, because the patch they write holds a focal point and no crop.
        EXPECT_EQ(applyEnabled(editing, Scope::output, false), !each.enlarges) << each.name;
        EXPECT_TRUE(applyEnabled(editing, Scope::output, true)) << each.name;
        EXPECT_TRUE(applyEnabled(editing, Scope::image, false)) << each.name;
        EXPECT_TRUE(applyEnabled(editing, Scope::destination, false)) << each.name;
    }
    const CropEditing enlarging = framed({2500, 1250});
    EXPECT_DOUBLE_EQ(upscalingFactor(enlarging), 1.25);
    EXPECT_EQ(enlargeWarning(upscalingFactor(enlarging)), "This crop would enlarge the image 1.25×.");
    // With no editing there is nothing to apply, even where the scope and the permission would
    // allow it.
    EXPECT_FALSE(applyEnabled(std::nullopt, Scope::image, true));

    // A vanishing crop width counts as 1e-9 rather than dividing by zero.
    CropEditing degenerate = enlarging;
    // Set on the field directly, because committing a width of 0 through the number field gives 1
    // and would not reach this case.
    degenerate.crop.width = 0;
    EXPECT_DOUBLE_EQ(upscalingFactor(degenerate), 2500 / 1e-9);
}

TEST(CropEditorPresentation, KeysMoveZoomAndCentreAndPassOthersOn)
{
    // Shift+Right by 10 source pixels, then only as far as the edge, then not at all.
    std::optional<CropEditing> editing = framed({2000, 1000}, {1985, 500, 2000, 1000});
    // The arguments are the key, its text, Shift and whether the key is repeating. The crop is
    // 2000 wide in a 4000 wide source, so x can reach 2000: from 1985 one step gives 1995, the
    // next is cut short at 2000 and the third stays there.
    const KeyAction shiftRight = keyAction(Qt::Key_Right, "", true, false);
    EXPECT_EQ(shiftRight, (KeyAction{KeyAction::Kind::move, 10, 0, 1}));
    perform(shiftRight, editing);
    EXPECT_DOUBLE_EQ(editing->crop.x, 1995);
    perform(shiftRight, editing);
    EXPECT_DOUBLE_EQ(editing->crop.x, 2000);
    perform(shiftRight, editing);
    EXPECT_DOUBLE_EQ(editing->crop.x, 2000);

    struct Case {
        const char* name;
        int key;
        const char* text;
        bool shift;
        KeyAction action;
    };
    // Arrows are recognised by their key whatever text comes with them, while "r" goes by its
    // text: Ctrl+R has the same key but gives a control character and passes on. Plus and equals
    // give the same action, so zooming in works with or without Shift. The factors for plus and
    // minus are reciprocals, so one cancels the other.
    const Case cases[] = {
        {"left", Qt::Key_Left, "", false, {KeyAction::Kind::move, -1, 0, 1}},
        {"up with Shift", Qt::Key_Up, "", true, {KeyAction::Kind::move, 0, -10, 1}},
        {"down, whatever text", Qt::Key_Down, "x", false, {KeyAction::Kind::move, 0, 1, 1}},
        {"plus", Qt::Key_Plus, "+", true, {KeyAction::Kind::zoom, 0, 0, 1 / 1.05}},
        {"equals", Qt::Key_Equal, "=", false, {KeyAction::Kind::zoom, 0, 0, 1 / 1.05}},
        {"minus", Qt::Key_Minus, "-", false, {KeyAction::Kind::zoom, 0, 0, 1.05}},
        {"r", Qt::Key_R, "r", false, {KeyAction::Kind::largestCentred, 0, 0, 1}},
        {"R", Qt::Key_R, "R", true, {KeyAction::Kind::largestCentred, 0, 0, 1}},
        {"a", Qt::Key_A, "a", false, {}},
        {"Return", Qt::Key_Return, "\r", false, {}},
        {"Ctrl+R gives no text", Qt::Key_R, "\x12", false, {}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(keyAction(each.key, each.text, each.shift, false), each.action) << each.name;

    // Held keys are taken without repeating; other keys still pass on.
    EXPECT_EQ(keyAction(Qt::Key_Left, "", false, true).kind, KeyAction::Kind::swallowed);
    EXPECT_FALSE(keyAction(Qt::Key_A, "a", false, true).handled());

    // "r" and "R" give the one largest centred crop, whatever the crop was.
    std::optional<CropEditing> lower = framed({2000, 1000}, {0, 0, 100, 50});
    std::optional<CropEditing> upper = framed({2000, 1000}, {3000, 2000, 500, 250});
    perform(keyAction(Qt::Key_R, "r", false, false), lower);
    perform(keyAction(Qt::Key_R, "R", true, false), upper);
    EXPECT_EQ(lower->crop, (CropRectangle{0, 500, 4000, 2000}));
    EXPECT_EQ(upper->crop, lower->crop);

    // A table key without an editing is handled and changes nothing.
    std::optional<CropEditing> none;
    EXPECT_TRUE(keyAction(Qt::Key_Left, "", false, false).handled());
    perform(keyAction(Qt::Key_Left, "", false, false), none);
    EXPECT_FALSE(none);
}

TEST(CropEditorPresentation, FieldsReadOnlyFiniteNumbers)
{
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    // An empty pair of braces stands for no number. Spaces around a number are accepted, but text
    // after it and a grouping comma are not. "1e400" is a well-formed number too large for a
    // double, and it is refused like the written infinities.
    const Case cases[] = {
        {"1200", 1200.0}, {" 12.5 ", 12.5}, {"0", 0.0},          {"-3", -3.0},           {"+7", 7.0},
        {"nan", {}},      {"NaN", {}},      {"inf", {}},         {"-infinity", {}},      {"1e400", {}},
        {"", {}},         {"  ", {}},       {"twelve", {}},      {"12px", {}},           {"1,024", {}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(readNumber(each.text), each.number) << each.text;

    // Width 0 is a crop 1 pixel wide around the same centre; too wide is the widest.
    CropEditing editing = framed();
    // The editing starts centred on (2000, 1000), which is the centre the two checks below expect
    // to find kept.
    commit(Field::width, 0, editing);
    EXPECT_DOUBLE_EQ(editing.crop.width, 1);
    EXPECT_DOUBLE_EQ(editing.crop.x + editing.crop.width / 2, 2000);
    EXPECT_DOUBLE_EQ(editing.crop.y + editing.crop.height / 2, 1000);
    // The height is held to what fits. At 2:1 the widest crop is 4000 × 2000, and keeping the
    // centre at y = 1000 puts its top at 0.
    commit(Field::height, 1e9, editing);
    EXPECT_EQ(editing.crop, (CropRectangle{0, 0, 4000, 2000}));
    // The crop now fills the source's width, so x has no room to move and 10.5 goes back to 0.
    commit(Field::x, 10.5, editing);
    EXPECT_DOUBLE_EQ(editing.crop.x, 0);

    // The texts round to the nearest pixel: 999.5 reads 1000 and 500.4 reads 500. The accessible
    // value rounds in the same way, so the fields and the spoken text agree.
    const CropRectangle shown{999.5, 500.4, 2000, 1000};
    EXPECT_EQ(fieldText(Field::x, shown), "1000");
    EXPECT_EQ(fieldText(Field::y, shown), "500");
    EXPECT_EQ(accessibleValue(shown), "2000 by 1000 pixels at 1000, 500");
    EXPECT_EQ(accessibleLabel(Field::width), "Width in source pixels");
}

TEST(CropEditorPresentation, TextsOfTheSheet)
{
    EXPECT_EQ(title("harbour.jpg", "Instagram Portrait"), "Crop · harbour.jpg → Instagram Portrait");
    EXPECT_EQ(outputText(PixelSize{1080, 1350}), "Output 1080 × 1350 px");
    // 1 ÷ 0.3 is 3.333…, which is cut to two decimals in the text.
    EXPECT_EQ(enlargeWarning(1.0 / 0.3), "This crop would enlarge the image 3.33×.");
}

TEST(CropEditorPresentation, CanvasMappingScalesCentresAndDrags)
{
    // 4000 × 3000 on a 672 × 380 canvas: s = 380 ÷ 3000, centred across.
    const CanvasMapping mapping = CanvasMapping::of(QSizeF(672, 380), PixelSize{4000, 3000});
    // The smaller of the two ratios is taken so that the whole image fits: 672 ÷ 4000 is 0.168 and
    // 380 ÷ 3000 is about 0.127. The image is then about 507 points wide, which leaves roughly 83
    // on each side.
    EXPECT_DOUBLE_EQ(mapping.scale, 380.0 / 3000.0);
    EXPECT_DOUBLE_EQ(mapping.origin.x(), (672 - 4000 * 380.0 / 3000.0) / 2);
    EXPECT_NEAR(mapping.origin.y(), 0, 1e-9);
    const QRectF crop = mapping.toView(CropRectangle{1000, 500, 2000, 1000});
    EXPECT_DOUBLE_EQ(crop.left(), mapping.origin.x() + 1000 * mapping.scale);
    EXPECT_DOUBLE_EQ(crop.width(), 2000 * mapping.scale);

    // At s = 0.1 a 40-point move is 400 source pixels.
    const CanvasMapping tenth = CanvasMapping::of(QSizeF(400, 300), PixelSize{4000, 3000});
    EXPECT_DOUBLE_EQ(tenth.scale, 0.1);
    // The move is divided by the scale and added to the crop's corner: 1000 + 40 ÷ 0.1 is 1400,
    // and 500 - 20 ÷ 0.1 is 300.
    EXPECT_EQ(tenth.dragTo(CropRectangle{1000, 500, 2000, 1000}, QPointF(40, -20)), QPointF(1400, 300));

    EXPECT_FALSE(dragBegins(QPointF(9, 0)));
    // The distance is the straight line, about 9.2 for (6, 7), and not the sum of both parts,
    // which would be 13 and start a drag. Exactly 10 does start one.
    EXPECT_FALSE(dragBegins(QPointF(6, 7)));
    EXPECT_TRUE(dragBegins(QPointF(0, 10)));

    // Nothing to show: no scale, and a drag stays where it began.
    const CanvasMapping empty = CanvasMapping::of(QSizeF(400, 300), PixelSize{0, 0});
    // A source without pixels gives scale 0, which dragTo() must not divide by; it returns the
    // corner of the crop it was given.
    EXPECT_EQ(empty.scale, 0);
    EXPECT_EQ(empty.dragTo(CropRectangle{5, 6, 7, 8}, QPointF(40, 40)), QPointF(5, 6));
}

TEST(CropEditorPresentation, DragMovesFromTheCropAtItsStartAndStopsAtTheEdges)
{
    CropEditorState state(plannedOutput());
    state.editing = framed();
    const CanvasMapping tenth = CanvasMapping::of(QSizeF(400, 300), PixelSize{4000, 3000});
    state.dragBy(tenth, QPointF(10, 0));
    // Each call gives the whole move since the drag began, not the part since the last call. The
    // second therefore replaces the first: 1000 + 40 ÷ 0.1 is 1400, where adding both would give
    // 1500.
    state.dragBy(tenth, QPointF(40, 0));
    EXPECT_EQ(state.editing->crop, (CropRectangle{1400, 500, 2000, 1000}));
    // The pointer goes on past the edge; the crop stops there and keeps its size.
    state.dragBy(tenth, QPointF(900, 900));
    // The move asks for 9000 source pixels each way. The corner stops at 4000 - 2000 across and
    // 3000 - 1000 down, which are both 2000.
    EXPECT_EQ(state.editing->crop, (CropRectangle{2000, 2000, 2000, 1000}));
    state.endDrag();
    // dragStart holds the crop that moves are measured from. It has to be empty after a drag, or
    // the next one would start from an old position.
    EXPECT_FALSE(state.dragStart);
}

TEST(CropEditorPresentation, ApplyWritesAtTheChosenScopeAndKeepsOtherFields)
{
    Workspace workspace({Workspace::exact("web", 2000, 1000)});
    WorkspaceModel& model = *workspace.model;
    const OverrideScope here = OverrideScope::output("s1::web");

    // An upscaling permission stored before stays when Apply runs with the toggle off.
    OverridePatch permitted;
    permitted.upscaling = UpscalingPolicy::permitted;
    // Plants the earlier permission through the same call that Apply uses.
    model.applyCrop(permitted, here);

    CropEditorState state(workspace.output("s1::web"));
    state.appear();
    // The output reduces its source, so nothing permits it to enlarge.
    EXPECT_FALSE(state.allowUpscaling);
    // Takes x, y and width; the height of 1000 checked below follows from the output's 2:1 shape.
    state.editing->setCrop(1000, 500, 2000);
    EXPECT_TRUE(state.apply(model));
    EXPECT_EQ(workspace.patchAt(here).crop, (CropRectangle{1000, 500, 2000, 1000}));
    // Apply's patch had no upscaling value, so the stored one stays. The written patch is merged
    // into what the scope holds and does not replace it.
    EXPECT_EQ(workspace.patchAt(here).upscaling, UpscalingPolicy::permitted);

    // Wider: only the focal point, and this output's own patch as it was.
    state.scope = Scope::image;
    // The same editing is applied again at a wider scope. The crop stored at this output must
    // survive, since the image scope writes to another key.
    EXPECT_TRUE(state.apply(model));
    OverridePatch focal;
    focal.focalPoint = FocalPoint{0.5, 1000.0 / 3000.0};
    EXPECT_EQ(workspace.patchAt(OverrideScope::source("s1")), focal);
    EXPECT_EQ(workspace.patchAt(here).crop, (CropRectangle{1000, 500, 2000, 1000}));
    state.scope = Scope::destination;
    EXPECT_TRUE(state.apply(model));
    EXPECT_EQ(workspace.patchAt(OverrideScope::destination("web")), focal);
    EXPECT_EQ(model.overrideRefusal(), std::nullopt);
}

TEST(CropEditorPresentation, ApplyIsRefusedWhileAnEnlargingCropLacksPermission)
{
    // 5000 × 2500 is larger than the 4000 × 3000 source, so this output cannot be made without
    // enlarging.
    Workspace workspace({Workspace::exact("big", 5000, 2500)});
    WorkspaceModel& model = *workspace.model;
    const PlannedOutput& output = workspace.output("s1::big");
    CropEditorState state(output);
    state.appear();
    // Planned without permission the output cannot be made, so it has no crop
    // to edit; the user's editing is made here as a larger target would give it.
    ASSERT_FALSE(output.upscalingPermittedBy);
    EXPECT_FALSE(state.editing);
    state.editing = CropEditing(PixelSize{4000, 3000}, PixelSize{5000, 2500});
    EXPECT_FALSE(state.allowUpscaling);
    // A refused Apply returns false and leaves the overrides empty, so a caller can tell from the
    // result that nothing was written.
    EXPECT_FALSE(state.apply(model));
    EXPECT_TRUE(model.overrides().isEmpty());
    state.allowUpscaling = true;
    EXPECT_TRUE(state.apply(model));
    EXPECT_EQ(workspace.patchAt(OverrideScope::output("s1::big")).upscaling, UpscalingPolicy::permitted);
    // Read from the model again, because the permission just written makes a new plan, and that
    // plan must name what permits the enlargement.
    EXPECT_TRUE(model.plan().output("s1::big")->upscalingPermittedBy);
}

TEST(CropEditorPresentation, ResetClearsThisOutputsFramingOnlyAndKeepsTheScope)
{
    Workspace workspace({Workspace::exact("web", 2000, 1000)});
    WorkspaceModel& model = *workspace.model;
    const OverrideScope here = OverrideScope::output("s1::web");
    // Sets the three framing fields that Reset clears, and a format, which has nothing to do with
    // framing and must still be there afterwards.
    OverridePatch mine;
    mine.crop = CropRectangle{0, 0, 2000, 1000};
    mine.focalPoint = FocalPoint{0.1, 0.1};
    mine.upscaling = UpscalingPolicy::permitted;
    mine.format = ImageFormat::png;
    model.applyCrop(mine, here);
    OverridePatch wider;
    wider.focalPoint = FocalPoint{0.9, 0.9};
    model.applyCrop(wider, OverrideScope::source("s1"));

    CropEditorState state(workspace.output("s1::web"));
    state.appear();
    // The stored crop is shown as it is, although focal points are stored both here and at the
    // source. An explicit crop wins over them.
    EXPECT_EQ(state.editing->crop, (CropRectangle{0, 0, 2000, 1000}));
    // Chosen to differ from the scope that Reset works on: Reset clears this output's patch
    // whatever scope is picked, and leaves the picker alone.
    state.scope = Scope::destination;
    state.reset(model);

    OverridePatch formatOnly;
    formatOnly.format = ImageFormat::png;
    EXPECT_EQ(workspace.patchAt(here), formatOnly);
    EXPECT_EQ(workspace.patchAt(OverrideScope::source("s1")), wider);
    EXPECT_EQ(state.scope, Scope::destination);
    EXPECT_FALSE(state.allowUpscaling);
    // The source's focal point frames the re-planned output now.
    ASSERT_TRUE(state.editing);
    EXPECT_EQ(state.editing->crop, CropEditing::forOutput(workspace.output("s1::web"))->crop);
    // A centred 4000 × 2000 crop would sit at y = 500. The source's focal point at 0.9 pulls it
    // further down, which shows that the wider patch took over.
    EXPECT_GT(state.editing->crop.y, 500);
}

TEST(CropEditorPresentation, ResetLeavesNoEditingWhenTheOutputLosesItsGeometry)
{
    Workspace workspace({Workspace::exact("big", 5000, 2500)});
    WorkspaceModel& model = *workspace.model;
    OverridePatch permitted;
    permitted.upscaling = UpscalingPolicy::permitted;
    // With the permission stored before the state is made, the plan has geometry for this output.
    // The editing therefore exists and the toggle starts switched on.
    model.applyCrop(permitted, OverrideScope::output("s1::big"));

    CropEditorState state(workspace.output("s1::big"));
    state.appear();
    ASSERT_TRUE(state.editing);
    EXPECT_TRUE(state.allowUpscaling);
    // Reset removes the permission too, and the new plan can no longer make the output. The old
    // editing must go with it, or Apply would work on a crop for an output without geometry.
    state.reset(model);
    EXPECT_FALSE(state.editing);
    EXPECT_FALSE(state.applyEnabled());
}

// The subject

namespace {

// The image size defaults to 1000 × 1000 because a summary is usable just when it matches the
// source size of the editing; one test below passes another size to break that match.
SubjectSummary subjectAt(PixelRect region, PixelSize image = {1000, 1000})
{
    return SubjectSummary{image, region, SubjectCrop::Basis::mask};
}

} // namespace

TEST(CropEditorSubject, TheRowSaysWhatTheAnalysisFound)
{
    const SubjectAnalysisAvailability available(true, true, "Linux 6.1.0");
    const SubjectAnalysisAvailability absent(false, false, "Linux 6.1.0");
    const SubjectSummary subject = subjectAt(PixelRect{100, 100, 200, 200});
    using Kind = SuggestionStatus::Kind;
    struct Case {
        const char* name;
        bool analysing;
        std::optional<SubjectSummary> subject;
        const SubjectAnalysisAvailability& availability;
        SuggestionStatus status;
    };
    // The order of the checks shows in the first row: a running analysis is reported even with
    // availability absent. A known subject has an empty text, since the row then offers the
    // suggestion itself. Lack of analysis and lack of a subject have different texts, so the user
    // can tell which it is.
    const Case cases[] = {
        {"analysing", true, std::nullopt, absent, {Kind::analysing, "Finding the subject…"}},
        {"subject known", false, subject, available, {Kind::subjectKnown, ""}},
        {"unavailable", false, std::nullopt, absent,
         {Kind::unavailable, std::string(SubjectAnalysisAvailability::absentExplanation)}},
        {"no subject", false, std::nullopt, available,
         {Kind::noSubject, "No subject was found for a suggestion; the crop stays where you put it."}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(suggestionStatus(each.analysing, each.subject, each.availability), each.status) << each.name;

    const CropEditing editing(PixelSize{1000, 1000}, PixelSize{500, 500});
    const auto suggested = suggestion(subject, editing);
    ASSERT_TRUE(suggested);
    EXPECT_EQ(containmentText(*suggested), "Suggested crop keeps the detected subject inside.");
    // Without a summary there is no suggestion at all, rather than a centred crop presented as
    // one.
    EXPECT_FALSE(suggestion(std::nullopt, editing));
}

TEST(CropEditorSubject, TheCropCutsStripsOffTheSubject)
{
    const std::optional<SubjectSummary> subject = subjectAt(PixelRect{100, 100, 200, 200});
    struct Case {
        const char* name;
        CropRectangle crop;
        std::vector<PixelRect> strips;
    };
    // The subject spans 100 to 300 both ways. A crop that starts at x = 150 cuts off a strip 50
    // wide and 200 high, and one that starts at 400 misses the subject, so the strip is the whole
    // region. Starting at 100.4 cuts 0.4 of a pixel, which is dropped, while 101 cuts a full pixel
    // and counts.
    const Case cases[] = {
        {"cuts the left side", {150, 0, 400, 400}, {PixelRect{100, 100, 50, 200}}},
        {"beside the subject", {400, 0, 400, 400}, {PixelRect{100, 100, 200, 200}}},
        {"holds it", {50, 50, 300, 300}, {}},
        {"past by less than half a pixel", {100.4, 50, 300, 300}, {}},
        {"one pixel past its edge", {101, 50, 300, 300}, {PixelRect{100, 100, 1, 200}}},
    };
    for (const Case& each : cases) {
        const CropEditing editing(PixelSize{1000, 1000}, PixelSize{500, 500}, each.crop);
        // Makes sure the constructor kept the crop as given. If it had moved or resized it, the
        // strips below would be those of another crop.
        ASSERT_EQ(editing.crop, each.crop) << each.name;
        EXPECT_EQ(cutRegions(subject, editing), each.strips) << each.name;
        EXPECT_EQ(cropCutsSubject(subject, editing), !each.strips.empty()) << each.name;
    }
    // A summary without a region: a suggestion, but nothing to cut.
    const CropEditing beside(PixelSize{1000, 1000}, PixelSize{500, 500}, CropRectangle{400, 0, 400, 400});
    const std::optional<SubjectSummary> noRegion = SubjectSummary{PixelSize{1000, 1000}, std::nullopt, {}};
    EXPECT_TRUE(suggestion(noRegion, beside));
    EXPECT_TRUE(cutRegions(noRegion, beside).empty());
}

TEST(CropEditorSubject, ASummaryOfOtherPixelsCountsAsNoSubject)
{
    CropEditorState state(plannedOutput());
    state.editing = CropEditing(PixelSize{1000, 1000}, PixelSize{500, 500}, CropRectangle{400, 0, 400, 400});
    const SubjectAnalysisAvailability available(true, true, "Linux 6.1.0");
    // Measured on the picture lying on its side: the same file, other pixels.
    state.subject = subjectAt(PixelRect{100, 100, 200, 200}, PixelSize{1000, 800});
    EXPECT_FALSE(state.usableSubject());
    EXPECT_EQ(state.suggestionStatus(available).kind, SuggestionStatus::Kind::noSubject);
    EXPECT_FALSE(state.suggestion());
    EXPECT_TRUE(state.cutRegions().empty());
    const CropRectangle before = state.editing->crop;
    // With no usable subject there is no suggestion to take, so the call must leave the crop as it
    // was.
    state.useSuggestion();
    EXPECT_EQ(state.editing->crop, before);

    // The same region with the matching size makes everything work again. The crop starts at x =
    // 400, beyond the subject's right edge at 300, so the whole subject is one cut strip.
    state.subject = subjectAt(PixelRect{100, 100, 200, 200});
    EXPECT_EQ(state.suggestionStatus(available).kind, SuggestionStatus::Kind::subjectKnown);
    EXPECT_EQ(state.cutRegions().size(), 1u);
    // Use Suggestion and Centre change the editing only.
    state.useSuggestion();
    EXPECT_EQ(state.editing->crop, state.suggestion()->crop);
    EXPECT_TRUE(state.cutRegions().empty());
    state.centre();
    // The output is square and so is the source, so the largest centred crop is the entire image.
    EXPECT_EQ(state.editing->crop, (CropRectangle{0, 0, 1000, 1000}));
}

TEST(CropEditorSubject, UseFitInsteadClearsTheFramingThenSetsFitAtThisOutput)
{
    Workspace workspace({Workspace::exact("web", 2000, 1000)});
    WorkspaceModel& model = *workspace.model;
    const OverrideScope here = OverrideScope::output("s1::web");
    OverridePatch mine;
    mine.crop = CropRectangle{0, 0, 2000, 1000};
    mine.focalPoint = FocalPoint{0.2, 0.2};
    mine.upscaling = UpscalingPolicy::permitted;
    model.applyCrop(mine, here);

    // Each write of the overrides, as the model's observers see it.
    std::vector<OverridePatch> writes;
    // The patch is copied inside the callback, at the moment of each write. Reading it after the
    // call would show the final state and hide the order.
    const Subscription watching = model.observe([&](WorkspaceModel::Field field) {
        if (field == WorkspaceModel::Field::overrides)
            writes.push_back(workspace.patchAt(here));
    });
    CropEditorState state(workspace.output("s1::web"));
    state.appear();
    // Use Fit Instead writes at this output whatever scope is picked; the destination's patch is
    // checked to be empty below.
    state.scope = Scope::destination;
    state.useFitInstead(model);

    OverridePatch cleared;
    cleared.upscaling = UpscalingPolicy::permitted;
    OverridePatch fitted = cleared;
    fitted.fit = FitMode::fit;
    // The first write removes the crop and the focal point and the second adds the fit mode. The
    // upscaling permission is in both, so this clears less than Reset does.
    EXPECT_EQ(writes, (std::vector<OverridePatch>{cleared, fitted}));
    EXPECT_EQ(workspace.patchAt(OverrideScope::destination("web")), OverridePatch{});
    EXPECT_EQ(model.overrideRefusal(), std::nullopt);
}

TEST(CropEditorSubject, TheTaskAsksOnceUsesTheKeptSummaryAndIgnoresALateAnswer)
{
    Workspace workspace({Workspace::exact("web", 2000, 1000)});
    WorkspaceModel& model = *workspace.model;
    // Measured on 4000 × 3000, the size of the planted source, so it fits the pixels being edited.
    const SubjectSummary kept{PixelSize{4000, 3000}, PixelRect{1000, 1000, 500, 500}, SubjectCrop::Basis::mask};
    model.setSubjectSummaries({{"s1", kept}});

    CropEditorState state(workspace.output("s1::web"));
    state.appear();
    int changes = 0;
    // The callback counts answers. Even with a summary already kept, the answer comes through the
    // main queue, so the state must read as analysing until the queue is drained.
    state.startSubjectAnalysis(model, [&] { ++changes; });
    EXPECT_TRUE(state.analysingSubject);
    EXPECT_EQ(state.suggestionStatus(model.subjectAnalysisAvailability()).kind, SuggestionStatus::Kind::analysing);
    workspace.queue->drain();
    EXPECT_FALSE(state.analysingSubject);
    EXPECT_EQ(state.subject, kept);
    EXPECT_EQ(changes, 1);
    // No analysis was run: the summary set on the model was enough to answer.
    EXPECT_EQ(model.subjectReviews().runCount(), 0);

    // Without analysis the task returns at once with nothing, and the row explains.
    *workspace.analysisAvailable = false;
    // A fresh state, so that the subject found by the first one cannot stand in for an answer
    // here.
    CropEditorState off(workspace.output("s1::web"));
    off.appear();
    // An empty callback is accepted, so a caller with nothing to update need not supply one.
    off.startSubjectAnalysis(model, {});
    workspace.queue->drain();
    EXPECT_FALSE(off.subject);
    const SuggestionStatus status = off.suggestionStatus(model.subjectAnalysisAvailability());
    EXPECT_EQ(status.kind, SuggestionStatus::Kind::unavailable);
    EXPECT_EQ(status.text, SubjectAnalysisAvailability::absentExplanation);

    // An answer that comes after the sheet closed changes nothing and calls nobody.
    *workspace.analysisAvailable = true;
    // Held by pointer so that the state can be destroyed, as a closing sheet would be, between the
    // start of the task and its answer.
    auto closing = std::make_unique<CropEditorState>(workspace.output("s1::web"));
    closing->appear();
    closing->startSubjectAnalysis(model, [&] { ADD_FAILURE() << "a closed sheet heard the answer"; });
    closing.reset();
    // Delivers the late answer with the state already gone. The task must notice this instead of
    // reaching into the destroyed object, and the callback fails the test if it is called.
    workspace.queue->drain();
}

TEST(CropEditorSubject, AnExifRotatedJpegIsMeasuredUprightByThePlanAndByTheReview)
{
    // Declared before the workspace, so the folder is removed after the model that imports from it
    // has gone.
    veltrane::testing::TemporaryDirectory folder;
    // Stored 120 × 80 and tagged to be turned a quarter: upright 80 × 120.
    const auto file = veltrane::testing::makeImage(
        folder / "turned.jpg", "-size 120x80 xc:white -fill red -draw 'rectangle 30,20 70,60' -quality 92");
    // EXIF orientation 6 swaps the sides when the image is shown upright, which is why width and
    // height trade places in the sizes expected below.
    veltrane::testing::setOrientation(file, 6);
    Workspace workspace({Workspace::exact("web", 40, 40)});
    WorkspaceModel& model = *workspace.model;
    // Takes out the source planted by Workspace, so that the imported file is the single source
    // the wait below looks for.
    model.setSources({});
    model.importURLs({file});
    // Importing finishes through the queue, so the test runs it until the facts are read and a
    // plan exists. Stopping earlier could find the source present but without outputs.
    ASSERT_TRUE(workspace.queue->runUntil([&] {
        return !model.importsPending() && model.sources().size() == 1 && model.sources().front().facts &&
               !model.plan().outputs.empty();
    }));
    // A copy, so that it stays valid if the plan is made again while the queue runs below.
    const PlannedOutput output = model.plan().outputs.front();
    ASSERT_TRUE(output.geometry);
    EXPECT_EQ(output.geometry->sourceSize, (PixelSize{80, 120}));
    EXPECT_EQ(CropEditing::forOutput(output)->sourceSize, (PixelSize{80, 120}));

    // The outer optional tells whether an answer came and the inner one whether it holds a
    // summary. With a single one, "not answered yet" and "no summary" would look the same to the
    // wait.
    std::optional<std::optional<SubjectSummary>> answer;
    (void)model.subjectSummary(output.sourceID.str(), [&](std::optional<SubjectSummary> summary) { answer = summary; });
    ASSERT_TRUE(workspace.queue->runUntil([&] { return answer.has_value(); }));
    // An empty answer skips the rest instead of failing, because the result depends on the
    // computer's own analysis. The plan's half has been checked by then.
    if (!*answer)
        GTEST_SKIP() << "this computer's subject analysis gave no summary";
    // The review must report the upright size that the plan uses. With 120 × 80 the summary would
    // count as one of other pixels and the editor would ignore it.
    EXPECT_EQ((*answer)->imageSize, (PixelSize{80, 120}));
}
