// The window telling what became of a source whole, over a real workspace
// model: a refused source's sentence, which its sidebar row cuts, in the row's
// tooltip and in the inspector's detail of the selected source; a damaged
// source after its preview failed, its outputs out of Export's count. Screens
// of each, light and dark.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTextDocument>

#include "VeltraneDirect/views/ComparisonViewer.h"
#include "VeltraneDirect/views/ExportButton.h"
#include "VeltraneDirect/views/ImagePane.h"
#include "VeltraneDirect/views/FormSection.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/SidebarView.h"
#include "VeltraneDirect/views/SourceListModel.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/VeltraneDirect/widgetsupport/WindowServices.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
namespace fs = std::filesystem;
using Kind = QueuedSource::Status::Kind;

namespace {

// Runs a real workspace window through two kinds of unreadable source: one placed in the queue
// already failed, and one that imports well and fails only once its preview is asked for. Each
// test runs once light and once dark, and builds the theme scope before the window, so the scope
// also outlives it. State goes in through the fixture or the model and is read back from the
// widgets: sidebar row, tooltip, inspector, panes and export button. Where work is asynchronous,
// the fixture's queue is run until the model reaches the wanted state, and only then are the
// widgets checked.
struct Window {
    WorkspaceFixture fixture;
    // Declared after the fixture, so it is destroyed first, while the fixture whose model it shows
    // still exists.
    std::unique_ptr<WorkspaceView> view;

    Window()
    {
        view = std::make_unique<WorkspaceView>(fixture.model, std::make_shared<RecordingSheetFactory>(),
                                               std::make_shared<RecordingFileManager>());
        // A fixed size settles the sidebar and inspector widths, on which the checks of cut and
        // wrapped text depend.
        view->resize(1280, 800);
        view->show();
        view->activateWindow();
        // The fatal ASSERT form holds a return statement that a constructor cannot contain. A
        // window that never becomes active is therefore recorded as a failure, and the test goes
        // on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    WorkspaceModel& model() const { return *fixture.model; }
    InspectorView& inspector() const { return *view->findChild<InspectorView*>(); }
    QListView& sourceList() const { return *view->sidebar()->sourceList(); }

    // The row of the source, as the sidebar lists it.
    QModelIndex row(const std::string& id) const
    {
        const SourceListModel& rows = *view->sidebar()->sourceModel();
        // Searches by the identifier role, not by position, so a test need not know how the rows
        // are ordered.
        for (int index = 0; index < rows.rowCount(); ++index)
            if (rows.index(index).data(SourceListModel::sourceIDRole).toString().toStdString() == id)
                return rows.index(index);
        // An unknown identifier gives an invalid index, whose data is an empty QVariant: a text
        // comparison on it fails but does not crash.
        return {};
    }

    // What the screen shows: the window, and the tooltip over it where it stands.
    QPixmap screen(const QWidget* tip = nullptr) const
    {
        // Layout and paint work still waiting in the event loop is done first, or the picture
        // could show the state before the last change.
        QCoreApplication::processEvents();
        QPixmap picture = view->grab();
        if (tip) {
            // The block ends the painter before the pixmap is returned; a pixmap must not be used
            // elsewhere while it is painted on.
            QPainter painter(&picture);
            // A tooltip is a top-level window of its own, so grabbing the view leaves it out. It
            // is painted at the difference of the two global origins: a view at (100, 50) and a
            // tip at (160, 250) put it at (60, 200). The cast is needed because grab() is not
            // const.
            painter.drawPixmap(tip->mapToGlobal(QPoint(0, 0)) - view->mapToGlobal(QPoint(0, 0)),
                               const_cast<QWidget*>(tip)->grab());
        }
        return picture;
    }
};

// The tooltip shown now, if any.
QLabel* shownTooltip()
{
    // Qt's tooltip class is private, so it can only be known by its class name; it derives from
    // QLabel, which makes the cast work. Hidden ones are passed over, so a tip already put away is
    // not taken for a new one.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    return nullptr;
}

// The inspection's own refusal of a 2.1 GB file.
std::string tooLargeSentence()
{
    // Taking the message from the thrown error keeps the test in step with the engine's wording.
    // If nothing is thrown the result is empty, which the caller rejects before using it.
    try {
        ImageInspector::checkSourceSize(2'100'000'000, ResourceLimits::defaults().maxDecodedBytes);
    } catch (const EngineError& error) {
        return error.message();
    }
    return {};
}

QString variantName(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

} // namespace

TEST(SourceTroublesView, ARefusedSourcesSentenceIsWholeInItsTooltipAndTheInspector)
{
    const std::string sentence = tooLargeSentence();
    ASSERT_FALSE(sentence.empty());
    // The status below is given the bare sentence; the prefix is expected from the views, in the
    // tooltip and the inspector alike.
    const std::string detail = "Could not be read: " + sentence;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeScope theme({dark, false});
        Window window;
        window.fixture.useDestinations({originalSize("web")});
        QueuedSource refused = unreadSource(2, "night-market-panorama-stitched");
        refused.status = QueuedSource::Status::failed(sentence);
        // The number given to each source is its identifier's: 2 is found as "s2". The refused
        // source stands between two readable ones, so the selection can later move to one that has
        // no trouble to tell.
        window.fixture.setSources({readSource(1, "harbour", {4000, 3000}), refused,
                                   readSource(3, "lighthouse", {6000, 4000})});

        // The row cuts the sentence: it is wider than the whole sidebar.
        EXPECT_GT(QFontMetrics(textStyle::caption()).horizontalAdvance(QString::fromStdString(detail)),
                  window.sourceList().viewport()->width());

        // Nothing selected: the inspector tells of no source.
        window.model().setSelection({});
        EXPECT_TRUE(window.inspector().sourceSection()->isHidden());

        // The tooltip holds the name and the sentence whole.
        const QModelIndex row = window.row("s2");
        ASSERT_TRUE(row.isValid());
        const QPoint at = window.sourceList().visualRect(row).center();
        // An item view answers tooltip events on its viewport, so the position is in viewport
        // coordinates, with the global one beside it for placing the tip. Sending the event
        // directly avoids waiting for the hover delay.
        QHelpEvent hover(QEvent::ToolTip, at, window.sourceList().viewport()->mapToGlobal(at));
        QApplication::sendEvent(window.sourceList().viewport(), &hover);
        QLabel* tip = shownTooltip();
        ASSERT_TRUE(tip);
        // The tip is read as rich text and turned back into plain text, so the comparison is of
        // words and line breaks, not of tags and escapes.
        QTextDocument shown;
        shown.setHtml(tip->text());
        EXPECT_EQ(shown.toPlainText().toStdString(), "night-market-panorama-stitched.jpg\n" + detail);
        saveScreen(window.screen(tip), QStringLiteral("sources/refused-tooltip-") + variantName(dark));
        // Put away before the inspector's screen, and so that the dark pass cannot find the light
        // pass's tip.
        tip->hide();

        // Selected: the inspector's first section tells it whole, wrapped to its width.
        window.model().setSelection({"s2"});
        QCoreApplication::processEvents();
        InspectorView& inspector = window.inspector();
        ASSERT_FALSE(inspector.sourceSection()->isHidden());
        EXPECT_EQ(inspector.sourceName()->text(), QStringLiteral("night-market-panorama-stitched.jpg"));
        EXPECT_EQ(inspector.sourceSentence()->text().toStdString(), detail);
        const ThemedText& shownSentence = *inspector.sourceSentence();
        // The first bound says the label is as high as its text needs at this width; the second,
        // that this is more than one line. With lines of 15 pixels, three lines need 45, and a
        // label of 15 would fail both.
        EXPECT_GE(shownSentence.height(), shownSentence.heightForWidth(shownSentence.width()));
        EXPECT_GT(shownSentence.height(), QFontMetrics(shownSentence.font()).height()) << "wrapped, not cut";
        EXPECT_LE(inspector.sourceSection()->geometry().bottom(),
                  inspector.section(InspectorSection::recipe)->geometry().top()) << "above the settings";
        saveScreen(window.screen(), QStringLiteral("sources/refused-inspector-") + variantName(dark));

        // A source that reads well needs no detail.
        window.model().setSelection({"s1"});
        EXPECT_TRUE(inspector.sourceSection()->isHidden());
    }
}

TEST(SourceTroublesView, ADamagedSourceAfterItsPreviewFailed)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeScope theme({dark, false});
        // Declared before the window, so the folder is removed only after the window reading from
        // it is gone.
        veltrane::testing::TemporaryDirectory folder;
        for (const char* name : {"dunes.webp", "glacier.webp", "orchard.webp"})
            veltrane::testing::makeImage(folder.path() / name, "-seed 3 -size 320x200 plasma:sienna-skyblue");
        // Its headers read at import; its picture data ends early.
        const fs::path damaged = folder.path() / "glacier.webp";
        std::vector<std::uint8_t> bytes = veltrane::testing::readBytes(damaged);
        // Integer division keeps the first half, where the headers are: 9001 bytes become 4500.
        bytes.resize(bytes.size() / 2);
        veltrane::testing::writeBytes(damaged, bytes);

        Window window;
        WorkspaceModel& model = window.model();
        // The folder's files are queued in name order, so the damaged glacier.webp is the second
        // source, "s2", between dunes and orchard.
        model.importURLs({folder.path()});
        // The number of sources alone is not enough: a source may be listed while still importing,
        // and the export count needs a finished plan. Qt's events are processed in the condition
        // because the widgets depend on them as well as on the fixture's queue.
        ASSERT_TRUE(window.fixture.queue->runUntil([&] {
            QCoreApplication::processEvents();
            return model.sources().size() == 3 && !model.importsPending() && !model.planning() &&
                   std::none_of(model.sources().begin(), model.sources().end(),
                                [](const QueuedSource& source) { return source.status.kind == Kind::importing; });
        }));
        ExportButton& exportButton = *window.view->exportButton();
        // One output for each source, the damaged one included, as nothing has read its picture
        // data yet.
        EXPECT_EQ(exportButton.text(), QStringLiteral("Export 3"));

        model.setSelection({"s2"});
        // The clock is moved after the selection, so the settling pause passes without a real
        // wait.
        window.fixture.clock->advance(PreviewController::settlingPause);
        // Waiting for the planning too keeps the next checks from reading the count of a plan
        // still being replaced.
        ASSERT_TRUE(window.fixture.queue->runUntil([&] {
            QCoreApplication::processEvents();
            return model.sources()[1].status.kind == Kind::failed && !model.planning();
        }));
        QCoreApplication::processEvents();
        const std::string detail = "Could not be read: Image data is incomplete or corrupt.";
        EXPECT_EQ(window.row("s2").data(SourceListModel::detailRole).toString().toStdString(), detail);
        // Three outputs less the one of the failed source.
        EXPECT_EQ(exportButton.text(), QStringLiteral("Export 2"));
        EXPECT_FALSE(window.inspector().sourceSection()->isHidden());
        EXPECT_EQ(window.inspector().sourceSentence()->text().toStdString(), detail);
        // No preview is awaited: the panes say why there is none.
        const ComparisonViewer& viewer = *window.view->findChild<ComparisonViewer*>();
        EXPECT_EQ(viewer.referencePane().accessibleDescription().toStdString(), detail);
        EXPECT_EQ(viewer.encodedPane().accessibleDescription().toStdString(), detail);
        saveScreen(window.screen(), QStringLiteral("sources/damaged-after-preview-") + variantName(dark));
    }
}
