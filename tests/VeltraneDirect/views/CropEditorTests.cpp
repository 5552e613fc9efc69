// The crop editor sheet offscreen, driven by keys and the mouse: the drag's
// threshold and scale, the number fields (Return commits only there), the keys,
// Apply, Reset, an output without geometry, the upscaling toggle on appearing,
// the accessibility element, and the picture decoded upright off the GUI thread.
// Then the subject: the suggestion row, the outline and the strips following
// the crop, Use Suggestion, Centre and Use Fit Instead, a kept summary, and
// analysis turned off.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/CropCanvas.h"
#include "VeltraneDirect/views/CropEditor.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using cropEditor::Field;

namespace {

// The id becomes the second half of the output's id: with source s1, exact("web", 2000, 1000)
// gives the output s1::web. The exact size also fixes the crop's shape, here 2 : 1.
DestinationReference exact(const std::string& id, std::int64_t width, std::int64_t height)
{
    return DestinationReference::custom(
        CustomDestination{id, "Custom " + id, CustomDestination::Size::exact(width, height), std::nullopt, std::nullopt});
}

// One source and one destination on a real model, and the editor for their
// output, shown and appeared.
struct Sheet {
    // Declared before the editor and so destroyed after it, which keeps the model and its queue
    // alive until the editor is gone.
    WorkspaceFixture fixture;
    std::unique_ptr<CropEditor> editor;

    Sheet(QueuedSource source, DestinationReference destination, bool show = true)
    {
        setUp(std::move(source), std::move(destination), show);
    }

    // The leading flag is passed to the workspace fixture before anything else is set up. The
    // subject tests use it to state whether analysis is available; the other constructor keeps the
    // fixture's default.
    Sheet(bool subjectAnalysisAvailable, QueuedSource source, DestinationReference destination, bool show = true)
        : fixture(subjectAnalysisAvailable)
    {
        setUp(std::move(source), std::move(destination), show);
    }

    // Destinations and source go in before open(), because the editor is made for the first output
    // of the plan and the plan needs both.
    void setUp(QueuedSource source, DestinationReference destination, bool show)
    {
        fixture.useDestinations({std::move(destination)});
        fixture.setSources({std::move(source)});
        open(show);
    }

    void open(bool show = true)
    {
        // Each call makes a new editor from the model's current plan and then drops the old one.
        // Tests call open() again after changing the model, and pointers taken from the former
        // editor are no longer valid.
        editor = std::make_unique<CropEditor>(fixture.model, fixture.model->plan().outputs.front());
        // Plain digits, whatever this computer's locale; the locale's own format has a test of its own.
        editor->setLocale(QLocale::c());
        // An editor left unshown gives a test time to change the locale or the model before the
        // sheet appears.
        if (!show)
            return;
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }

    CropCanvas& canvas() const { return *editor->canvas(); }
    // Reads the editing state without checking that there is one, so it is only for outputs with
    // geometry. It returns a reference that follows later edits; tests that compare before and
    // after take a copy.
    const CropRectangle& crop() const { return editor->state().editing->crop; }
    WorkspaceModel& model() const { return *fixture.model; }
    const OverrideSet& overrides() const { return fixture.model->overrides(); }

    // Until the worker has made the picture (or failed) and the main queue handed it over.
    void waitForPicture()
    {
        // Two things must happen: the worker finishes, and its result is taken from the manual
        // queue. The loop therefore drains the queue again and again with short waits between, for
        // 20 seconds at the most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (editor->pictureLoading() && std::chrono::steady_clock::now() < deadline) {
            fixture.queue->drain();
            QTest::qWait(5);
        }
        // A decode that failed has finished too, so this says nothing about there being a picture.
        // Callers check hasPicture().
        EXPECT_FALSE(editor->pictureLoading());
    }

    void type(Field field, const QString& text, int key = Qt::Key_Return)
    {
        QLineEdit* edit = editor->field(field);
        edit->setFocus();
        // Selecting the old text first makes the typed text replace it; otherwise "1000" typed
        // into "3000" would join the old digits.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, static_cast<Qt::Key>(key));
    }
};

} // namespace

TEST(CropEditor, DragStartsAfterTenPointsAndMovesByTheDisplayScale)
{
    // 4000 × 3800 on a 672 × 380 canvas: s = 0.1. The output takes a 4000 × 2000 band at y 900.
    Sheet sheet(readSource(1, "harbour", {4000, 3800}), exact("web", 2000, 1000));
    CropCanvas& canvas = sheet.canvas();
    // The scale is the smaller of 672 ÷ 4000 = 0.168 and 380 ÷ 3800 = 0.1. With exactly 0.1, each
    // point of the drag is 10 source pixels and the expected values can be read off.
    ASSERT_DOUBLE_EQ(canvas.mapping().scale, 0.1);
    ASSERT_EQ(sheet.crop(), (CropRectangle{0, 900, 4000, 2000}));
    const QPoint inside = canvas.mapping().toView(sheet.crop()).center().toPoint();

    QTest::mousePress(&canvas, Qt::LeftButton, {}, inside);
    QTest::mouseMove(&canvas, inside + QPoint(0, 9));
    EXPECT_EQ(sheet.crop().y, 900) << "a 9-point move is no drag";
    QTest::mouseMove(&canvas, inside + QPoint(0, 40));
    // The 40 points count from the press, not from where the threshold was passed: 40 ÷ 0.1 = 400,
    // and 900 + 400 = 1300. Counting from the tenth point would give 1200.
    EXPECT_EQ(sheet.crop().y, 1300);
    EXPECT_EQ(sheet.editor->field(Field::y)->text(), "1300");
    // Back to 5 points from the press: the drag goes on once begun.
    QTest::mouseMove(&canvas, inside + QPoint(0, 5));
    // 5 ÷ 0.1 = 50 pixels from the crop as it was at the press, so 950. Moves do not add up, and
    // the threshold is not asked again during a drag.
    EXPECT_EQ(sheet.crop().y, 950);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, inside + QPoint(0, 5));
    // The release must clear the drag's start, or the next press would continue from an old crop.
    EXPECT_FALSE(sheet.editor->state().dragStart);

    // A press on the shade outside the crop drags nothing.
    const QPoint outside = canvas.mapping().toView(sheet.crop()).topLeft().toPoint() - QPoint(0, 20);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, outside);
    // 40 points would be well past the threshold and would move the crop if the press had counted
    // as inside it.
    QTest::mouseMove(&canvas, outside + QPoint(0, 40));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, outside + QPoint(0, 40));
    EXPECT_EQ(sheet.crop().y, 950);
    EXPECT_TRUE(sheet.overrides().isEmpty()) << "nothing is written before Apply";
}

// The canvas handles arrows, plus, minus and R, and lets other keys travel on to the dialog. Both
// sides are checked, since a canvas that swallowed Return would leave Apply without its key.
TEST(CropEditor, KeysOnTheCanvasMoveZoomAndPassTheRestToTheSheet)
{
    Sheet sheet(readSource(1, "harbour", {4000, 3000}), exact("web", 2000, 1000));
    CropCanvas& canvas = sheet.canvas();
    EXPECT_TRUE(canvas.hasFocus()) << "the canvas takes the focus on appearing";
    const CropRectangle start = sheet.crop();
    // The widest 2 : 1 crop of a 4000 × 3000 source is 4000 × 2000, centred at y = (3000 − 2000) ÷
    // 2 = 500.
    ASSERT_EQ(start, (CropRectangle{0, 500, 4000, 2000}));

    QTest::keyClick(&canvas, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(sheet.crop().y, 510);
    QTest::keyClick(&canvas, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(sheet.crop().y, 509) << "arrows work whatever the modifiers";
    QTest::keyClick(&canvas, Qt::Key_Minus);
    EXPECT_EQ(sheet.crop().width, 4000) << "already the widest";
    QTest::keyClick(&canvas, Qt::Key_Plus, Qt::ShiftModifier);
    // Plus narrows the crop by a factor of 1.05, to about 3809.5 pixels. The result is not rounded
    // to whole pixels.
    EXPECT_DOUBLE_EQ(sheet.crop().width, 4000 / 1.05);
    // A held key does not repeat.
    const CropRectangle held = sheet.crop();
    QTest::keyEvent(QTest::KeyAction::Press, &canvas, Qt::Key_Left, Qt::NoModifier, -1);
    // Built by hand to set the last argument, which marks the event as an auto-repeat. The crop
    // may then have moved by the first press only, 1 pixel and not 2.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&canvas, &repeat);
    EXPECT_DOUBLE_EQ(sheet.crop().x, held.x - 1);
    QTest::keyClick(&canvas, Qt::Key_R, Qt::ShiftModifier);
    EXPECT_EQ(sheet.crop(), start);
    QTest::keyClick(&canvas, Qt::Key_A);
    // A letter the canvas has no use for changes nothing and does not close the sheet.
    EXPECT_EQ(sheet.crop(), start);
    EXPECT_TRUE(sheet.editor->isVisible());

    // Return is not the canvas's: it reaches Apply, which writes and closes.
    QTest::keyClick(&canvas, Qt::Key_Down);
    QTest::keyClick(&canvas, Qt::Key_Return);
    EXPECT_FALSE(sheet.editor->isVisible());
    EXPECT_EQ(sheet.editor->result(), QDialog::Accepted);
    // The canvas was back at y = 500 after R, so one press of Down makes 501. Until Return the
    // change existed only in the editor's state.
    EXPECT_EQ(sheet.overrides().effectivePatch("s1", "web").crop, (CropRectangle{0, 501, 4000, 2000}));
}

TEST(CropEditor, FieldsCommitOnReturnAndFocusLossAndIgnoreWhatIsNoNumber)
{
    Sheet sheet(readSource(1, "harbour", {4000, 3000}), exact("web", 2000, 1000));
    // Width 0 is a crop 1 pixel wide around the same centre; Return stays in the field.
    sheet.type(Field::width, "0");
    EXPECT_DOUBLE_EQ(sheet.crop().width, 1);
    EXPECT_DOUBLE_EQ(sheet.crop().x + sheet.crop().width / 2, 2000);
    EXPECT_DOUBLE_EQ(sheet.crop().y + sheet.crop().height / 2, 1500);
    // At 2 : 1 a width of 1 goes with a height of 0.5, which the field shows rounded to 1.
    EXPECT_EQ(sheet.editor->field(Field::height)->text(), "1");
    EXPECT_TRUE(sheet.editor->isVisible());
    EXPECT_TRUE(sheet.overrides().isEmpty());

    // Losing the focus commits too; the fields show the clamped crop.
    QLineEdit* width = sheet.editor->field(Field::width);
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "9000");
    // Moving the focus to the canvas is the commit here, since no Return was typed.
    sheet.canvas().setFocus();
    // 9000 is wider than the source, so the width is held at 4000. The centre stays at (2000,
    // 1500), which puts the crop back at (0, 500).
    EXPECT_EQ(sheet.crop(), (CropRectangle{0, 500, 4000, 2000}));
    EXPECT_EQ(width->text(), "4000");

    // Covers words that a number parser may accept as non-finite, a value too large for a double
    // (1e400) and plain text. Each must leave the crop alone and have the field show the current
    // number again.
    for (const char* text : {"nan", "inf", "1e400", "-inf", "abc"}) {
        sheet.type(Field::x, text);
        sheet.type(Field::height, text);
        EXPECT_EQ(sheet.crop(), (CropRectangle{0, 500, 4000, 2000})) << text;
        EXPECT_EQ(sheet.editor->field(Field::x)->text(), "0") << text;
    }
    sheet.type(Field::y, "250.5");
    EXPECT_DOUBLE_EQ(sheet.crop().y, 250.5) << "a typed fraction is passed on";
    // The field shows a rounded number while the crop keeps the fraction.
    EXPECT_EQ(sheet.editor->field(Field::y)->text(), "251");

    // Apply stores what the fields made: never a non-finite number.
    QTest::mouseClick(sheet.editor->applyButton(), Qt::LeftButton);
    // The patch holds 250.5 and not the 251 on display, so the rounded text was not read back into
    // the crop on the way to Apply.
    EXPECT_EQ(sheet.overrides().effectivePatch("s1", "web").crop, (CropRectangle{0, 250.5, 4000, 2000}));
}

TEST(CropEditor, FieldsWriteAndReadNumbersWithTheLocalesGrouping)
{
    // The width expected after typing, together with how the same locale shows a width of 2000.
    struct Case {
        QLocale locale;
        QString shownWidth;
        QString typed;
        double width;
    };
    // The same characters mean different things: "1.500" is fifteen hundred in German but one and
    // a half in the C locale the other tests use. The last case has the comma as the decimal sign.
    const std::vector<Case> cases{
        {QLocale(QLocale::English, QLocale::UnitedStates), "2,000", "1,500", 1500},
        {QLocale(QLocale::English, QLocale::UnitedStates), "2,000", "1500", 1500},
        {QLocale(QLocale::German, QLocale::Germany), "2.000", "1.500", 1500},
        {QLocale(QLocale::German, QLocale::Germany), "2.000", "1500,5", 1500.5},
    };
    for (const Case& c : cases) {
        Sheet sheet(readSource(1, "harbour", {4000, 3000}), exact("web", 2000, 1000), false);
        // open() sets the C locale on each editor, so the case's locale has to be set after the
        // Sheet is made and before the editor is shown.
        sheet.editor->setLocale(c.locale);
        sheet.editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.editor.get()));
        // Typed without a separator, so the grouping seen in the next check was added by the field
        // itself.
        sheet.type(Field::width, QStringLiteral("2000"));
        EXPECT_EQ(sheet.editor->field(Field::width)->text(), c.shownWidth) << c.locale.name().toStdString();
        sheet.type(Field::width, c.typed);
        EXPECT_DOUBLE_EQ(sheet.crop().width, c.width) << c.typed.toStdString();
    }
}

TEST(CropEditor, ResetClearsThisOutputsFramingAndKeepsTheScope)
{
    Sheet sheet(readSource(1, "harbour", {4000, 3000}), exact("web", 2000, 1000), false);
    const OverrideScope here = OverrideScope::output("s1::web");
    OverridePatch mine;
    mine.crop = CropRectangle{100, 100, 2000, 1000};
    mine.focalPoint = FocalPoint{0.2, 0.2};
    mine.upscaling = UpscalingPolicy::permitted;
    // The skip setting is not part of the framing. It is here to show that Reset removes the crop,
    // focal point and upscaling from the patch and does not delete the whole patch.
    mine.skip = false;
    sheet.model().applyCrop(mine, here);
    OverridePatch theSource;
    // The height is what matters: 0.1 × 3000 = 300 as the centre of a 2000-pixel band would put
    // its top at -700, so the band is held at 0. The output's own focal point hides this until
    // Reset clears it.
    theSource.focalPoint = FocalPoint{0.5, 0.1};
    sheet.model().applyCrop(theSource, OverrideScope::source("s1"));
    // The editor reads the stored framing when it is made, so the sheet is opened again after the
    // model was changed.
    sheet.open();
    EXPECT_EQ(sheet.crop(), (CropRectangle{100, 100, 2000, 1000}));

    // Entry 2 is the destination scope. Reset must still clear the patch of this output, and leave
    // the picker where it is.
    sheet.editor->scopePicker()->setCurrentIndex(2);
    QTest::mouseClick(sheet.editor->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.editor->isVisible());
    OverridePatch left;
    left.skip = false;
    // Comparing the whole patch shows both that skip survived and that nothing else did.
    EXPECT_EQ(sheet.overrides().patches.at(here), left);
    EXPECT_EQ(sheet.overrides().patches.at(OverrideScope::source("s1")), theSource);
    EXPECT_EQ(sheet.editor->state().scope, cropEditor::Scope::destination);
    EXPECT_EQ(sheet.editor->scopePicker()->currentText(), "This destination on every image");
    EXPECT_FALSE(sheet.editor->upscalingToggle()->isChecked());
    // The source's focal point frames the output again: the band at the top.
    EXPECT_EQ(sheet.crop(), (CropRectangle{0, 0, 4000, 2000}));
}

TEST(CropEditor, AnOutputWithoutGeometryOffersNoCropAndNoApply)
{
    Sheet sheet(readSource(1, "harbour", {4000, 3000}), poster("poster"));
    // Makes sure the poster really was planned without geometry; the checks below mean nothing
    // otherwise.
    ASSERT_FALSE(sheet.model().plan().outputs.front().geometry);
    EXPECT_FALSE(sheet.editor->state().editing);
    auto texts = sheet.editor->findChildren<ThemedText*>();
    // Looks at visibility as well as text, so a hidden label that merely exists in the sheet does
    // not count.
    const bool shown = std::any_of(texts.begin(), texts.end(), [](ThemedText* each) {
        return each->isVisible() && each->text() == "This output has no valid geometry to crop.";
    });
    EXPECT_TRUE(shown);
    EXPECT_FALSE(sheet.editor->canvas()->isVisible());
    EXPECT_FALSE(sheet.editor->field(Field::x)->isVisible());
    EXPECT_FALSE(sheet.editor->applyButton()->isEnabled());
    EXPECT_TRUE(sheet.editor->resetButton()->isEnabled());
    // With Apply disabled, Return sent to the dialog must neither accept it nor write an override.
    QTest::keyClick(sheet.editor.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet.editor->isVisible());
    EXPECT_TRUE(sheet.overrides().isEmpty());
    saveScreen(*sheet.editor, "crop-editor/no-geometry");
}

TEST(CropEditor, TheToggleStartsOnExactlyWhenTheOutputMayUpscaleAndGuardsApplyHere)
{
    // The output is twice the source: it enlarges 2×, made only with permission.
    Sheet sheet(readSource(1, "harbour", {1000, 500}), exact("big", 2000, 1000), false);
    OverridePatch permitted;
    permitted.upscaling = UpscalingPolicy::permitted;
    sheet.model().applyCrop(permitted, OverrideScope::output("s1::big"));
    // The permission is in the model before this editor is made, so the toggle's first state comes
    // from the plan.
    sheet.open();
    ASSERT_TRUE(sheet.model().plan().outputs.front().upscalingPermittedBy);
    EXPECT_TRUE(sheet.editor->upscalingToggle()->isChecked());
    EXPECT_TRUE(sheet.editor->upscalingToggle()->isVisible());
    auto texts = sheet.editor->findChildren<ThemedText*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](ThemedText* each) {
        return each->isVisible() && each->text() == "This crop would enlarge the image 2.00×.";
    }));
    EXPECT_TRUE(sheet.editor->applyButton()->isEnabled());
    saveScreen(*sheet.editor, "crop-editor/enlarging");

    QCheckBox* toggle = sheet.editor->upscalingToggle();
    // A check box reacts only to clicks on its box and label, which may cover less than the
    // widget's width. Clicking 8 pixels from the left hits the box, where the default, the
    // widget's centre, might miss.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_FALSE(toggle->isChecked());
    // The picker is at its first entry, this output, where an enlarging crop needs the permission.
    // At the next entry the same crop with the toggle off can be applied.
    EXPECT_FALSE(sheet.editor->applyButton()->isEnabled());
    sheet.editor->scopePicker()->setCurrentIndex(1);
    EXPECT_TRUE(sheet.editor->applyButton()->isEnabled());
    EXPECT_TRUE(sheet.editor->upscalingToggle()->isVisible()) << "shown whatever the scope";

    // A second presentation of a plain output starts with the toggle off.
    Sheet plain(readSource(1, "harbour", {4000, 3000}), exact("web", 2000, 1000));
    EXPECT_FALSE(plain.editor->upscalingToggle()->isChecked());
    EXPECT_FALSE(plain.editor->upscalingToggle()->isVisible());
}

TEST(CropEditor, TheCanvasIsOneAdjustableAccessibilityElement)
{
    Sheet sheet(readSource(1, "harbour", {4000, 3000}), exact("web", 2000, 1000));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(sheet.editor->canvas());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), "Crop rectangle");
    EXPECT_EQ(element->text(QAccessible::Value), "4000 by 2000 pixels at 0, 500");
    EXPECT_EQ(element->text(QAccessible::Description),
              "Arrow keys move by 1 pixel, with Shift by 10. Plus and minus zoom. R resets.");
    EXPECT_EQ(element->childCount(), 0);
    QAccessibleActionInterface* actions = element->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    // The actions change the crop's size: decrease narrows it and increase widens it. The Plus key
    // goes the other way, since zooming in makes the crop narrower.
    EXPECT_DOUBLE_EQ(sheet.crop().width, 4000 / 1.05);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_DOUBLE_EQ(sheet.crop().width, 4000);
    EXPECT_EQ(sheet.editor->field(Field::width)->text(), "4000");
    EXPECT_EQ(sheet.editor->field(Field::x)->accessibleName(), "X in source pixels");
}

TEST(CropEditor, ThePictureStandsUprightAndTheOutlineShowsTheFocus)
{
    veltrane::testing::TemporaryDirectory folder;
    // Stored 600 × 400, red on the left and blue on the right, tagged to be
    // turned a quarter clockwise: upright it is 400 × 600, red above blue.
    const auto file = veltrane::testing::makeImage(folder / "portrait.jpg",
                                                   "-size 300x400 xc:red -size 300x400 xc:blue +append -quality 90");
    veltrane::testing::setOrientation(file, 6);
    // The size is the upright one, although the file is stored as 600 × 400. The canvas lays out
    // the source by this size, so a picture that was not turned would show its colours side by
    // side.
    QueuedSource source = readSource(1, "portrait", {400, 600});
    source.url = file;
    Sheet sheet(source, exact("square", 300, 300));
    // Decoding happens on a worker, and a grab before its result is handed over would show only
    // the matte.
    sheet.waitForPicture();
    ASSERT_TRUE(sheet.canvas().hasPicture());

    const QImage shown = sheet.canvas().grab().toImage();
    const QRectF area = sheet.canvas().mapping().sourceRect();
    // The grab counts in device pixels and the mapping in widget points, so positions are
    // multiplied by this ratio.
    const double ratio = shown.devicePixelRatio();
    // Takes positions as fractions of the picture, whatever its place or scale on the canvas.
    const auto at = [&](double fx, double fy) {
        return shown.pixelColor(QPoint(static_cast<int>((area.left() + area.width() * fx) * ratio),
                                       static_cast<int>((area.top() + area.height() * fy) * ratio)));
    };
    // The square crop covers rows 100 to 500 of 600, so rows 60 and 540 lie under the shade. A
    // shade of 0.6 leaves a full red about 0.4 × 255 = 102, which is why the colours are compared
    // by a margin and not exactly.
    EXPECT_GT(at(0.5, 0.1).red(), at(0.5, 0.1).blue() + 60) << "the top is red";
    EXPECT_GT(at(0.5, 0.9).blue(), at(0.5, 0.9).red() + 60) << "the bottom is blue";
    saveScreen(*sheet.editor, "crop-editor/exif-6-portrait-focused");
    // Taking the focus away from the canvas changes the colour of the crop's border, so the two
    // screens differ there.
    sheet.editor->field(Field::x)->setFocus();
    saveScreen(*sheet.editor, "crop-editor/exif-6-portrait-unfocused");
}

namespace {

QColor themed(std::string_view name, double opacity = 1)
{
    QColor colour = ThemeColours::colour(name);
    // Multiplies the opacity the theme colour already has, so a colour that is translucent by
    // itself stays so.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

// The canvas's layers painted one over the other, back to front, with nothing
// kept between frames: what every frame of the canvas must show.
QImage paintedLayerByLayer(const CropCanvas& canvas, const QImage& picture)
{
    const CropEditorState& state = canvas.state();
    const cropEditor::CanvasMapping map = canvas.mapping();
    const QRectF source = map.sourceRect();
    // Needs a state with a crop: the editing part is read without a check.
    const QRectF crop = map.toView(state.editing->crop);
    const qreal ratio = canvas.devicePixelRatioF();
    // Painted in device pixels, as a grab is, so the two images can be compared pixel by pixel on
    // a scaled display too. The matte fills the whole image first, so no uninitialised pixel is
    // left.
    QImage image(canvas.size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.fillRect(QRectF(canvas.rect()), themed(colourName::previewMatte));
    if (!picture.isNull()) {
        // Scaled once straight to device pixels with smooth filtering. The comparison allows no
        // difference, so the size rounding, the filter and the pixel format here all have to agree
        // with what the canvas does.
        QImage scaled = picture.scaled((source.size() * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        scaled.setDevicePixelRatio(ratio);
        painter.drawImage(source, scaled);
    }
    const QColor shade = themed(colourName::viewerDark, 0.6);
    // The strips above and below take the source's full width, and those at the sides only the
    // crop's height. An overlap at the corners would lay the translucent shade down twice and come
    // out darker.
    painter.fillRect(QRectF(source.topLeft(), QPointF(source.right(), crop.top())), shade);
    painter.fillRect(QRectF(QPointF(source.left(), crop.bottom()), source.bottomRight()), shade);
    painter.fillRect(QRectF(QPointF(source.left(), crop.top()), crop.bottomLeft()), shade);
    painter.fillRect(QRectF(crop.topRight(), QPointF(source.right(), crop.bottom())), shade);

    // Switched on only now: the fills above have hard edges even at fractional positions, and only
    // the lines are smoothed.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    if (const auto suggested = state.suggestion()) {
        QPen dashed(themed(colourName::textPrimary), 1.5);
        // Qt counts dashes in pen widths, so at 1.5 points these are 4 × 1.5 = 6 points drawn and
        // 2.6667 × 1.5 = 4 left open.
        dashed.setDashPattern({4, 2.6667});
        // A flat cap ends each dash at its length; Qt's default square cap would add half a pen
        // width at both ends and shrink the gaps.
        dashed.setCapStyle(Qt::FlatCap);
        dashed.setJoinStyle(Qt::MiterJoin);
        dashed.setMiterLimit(10);
        painter.setPen(dashed);
        painter.drawRect(map.toView(suggested->crop));
    }
    const auto border = [](const QColor& colour, double width) {
        QPen pen(colour, width);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        return pen;
    };
    // The strips' tints, then their borders: where two strips meet, the one's
    // border lies over the other's tint.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const PixelRect& region : state.cutRegions())
        painter.fillRect(map.toView(region), themed(colourName::warning, 0.35));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(border(themed(colourName::warning), 1));
    for (const PixelRect& region : state.cutRegions())
        painter.drawRect(map.toView(region).adjusted(0.5, 0.5, -0.5, -0.5));
    // Drawn last, so the crop's border lies over the strips and the dashed outline. The rectangle
    // is drawn in by 1, half the pen's width, which keeps the 2-point line inside the crop.
    painter.setPen(border(themed(canvas.hasFocus() ? colourName::focus : colourName::accent), 2));
    painter.drawRect(crop.adjusted(1, 1, -1, -1));
    return image;
}

} // namespace

// Compares the canvas with a plain repaint after every change. A canvas that reuses anything from
// earlier frames fails here as soon as it misses a change, so a new layer or a change of paint
// order has to be made in paintedLayerByLayer() too.
TEST(CropEditor, EveryFrameOfTheCanvasShowsItsLayersPaintedInOrder)
{
    // A 6000 × 4000 source framed 4 : 5, with a picture of hard edges and gradients.
    PlannedOutput output;
    output.id = SharedText("s1::portrait");
    output.sourceID = SharedText("s1");
    CropEditorState state(output);
    // At 4 : 5 the full height of 4000 gives a crop 3200 wide, so there is room to move it
    // sideways but not up or down until it is made smaller.
    state.editing = CropEditing(PixelSize{6000, 4000}, PixelSize{1080, 1350});
    // Neighbouring pixels differ and the squares have hard edges, so a picture drawn one pixel off
    // or scaled differently changes many pixels. The seed shifts the red, which makes the second
    // picture distinct from the first.
    const auto pattern = [](QSize size, int seed) {
        QImage picture(size, QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.setPixelColor(x, y, QColor((x * 7 + seed) % 256, (y * 5) % 256, ((x / 16 + y / 16) % 2) * 200));
        return picture;
    };
    QImage picture = pattern({1000, 667}, 0);

    // Declared before its child widgets, which are therefore destroyed first and leave the
    // window's child list; otherwise the window would delete objects that live on the stack.
    QWidget window;
    // The canvas works on this very state, which the steps then change from outside, so the state
    // is declared earlier and outlives it.
    CropCanvas canvas(state, &window);
    QLineEdit elsewhere(&window);
    canvas.resize(672, CropCanvas::canvasHeight);
    window.resize(672, CropCanvas::canvasHeight);
    canvas.setPicture(picture);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Starts the canvas without the focus, so that taking it is a visible change in a later step.
    elsewhere.setFocus();

    const SubjectSummary subject{PixelSize{6000, 4000}, PixelRect{1500, 1000, 3000, 2000}, SubjectCrop::Basis::mask};
    // Each step changes what one frame shows; the canvas goes through them in
    // order, so what it keeps from earlier frames must follow every change.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Fractional positions exercise the edges that fall between pixels. In the step beside the
    // subject the crop ends at x = 0.3 + 1200 = 1200.3, left of the subject's 1500, so the whole
    // subject counts as cut.
    const std::vector<Step> steps{
        {"the first frame", [] {}},
        {"a drag to fractional points", [&] { state.editing->moveTo(123.456, 0); }},
        {"further, across a picture edge", [&] { state.editing->moveTo(1777.77, 0); }},
        {"a narrower crop off the top", [&] { state.editing->setCrop(2345.678, 901.234, 1600.5); }},
        {"the subject arrives: outline and strips on every side", [&] { state.subject = subject; }},
        {"the crop moves within the subject", [&] { state.editing->moveTo(1499.6, 1000.4); }},
        {"the crop beside the subject", [&] { state.editing->setCrop(0.3, 0.7, 1200); }},
        {"the canvas takes the focus", [&] { canvas.setFocus(); }},
        {"the dark appearance", [&] { ThemeColours::setCurrentVariant(ThemeVariant{true, false}); }},
        {"a new picture", [&] {
             picture = pattern({800, 600}, 90);
             canvas.setPicture(picture);
         }},
        {"a narrower canvas", [&] { canvas.resize(517, CropCanvas::canvasHeight); }},
        {"the subject's strip beside the crop", [&] { state.editing->setCrop(4000.25, 1000.75, 1000); }},
        {"no picture", [&] {
             picture = QImage();
             canvas.setPicture(picture);
         }},
    };
    // Sets the light appearance the steps start from; the dark step changes the current variant
    // while this scope is alive.
    const veltrane::direct::testing::ThemeScope light(ThemeVariant{false, false});
    for (const Step& step : steps) {
        step.change();
        // Grabbing renders the canvas directly, so no step has to ask for a repaint. Both images
        // are RGB32, which keeps alpha out of the comparison.
        const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage expected = paintedLayerByLayer(canvas, picture);
        // Stops here on a mismatch, because the loops read both images with the bounds of one.
        ASSERT_EQ(shown.size(), expected.size()) << step.what;
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                differing += shown.pixel(x, y) != expected.pixel(x, y);
        // Counted first and checked once, so a wrong layer gives one message with its step's name
        // and not one for each pixel.
        EXPECT_EQ(differing, 0) << step.what;
    }
}

TEST(CropEditor, AFileThatCannotBeDecodedLeavesTheMatteAndTheRestWorks)
{
    veltrane::testing::TemporaryDirectory folder;
    // Six bytes hold no picture, so the decoder is given a file that exists but must fail.
    veltrane::testing::writeBytes(folder / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
    QueuedSource source = readSource(1, "broken", {4000, 3000});
    source.url = folder / "broken.jpg";
    Sheet sheet(source, exact("web", 2000, 1000));
    sheet.waitForPicture();
    EXPECT_FALSE(sheet.canvas().hasPicture());
    QTest::keyClick(&sheet.canvas(), Qt::Key_Down);
    // The crop depends on the source's stated size, not on its pixels, so one press of Down still
    // moves it from 500 to 501.
    EXPECT_EQ(sheet.crop().y, 501);
}

// The subject

namespace {

// A 4000 × 3000 source framed square, with a subject kept from an earlier review.
struct SubjectSheet : Sheet {
    // The subject spans x 1500 to 2000 and y 1000 to 1500, up and to the left of the source's
    // centre at (2000, 1500). The expected strips in the tests below follow from these edges.
    static constexpr PixelRect region{1500, 1000, 500, 500};

    SubjectSheet() : Sheet(true, readSource(1, "harbour", {4000, 3000}), exact("square", 1000, 1000), false)
    {
        // Stored before open(), so the editor finds a summary in the model and needs no analysis.
        fixture.model->setSubjectSummaries(
            {{"s1", SubjectSummary{PixelSize{4000, 3000}, region, SubjectCrop::Basis::mask}}});
        open();
        // The summary reaches the editor through the queue. Before this the editor has no
        // suggestion, and suggested() would read an empty optional.
        fixture.queue->drain();
    }

    CropRectangle suggested() const { return editor->state().suggestion()->crop; }
    std::vector<PixelRect> strips() const { return editor->state().cutRegions(); }
};

} // namespace

TEST(CropEditorSubject, TheStripsAndWarningFollowTheCropWhileTheSuggestionStaysPut)
{
    SubjectSheet sheet;
    CropEditor& editor = *sheet.editor;
    EXPECT_EQ(editor.suggestionText(), "Suggested crop keeps the detected subject inside.");
    EXPECT_TRUE(editor.useSuggestionButton()->isVisible());
    ASSERT_EQ(sheet.crop(), (CropRectangle{500, 0, 3000, 3000}));
    EXPECT_FALSE(editor.cutWarningShown());
    // A copy, to show at the end that the edits and Reset left the suggestion alone.
    const CropRectangle suggested = sheet.suggested();

    // A field: a 1000-pixel crop around the same centre holds the subject exactly.
    sheet.type(Field::width, "1000");
    ASSERT_EQ(sheet.crop(), (CropRectangle{1500, 1000, 1000, 1000}));
    EXPECT_FALSE(editor.cutWarningShown());
    // A key: one pixel right leaves a strip one pixel wide.
    QTest::keyClick(&sheet.canvas(), Qt::Key_Right);
    // The crop now starts at x = 1501 and the subject at 1500, so one column is cut, over the
    // subject's height of 500.
    EXPECT_EQ(sheet.strips(), (std::vector<PixelRect>{PixelRect{1500, 1000, 1, 500}}));
    EXPECT_TRUE(editor.cutWarningShown());
    saveScreen(editor, "crop-editor/subject-outline-and-strips");
    // A drag: 600 source pixels down at s = 380 ÷ 3000 leaves the subject above the crop.
    CropCanvas& canvas = sheet.canvas();
    const double scale = canvas.mapping().scale;
    const QPoint inside = canvas.mapping().toView(sheet.crop()).center().toPoint();
    QTest::mousePress(&canvas, Qt::LeftButton, {}, inside);
    // 600 × 380 ÷ 3000 = 76 points. The mouse moves by whole points, so the distance is rounded
    // and the check below asks only that the crop lies past the subject's bottom at 1500.
    QTest::mouseMove(&canvas, inside + QPoint(0, static_cast<int>(std::lround(600 * scale))));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, inside + QPoint(0, static_cast<int>(std::lround(600 * scale))));
    ASSERT_GT(sheet.crop().y, 1500);
    // A subject wholly outside the crop is reported as one strip, its full region, and not in
    // pieces.
    EXPECT_EQ(sheet.strips(), (std::vector<PixelRect>{SubjectSheet::region}));
    EXPECT_TRUE(editor.cutWarningShown());
    // Reset frames the output again: the whole subject back inside.
    QTest::mouseClick(editor.resetButton(), Qt::LeftButton);
    EXPECT_FALSE(editor.cutWarningShown());
    EXPECT_EQ(sheet.suggested(), suggested);
    EXPECT_TRUE(sheet.overrides().isEmpty());
}

TEST(CropEditorSubject, ScreensOfTheOutlineAndStripsOverAPictureInLightAndDark)
{
    veltrane::testing::TemporaryDirectory folder;
    QueuedSource source = readSource(1, "harbour", {4000, 3000});
    // A small file stands for the 4000 × 3000 source: the canvas stretches its picture over the source anyway.
    source.url = veltrane::testing::makeImage(folder / "harbour.jpg",
                                              "-seed 6 -size 400x300 plasma:fractal -blur 0x1 -auto-level -quality 90");
    Sheet sheet(true, source, exact("square", 1000, 1000), false);
    // The summary is set here by hand because SubjectSheet makes its own source, and this test
    // needs one with a file.
    sheet.model().setSubjectSummaries(
        {{"s1", SubjectSummary{PixelSize{4000, 3000}, SubjectSheet::region, SubjectCrop::Basis::mask}}});
    sheet.open();
    sheet.fixture.queue->drain();
    sheet.waitForPicture();
    ASSERT_TRUE(sheet.canvas().hasPicture());
    // 600 wide around the same centre: the subject reaches past the crop's top and left.
    sheet.type(Field::width, "600");
    ASSERT_EQ(sheet.crop(), (CropRectangle{1700, 1200, 600, 600}));
    // The top strip takes the subject's full width, 1000 to 1200, and the left one only the rows
    // below it, 1200 to 1500. They do not overlap, so no part is tinted twice.
    ASSERT_EQ(sheet.editor->state().cutRegions(),
              (std::vector<PixelRect>{PixelRect{1500, 1000, 500, 200}, PixelRect{1500, 1200, 200, 300}}));
    sheet.canvas().setFocus();
    for (const bool dark : {false, true}) {
        const veltrane::direct::testing::ThemeScope theme(ThemeVariant{dark, false});
        // Lets the sheet take up the new colours before it is saved.
        QTest::qWait(10);
        saveScreen(*sheet.editor, dark ? "crop-editor/subject-dark" : "crop-editor/subject-light");
    }
}

TEST(CropEditorSubject, UseSuggestionAndCentreChangeOnlyTheEditing)
{
    SubjectSheet sheet;
    // Moves the crop away from the suggestion first, so the button has something to change.
    sheet.type(Field::width, "400");
    QTest::mouseClick(sheet.editor->useSuggestionButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.crop(), sheet.suggested());
    EXPECT_TRUE(sheet.editor->isVisible());
    QTest::mouseClick(sheet.editor->centreButton(), Qt::LeftButton);
    // Centre gives the largest square in the middle of the source: 3000 wide, starting at x =
    // (4000 − 3000) ÷ 2 = 500.
    EXPECT_EQ(sheet.crop(), (CropRectangle{500, 0, 3000, 3000}));
    EXPECT_TRUE(sheet.overrides().isEmpty());
    EXPECT_TRUE(sheet.editor->isVisible());
}

TEST(CropEditorSubject, UseFitInsteadWritesFitHereWhateverThePickerAndCloses)
{
    SubjectSheet sheet;
    const OverrideScope here = OverrideScope::output("s1::square");
    OverridePatch framing;
    // This crop ends at 1000 in both directions while the subject starts at x = 1500, so the
    // subject is cut and the warning is there when the sheet opens.
    framing.crop = CropRectangle{0, 0, 1000, 1000};
    framing.focalPoint = FocalPoint{0.1, 0.1};
    sheet.model().applyCrop(framing, here);
    sheet.open();
    sheet.fixture.queue->drain();
    // Points the picker at the destination scope, to show that the button writes to this output
    // regardless.
    sheet.editor->scopePicker()->setCurrentIndex(2);
    ASSERT_TRUE(sheet.editor->cutWarningShown());
    QTest::mouseClick(sheet.editor->useFitButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.editor->isVisible());
    OverridePatch fit;
    fit.fit = FitMode::fit;
    // Comparing the whole map shows three things: fit is set for this output, its old crop and
    // focal point are gone, and nothing was written for the destination.
    EXPECT_EQ(sheet.overrides().patches, (std::unordered_map<OverrideScope, OverridePatch>{{here, fit}}));
}

TEST(CropEditorSubject, ASecondOpeningUsesTheKeptSummaryAndAnalysisOffExplains)
{
    SubjectSheet sheet;
    const CropRectangle first = sheet.suggested();
    sheet.open();
    // Even a kept summary arrives through the queue, so the editor reports that it is analysing
    // until the drain.
    EXPECT_TRUE(sheet.editor->state().analysingSubject);
    sheet.fixture.queue->drain();
    EXPECT_EQ(sheet.suggested(), first);
    // The suggestion is back and no analysis was run, so it came from the summary kept in the
    // model.
    EXPECT_EQ(sheet.model().subjectReviews().runCount(), 0);

    Sheet off(false, readSource(1, "harbour", {4000, 3000}), exact("square", 1000, 1000));
    // That analysis is unavailable is learned through the queue too, so at first the row reads as
    // it would during an analysis.
    EXPECT_EQ(off.editor->suggestionText(), "Finding the subject…");
    off.fixture.queue->drain();
    // The explanation is passed with its length, since the data of a string view need not end in a
    // null character.
    EXPECT_EQ(off.editor->suggestionText(), QString::fromUtf8(SubjectAnalysisAvailability::absentExplanation.data(),
                                                             SubjectAnalysisAvailability::absentExplanation.size()));
    EXPECT_FALSE(off.editor->useSuggestionButton()->isVisible());
    EXPECT_FALSE(off.editor->cutWarningShown());
    QTest::qWait(10);
    saveScreen(*off.editor, "crop-editor/subject-analysis-off");
}
