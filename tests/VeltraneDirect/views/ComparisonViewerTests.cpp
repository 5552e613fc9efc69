// The comparison viewer as a widget on the offscreen platform, driven with
// QtTest: what its panes, phase label and verdict show in every phase (a
// preview's verdict only with its pictures), the split line's dragging,
// pinning and accessible value, the original mode, and the strip's choice that
// only reports an id. Screens of the three modes in light and dark.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/views/ComparisonViewer.h"
#include "VeltraneDirect/views/ImagePane.h"
#include "VeltraneDirect/views/OutputStrip.h"
#include "VeltraneDirect/views/PreviewPhaseLabel.h"
#include "VeltraneDirect/views/QualitySummaryView.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

using Phase = PreviewState::Phase;
using Mode = ComparisonViewer::Mode;

// The canvas of 540 × 675 has the 4 : 5 shape of the fixture's 108 × 135 pictures. A blocked
// output gets the same geometry, so in these tests the state alone sets it apart from a ready one.
PlannedOutput outputOf(const char* id, const char* name, OutputState state)
{
    PlannedOutput output;
    output.id = id;
    output.destinationName = name;
    output.state = state;
    GeometryPlan geometry;
    geometry.canvasSize = {540, 675};
    output.geometry = geometry;
    return output;
}

QualitySummary passed()
{
    // The two sizes make the verdict's size line: 420,000 of 5,000,000 bytes is 8.4%, which the
    // phase test expects to read as -91.6%.
    QualitySummary summary = QualitySummary::worded(QualitySummary::Wording::qualityPassed, true);
    summary.sourceBytes = 5'000'000;
    summary.outputBytes = 420'000;
    return summary;
}

// The viewer runs on the real Qt main queue, so a decoded picture reaches it only while events are
// processed. A test that looks at pictures has to go through imagesSettled() first; one that must
// see the loading state has to avoid running the event loop.
class ComparisonViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drawn at 108 × 135, the size previewOf() gives as the prepared one. The encoded output
        // below repeats the gradient at that size, so both sides of a comparison line up.
        referencePNG = veltrane::testing::readBytes(
            veltrane::testing::makeImage(folder / "reference.png", "-size 108x135 gradient:'#d07030'-'#304080'"));
        outputJPEG = veltrane::testing::readBytes(veltrane::testing::makeImage(
            folder / "output.jpg", "-size 108x135 gradient:'#d07030'-'#304080' -quality 30"));
        // A wider shape than the previews (320 × 200), because the original pane shows the source
        // file itself and not a framed output.
        original = veltrane::testing::makeImage(folder / "original.jpg",
                                                "-size 320x200 gradient:'#2a6040'-'#e0d090' -quality 90");
        viewer.resize(1000, 700);
        // The order matters to the tests: tile 0 is s1::ig, the output stateOf() names, and tile 1
        // is the blocked s1::web.
        viewer.setOutputs({outputOf("s1::ig", "Instagram · Portrait", OutputState::ready),
                           outputOf("s1::web", "Web · Hero", OutputState::blocked)});
        viewer.setSource(ComparisonViewer::Source{"s1", original, {}});
        viewer.show();
        // A fatal failure in SetUp keeps the test body from running, so no test sends mouse or key
        // events to a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    }

    // A preview of the selected output: its prepared reference and, unless it
    // failed, its encoded output.
    ConversionPreview previewOf(std::int64_t generation, bool verified)
    {
        ConversionPreview preview;
        // The generation tells the viewer whether the pictures are new. A test passes a higher
        // number for a fresh render, even with the same bytes, and hands in the same preview again
        // when nothing should be decoded.
        preview.generation = generation;
        preview.result.state = verified ? OutputState::verified : OutputState::failed;
        PreparedReferenceDescription prepared;
        prepared.pixelSize = {108, 135};
        preview.result.preparedReference = prepared;
        preview.referencePNG = referencePNG;
        // Without output data the encoded side has nothing to decode, which is how a failed
        // preview comes to show its message there.
        if (verified) {
            preview.outputData = outputJPEG;
        }
        // A failed preview carries the passed summary too. The checks made on failed previews look
        // at their panes and phase label, so a new check of their verdict needs a summary of its
        // own.
        preview.summary = passed();
        return preview;
    }

    // Builds the state that belongs with a preview, so that generation, size and verdict agree
    // with it. A null preview leaves those three unset, as before a first render. The output is
    // s1::ig throughout; a test about another output overwrites the id.
    static PreviewState stateOf(Phase phase, const ConversionPreview* preview, bool stale = false,
                                bool exportable = true)
    {
        PreviewState state;
        state.phase = phase;
        state.isStale = stale;
        state.outputID = "s1::ig";
        state.outputIsExportable = exportable;
        if (preview != nullptr) {
            state.previewGeneration = preview->generation;
            // The prepared reference is read without a check, so a preview passed in must have
            // one. previewOf() sets it for failed previews as well.
            state.preparedSize = preview->result.preparedReference->pixelSize;
            // A stale state keeps the preview's verdict but in its outdated form, which is where
            // the title "Preview out of date" comes from.
            state.qualitySummary = stale ? preview->summary.outdated() : preview->summary;
        }
        return state;
    }

    // Processes events until none of the three pictures is loading, and returns false if that
    // takes longer than QTest's time limit. Settled does not mean shown: a picture that failed to
    // decode has settled too, so callers check showsImage() themselves.
    bool imagesSettled()
    {
        return QTest::qWaitFor([this] {
            const auto loading = [](const DisplayImageCache::Entry& entry) {
                return entry.status == DisplayImageCache::Status::loading;
            };
            return !loading(viewer.images().reference()) && !loading(viewer.images().output()) &&
                   !loading(viewer.images().original());
        });
    }

    veltrane::testing::TemporaryDirectory folder;
    std::vector<std::uint8_t> referencePNG;
    std::vector<std::uint8_t> outputJPEG;
    std::filesystem::path original;
    // Declared last and therefore destroyed first, while the folder with the files it was given
    // still exists.
    ComparisonViewer viewer{std::make_shared<QtMainQueue>()};
};

} // namespace

// One viewer goes through all the phases in turn, so each step also checks that nothing of the
// step before is left behind. The last step depends on the pictures decoded for the ready one.
TEST_F(ComparisonViewerTest, WhatEachPhaseShows)
{
    // Before any render: no preview, no verdict.
    PreviewState idle;
    viewer.setPreview(idle, nullptr);
    EXPECT_EQ(viewer.referencePane().shownText(), QStringLiteral("No preview yet"));
    EXPECT_EQ(viewer.encodedPane().shownText(), QStringLiteral("No preview yet"));
    EXPECT_FALSE(viewer.qualitySummary().isVisible());
    EXPECT_EQ(viewer.phaseLabel().content().text, "");

    // A blocked output while idle, with its estimate.
    PreviewState blocked = stateOf(Phase::idle, nullptr, false, false);
    // Only the original's size is given, so the line reads "Original 5 MB", without an arrow or a
    // percentage.
    blocked.qualitySummary = QualitySummary::estimated({}, 5'000'000);
    viewer.setPreview(blocked, nullptr);
    EXPECT_EQ(viewer.referencePane().shownText(), QStringLiteral("This output is not encoded: see its status."));
    EXPECT_EQ(viewer.encodedPane().shownText(), QStringLiteral("This output is not encoded: see its status."));
    ASSERT_TRUE(viewer.qualitySummary().isVisible());
    EXPECT_EQ(viewer.qualitySummary().content().title, "Estimated");
    EXPECT_EQ(viewer.qualitySummary().content().sizeLine, "Original 5 MB");

    // Rendering without a preview.
    viewer.setPreview(stateOf(Phase::rendering, nullptr), nullptr);
    EXPECT_EQ(viewer.referencePane().shownText(), QStringLiteral("Rendering preview…"));
    EXPECT_EQ(viewer.encodedPane().shownText(), QStringLiteral("Rendering preview…"));
    EXPECT_TRUE(viewer.phaseLabel().showsProgress());
    EXPECT_EQ(viewer.phaseLabel().content().text, "Rendering preview…");

    // Failed: the reference the conversion prepared, nothing on the encoded side.
    const ConversionPreview failed = previewOf(1, false);
    viewer.setPreview(stateOf(Phase::failed, &failed), &failed);
    // Pictures arrive through the event loop. Without this wait the reference pane would be looked
    // at while its picture may still be loading.
    ASSERT_TRUE(imagesSettled());
    EXPECT_TRUE(viewer.referencePane().showsImage());
    EXPECT_FALSE(viewer.encodedPane().showsImage());
    EXPECT_EQ(viewer.encodedPane().shownText(),
              QStringLiteral("Nothing passed verification, so there is no output to show."));
    EXPECT_EQ(viewer.phaseLabel().content().text, "Preview did not pass verification");

    // Ready: both images, full opacity, the verdict with its sizes.
    const ConversionPreview ready = previewOf(2, true);
    viewer.setPreview(stateOf(Phase::ready, &ready), &ready);
    ASSERT_TRUE(imagesSettled());
    EXPECT_TRUE(viewer.referencePane().showsImage());
    EXPECT_TRUE(viewer.encodedPane().showsImage());
    EXPECT_EQ(viewer.referencePane().opacity(), 1.0);
    EXPECT_EQ(viewer.phaseLabel().content().text, "Preview · 108 × 135 px");
    // Sizes count in thousands, so 5,000,000 bytes are 5 MB and 420,000 are 420 KB. The change is
    // (420,000 − 5,000,000) ÷ 5,000,000 = -91.6%.
    EXPECT_EQ(viewer.qualitySummary().content().sizeLine, "5 MB → 420 KB · -91.6%");

    // The same preview gone stale and rendering again: dimmed, out of date.
    viewer.setPreview(stateOf(Phase::rendering, &ready, true), &ready);
    EXPECT_TRUE(viewer.encodedPane().showsImage()); // the same generation: nothing decoded again
    EXPECT_EQ(viewer.referencePane().opacity(), 0.55);
    EXPECT_EQ(viewer.qualitySummary().content().title, "Preview out of date");
    EXPECT_EQ(viewer.qualitySummary().content().symbol, "clock.arrow.circlepath");
    EXPECT_EQ(viewer.phaseLabel().content().text, "Preview out of date · rendering…");
    // The verdict lies on the canvas, against its foot.
    const QRect summary = viewer.qualitySummary().geometry();
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives its lower edge. The
    // 12 is the gap below it: in a canvas 500 high the verdict's last row would be 487.
    EXPECT_EQ(summary.bottom() + 1 + 12, viewer.qualitySummary().parentWidget()->height());
}

// Back from the batch view, which let the preview's pictures go, the preview
// shows again before they are decoded: its verdict waits for the pictures it
// judges, in the place it will take, so the panes do not move when it comes.
TEST_F(ComparisonViewerTest, AVerdictShowsOnlyWithThePicturesItJudges)
{
    const ConversionPreview ready = previewOf(1, true);
    viewer.setPreview(stateOf(Phase::ready, &ready), &ready);
    ASSERT_TRUE(imagesSettled());
    ASSERT_TRUE(viewer.qualitySummary().isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Measured while the verdict is visible. Both later checks compare with this rectangle, once
    // with the verdict hidden and once with it back.
    const QRect panes = viewer.referencePane().geometry();

    // An empty state without a preview makes the viewer drop its pictures, as leaving for the
    // batch view does.
    viewer.setPreview(PreviewState{}, nullptr);
    // The bytes are the same as before, but the new generation makes the viewer decode them again.
    const ConversionPreview again = previewOf(2, true);
    viewer.setPreview(stateOf(Phase::ready, &again), &again);
    // No event loop has run since setPreview(), so the decoded picture cannot have been delivered
    // yet. If it were already there, the check that the verdict is hidden would prove nothing.
    ASSERT_EQ(viewer.images().output().status, DisplayImageCache::Status::loading);
    EXPECT_FALSE(viewer.qualitySummary().isVisible()) << "over two empty panes";
    // Delivers only the pending layout requests. Waiting with QTest here would process all events
    // and could let the pictures arrive before the geometry is compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(viewer.referencePane().geometry(), panes);

    ASSERT_TRUE(imagesSettled());
    EXPECT_TRUE(viewer.referencePane().showsImage());
    EXPECT_TRUE(viewer.encodedPane().showsImage());
    EXPECT_TRUE(viewer.qualitySummary().isVisible());
    EXPECT_EQ(viewer.qualitySummary().content().title, "Quality check passed");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(viewer.referencePane().geometry(), panes);
}

// Covers the ways to move the split line: drag, click, key and accessibility action. All of them
// act on one fraction between 0 and 1, where 1 is all reference.
TEST_F(ComparisonViewerTest, SplitDragPinsAndClicks)
{
    const ConversionPreview ready = previewOf(1, true);
    viewer.setPreview(stateOf(Phase::ready, &ready), &ready);
    viewer.setMode(Mode::split);
    ASSERT_TRUE(imagesSettled());
    SplitPane& split = viewer.splitPane();
    ASSERT_TRUE(split.showsCanvas());
    EXPECT_EQ(split.fraction(), 0.5);
    // The canvas is the part of the pane the pictures cover. Fractions count across its width, so
    // the mouse positions below are derived from it and not from the widget's own rectangle.
    const QRectF canvas = split.canvasRect();
    const int y = static_cast<int>(canvas.center().y());

    // A drag past the trailing edge pins at the full width, past the leading edge at 0.
    QTest::mousePress(&split, Qt::LeftButton, {}, canvas.center().toPoint());
    // The press stays held through both moves, so one drag goes 80 pixels past each edge and must
    // be pinned at both ends.
    QTest::mouseMove(&split, QPoint(static_cast<int>(canvas.right()) + 80, y));
    EXPECT_EQ(split.fraction(), 1.0);
    QTest::mouseMove(&split, QPoint(static_cast<int>(canvas.left()) - 80, y));
    EXPECT_EQ(split.fraction(), 0.0);
    QTest::mouseRelease(&split, Qt::LeftButton, {}, QPoint(static_cast<int>(canvas.left()) - 80, y));
    EXPECT_EQ(split.fraction(), 0.0);

    // A click without movement moves the line to the click.
    const QPoint quarter(static_cast<int>(canvas.left() + canvas.width() / 4), y);
    QTest::mouseClick(&split, Qt::LeftButton, {}, quarter);
    // The click's position was cut to a whole pixel, so the fraction may be off by up to one
    // pixel's share of the width.
    EXPECT_NEAR(split.fraction(), 0.25, 1.0 / canvas.width());

    // Keyboard and accessibility: one element, a slider, with the value in words.
    split.setFraction(1.0);
    split.setFocus();
    QTest::keyClick(&split, Qt::Key_Right);
    // The line is already at its end, so a step to the right must leave it at exactly 1.0.
    EXPECT_EQ(split.fraction(), 1.0);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&split);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    EXPECT_EQ(accessible->childCount(), 0);
    EXPECT_EQ(accessible->text(QAccessible::Name),
              QStringLiteral("Split comparison of prepared reference and encoded output"));
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("100 percent reference"));
    // Down from 0.5 in steps reads every multiple of five, never one less.
    split.setFraction(0.5);
    // Repeated steps of 0.05 can drift to just under a multiple in binary, such as 0.1499…, which
    // would read as 14 once the fraction is cut off. The ten steps check that the text still says
    // 45, 40 and so on down to 0.
    for (int percent = 45; percent >= 0; percent -= 5) {
        accessible->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
        EXPECT_EQ(accessible->text(QAccessible::Value),
                  QString::number(percent) + QStringLiteral(" percent reference"));
    }
    split.setFraction(0.555);
    // 55.5 percent reads as 55: the text cuts the fraction off and does not round it.
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("55 percent reference"));

    // Without the encoded image the whole split pane is the message.
    const ConversionPreview failed = previewOf(2, false);
    viewer.setPreview(stateOf(Phase::failed, &failed), &failed);
    ASSERT_TRUE(imagesSettled());
    EXPECT_FALSE(split.showsCanvas());
    EXPECT_EQ(split.shownText(), QStringLiteral("Nothing passed verification, so there is no output to show."));
    // Nor without an aspect.
    PreviewState noAspect = stateOf(Phase::ready, &ready);
    // Both pictures are available here. Only the prepared size is missing, and without it the
    // split pane has no shape for its canvas.
    noAspect.preparedSize.reset();
    viewer.setPreview(noAspect, &ready);
    ASSERT_TRUE(imagesSettled());
    EXPECT_FALSE(split.showsCanvas());
}

// The original pane depends on the source alone, so it must work with an empty preview state and
// must settle on a message when the file gives no picture.
TEST_F(ComparisonViewerTest, OriginalModeShowsTheSourceFileWithoutAPreview)
{
    viewer.setPreview(PreviewState{}, nullptr);
    viewer.setMode(Mode::original);
    ASSERT_TRUE(imagesSettled());
    EXPECT_TRUE(viewer.originalPane().showsImage());
    EXPECT_EQ(viewer.originalPane().title(), QStringLiteral("Original source · context only"));

    // A file that cannot be read: the pane says so; a FIFO never stalls the window.
    const auto fifo = folder / "fifo.jpg";
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. A viewer that simply opened it would stay loading, and imagesSettled() would run
    // out of time.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& unreadable : {folder / "missing.jpg", fifo}) {
        viewer.setSource(ComparisonViewer::Source{"s2", unreadable, {}});
        ASSERT_TRUE(imagesSettled());
        EXPECT_FALSE(viewer.originalPane().showsImage());
        EXPECT_EQ(viewer.originalPane().shownText(), QStringLiteral("No preview available"));
    }
    // With no source there is nothing to load, so the message is expected at once, without
    // waiting.
    viewer.setSource(std::nullopt);
    EXPECT_EQ(viewer.originalPane().shownText(), QStringLiteral("No preview available"));
}

TEST_F(ComparisonViewerTest, ChoosingATileOnlyReportsItsId)
{
    const ConversionPreview ready = previewOf(1, true);
    viewer.setPreview(stateOf(Phase::ready, &ready), &ready);
    QSignalSpy chosen(&viewer, &ComparisonViewer::outputChosen);
    OutputStrip& strip = viewer.outputStrip();
    ASSERT_EQ(strip.tiles().size(), 2U);
    EXPECT_TRUE(strip.tiles()[0].selected);
    // The strip scrolls, so its mouse events go to the viewport, and tileRect() supplies the
    // position there.
    QTest::mouseClick(strip.viewport(), Qt::LeftButton, {}, strip.tileRect(1).center());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("s1::web"));
    // Still the controller's output until the model has asked the controller for the other.
    EXPECT_TRUE(strip.tiles()[0].selected);
    EXPECT_FALSE(strip.tiles()[1].selected);
    PreviewState other = stateOf(Phase::idle, nullptr, false, false);
    // stateOf() names s1::ig, so the id is replaced to play the controller's answer. Only this
    // state moves the selection to the second tile.
    other.outputID = "s1::web";
    viewer.setPreview(other, nullptr);
    EXPECT_TRUE(strip.tiles()[1].selected);
    EXPECT_FALSE(strip.tiles()[0].selected);
}

// The queue is never drained and the clock never moved, so what is checked here has to reach the
// viewer within the call to show() itself.
TEST_F(ComparisonViewerTest, FollowsTheController)
{
    const auto queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    const auto controller =
        std::make_shared<PreviewController>(queue, std::make_shared<veltrane::direct::testing::FakeClock>());
    viewer.follow(controller);
    EXPECT_FALSE(viewer.qualitySummary().isVisible());
    controller->show(outputOf("s1::web", "Web · Hero", OutputState::blocked), 2'000'000);
    EXPECT_EQ(viewer.encodedPane().shownText(), QStringLiteral("This output is not encoded: see its status."));
    EXPECT_EQ(viewer.qualitySummary().content().sizeLine, "Original 2 MB");
    EXPECT_TRUE(viewer.outputStrip().tiles()[1].selected);
    controller->show(std::nullopt, std::nullopt);
    EXPECT_EQ(viewer.encodedPane().shownText(), QStringLiteral("No preview yet"));
    EXPECT_FALSE(viewer.qualitySummary().isVisible());
    // The viewer belongs to the fixture and outlives this test's controller and queue, so it stops
    // following before they go out of scope.
    viewer.follow(nullptr);
}

TEST_F(ComparisonViewerTest, ScreensOfTheThreeModesInLightAndDark)
{
    const ConversionPreview ready = previewOf(1, true);
    viewer.setPreview(stateOf(Phase::ready, &ready), &ready);
    for (const auto& [variant, appearance] :
         {std::pair{ThemeVariant{false, false}, "light"}, std::pair{ThemeVariant{true, false}, "dark"}}) {
        // Lives for one pass of the outer loop, so the three screens of an appearance share it and
        // the next appearance starts with a scope of its own.
        const veltrane::direct::testing::ThemeScope scope(variant);
        for (const auto& [mode, name] : {std::pair{Mode::sideBySide, "side-by-side"}, std::pair{Mode::split, "split"},
                                         std::pair{Mode::original, "original"}}) {
            viewer.setMode(mode);
            ASSERT_TRUE(imagesSettled());
            QTest::qWait(20); // the header's layout follows the phase label's new width
            veltrane::direct::testing::saveScreen(viewer, QStringLiteral("viewer/%1-%2").arg(name, appearance));
        }
    }
    viewer.setMode(Mode::sideBySide);
    // The same generation as before, so its pictures are still there and a short wait for the
    // layout is enough. It is saved as a light screen, so it has to come after the dark scope has
    // ended.
    viewer.setPreview(stateOf(Phase::rendering, &ready, true), &ready);
    QTest::qWait(20);
    veltrane::direct::testing::saveScreen(viewer, QStringLiteral("viewer/stale-rendering-light"));
}
