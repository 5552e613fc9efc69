// The workspace window over a real workspace model: its columns and toolbar,
// the export button and action following the plan, the inspector toggle, the
// import panel, drops of files, Edit › Paste following the clipboard, the
// sheets it presents; with screens of the whole window, empty and with twelve
// sources, light and dark.

#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/WorkspaceViewContent.h"
#include "VeltraneDirect/views/BatchOverview.h"
#include "VeltraneDirect/views/BatchTableModel.h"
#include "VeltraneDirect/views/ContentArea.h"
#include "VeltraneDirect/views/ExportButton.h"
#include "VeltraneDirect/views/SegmentedPicker.h"
#include "VeltraneDirect/views/SidebarView.h"
#include "VeltraneDirect/views/StatusBar.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/presentation/WindowGeometry.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/VeltraneDirect/widgetsupport/WindowServices.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
namespace fs = std::filesystem;

namespace {

// Drives a whole workspace window by clicks, actions and drag events, then compares the widgets
// with the model behind them. Sheets and file panels come from a recording factory that the struct
// shares with the view, so a test can script an answer beforehand and read afterwards what was
// opened. Imports and exports finish only as the fixture's queue is run, so their results are
// awaited before they are checked. Some tests fill the queue with ready-made sources, while others
// write real JPEG files and import them.
struct Window {
    WorkspaceFixture fixture;
    std::shared_ptr<RecordingSheetFactory> sheets = std::make_shared<RecordingSheetFactory>();
    // The last member, so it is destroyed first, before the factory and the fixture it was built
    // on.
    std::unique_ptr<WorkspaceView> view;

    Window()
    {
        view = std::make_unique<WorkspaceView>(fixture.model, sheets, std::make_shared<RecordingFileManager>());
    }

    WorkspaceModel& model() const { return *fixture.model; }

    // Kept apart from the constructor so that a test can set the size or the sources before the
    // window first appears.
    void show() const
    {
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    // Until every import asked for is queued and read, running the main queue's work.
    void waitForImports() const
    {
        // A fatal failure returns from this helper only: the calling test is marked failed but
        // runs on.
        ASSERT_TRUE(fixture.queue->runUntil([this] {
            QCoreApplication::processEvents();
            // Both parts are needed: the first covers imports not yet finished as a whole, the
            // second sources already listed but still unread. With no source listed, the second
            // part is true at once.
            return !model().importsPending() &&
                   std::none_of(model().sources().begin(), model().sources().end(), [](const QueuedSource& source) {
                       return source.status.kind == QueuedSource::Status::Kind::importing;
                   });
        }));
    }

    // The names come in queue order, so comparing the list checks the order as well as which files
    // were taken.
    std::vector<std::string> queuedNames() const
    {
        std::vector<std::string> names;
        for (const QueuedSource& source : model().sources()) {
            names.push_back(source.url.filename().string());
        }
        return names;
    }
};

// Writes a real image, since these files go through the actual import. The function returns a
// value, so a failed save can only be recorded with EXPECT, and the path is returned all the same.
fs::path writeJPEG(const fs::path& path, QSize size = {64, 48})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(90, 130, 170));
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG"));
    return path;
}

std::vector<QueuedSource> twelveSources()
{
    const char* names[] = {"harbour-at-dawn", "market",   "lighthouse", "portrait", "dunes",   "old-town",
                           "night-ferry",     "orchard",  "glacier",    "cafe",     "station", "meadow"};
    std::vector<QueuedSource> sources;
    for (int index = 0; index < 12; ++index) {
        // Identifiers start at 1, and each width is 200 less than the one before: 4000 for s1,
        // 3800 for s2, down to 1800 for s12. The last argument is true for the second source
        // alone.
        sources.push_back(readSource(index + 1, names[index], {4000 - index * 200, 3000}, index == 1));
    }
    // Two rows in other states, as a real import shows them.
    sources[10].status = QueuedSource::Status::importing();
    // The facts that readSource filled in go together with the status: a source that has not been
    // read, or could not be, has none to show.
    sources[10].facts.reset();
    sources[11].status = QueuedSource::Status::failed("The file ends before its image data.");
    sources[11].facts.reset();
    return sources;
}

} // namespace

TEST(WorkspaceView, ColumnsToolbarAndTheirStartingState)
{
    Window window;
    WorkspaceView& view = *window.view;
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Veltrane"));
    // 1280 × 820 where the screen has room; this platform's screen is smaller.
    const QSize room = windowGeometry::room(view.screen()->availableGeometry(), windowGeometry::assumedFrame);
    // The order matters, as the minimum has the last word. Room for 1600 × 900 leaves 1280 × 820;
    // room for 800 × 600 first cuts the size to 800 × 600, then the minimum raises it to 960 ×
    // 640.
    EXPECT_EQ(view.size(), QSize(1280, 820).boundedTo(room).expandedTo(QSize(960, 640)));
    EXPECT_EQ(view.minimumSize(), QSize(960, 640));
    // Asked for outright, so the column widths below do not depend on the starting size the screen
    // allowed.
    view.resize(1280, 820);
    window.show();

    EXPECT_EQ(view.sidebar()->minimumWidth(), 180);
    EXPECT_EQ(view.sidebar()->maximumWidth(), 320);
    EXPECT_EQ(view.sidebar()->width(), 224);
    EXPECT_EQ(view.inspector()->minimumWidth(), 280);
    EXPECT_EQ(view.inspector()->maximumWidth(), 400);
    EXPECT_EQ(view.inspector()->width(), 320);
    // The qualified call reads QWidget's own property, whatever ContentArea declares under the
    // same name.
    EXPECT_GE(view.contentArea()->QWidget::minimumWidth(), 420);
    // The status bar runs under the content area, 28 points high.
    EXPECT_EQ(view.statusBar()->height(), 28);
    // QRect's bottom is top + height − 1, so one is added for the next row: a content area from 40
    // with a height of 700 ends at 739, and the bar starts at 740.
    EXPECT_EQ(view.statusBar()->geometry().top(), view.contentArea()->geometry().bottom() + 1);

    EXPECT_EQ(view.importButton()->toolTip(), QStringLiteral("Import images or folders (Ctrl+O)"));
    EXPECT_EQ(view.viewPicker()->toolTip(), QStringLiteral("Preview one image or review the whole batch"));
    EXPECT_EQ(view.viewPicker()->width(), 160);
    EXPECT_EQ(view.inspectorButton()->toolTip(), QStringLiteral("Hide the inspector"));

    // The inspector toggle.
    QTest::mouseClick(view.inspectorButton(), Qt::LeftButton);
    // The view's flag, the column's visibility and the button's tooltip change together; the
    // tooltip names what the next click will do.
    EXPECT_FALSE(view.showsInspector());
    EXPECT_FALSE(view.inspector()->isVisible());
    EXPECT_EQ(view.inspectorButton()->toolTip(), QStringLiteral("Show the inspector"));
    QTest::mouseClick(view.inspectorButton(), Qt::LeftButton);
    EXPECT_TRUE(view.inspector()->isVisible());

    // The View segments and the model's content mode, both ways.
    QTest::mouseClick(view.viewPicker()->segment(1), Qt::LeftButton);
    // Segment 1 stands for the batch and segment 0 for the preview: first a click changes the
    // model, then the model moves the picker.
    EXPECT_EQ(window.model().contentMode(), ContentMode::batch);
    window.model().setContentMode(ContentMode::preview);
    EXPECT_EQ(view.viewPicker()->currentIndex(), 0);
}

// Follows one button through its states in order: no sources, two planned outputs, a running
// export, and available again, when it opens the sheet. Each stage starts from the state the one
// before left, so the stages cannot be reordered freely.
TEST(WorkspaceView, TheExportButtonAndActionFollowThePlan)
{
    Window window;
    WorkspaceView& view = *window.view;
    window.show();
    ExportButton* button = view.exportButton();
    EXPECT_EQ(button->text(), QStringLiteral("Export"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(view.exportAction()->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Import images to export."));
    // While disabled, the button gives its reason in the tooltip and to assistive tools. Once
    // enabled, the tooltip describes the action and the description is empty.
    EXPECT_EQ(button->accessibleDescription(), QStringLiteral("Import images to export."));

    window.fixture.useDestinations({originalSize("web")});
    // Two sources with one destination make two outputs, the number the button then shows.
    window.fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900})});
    // Fatal, because the colour checks below mean something only for an enabled button.
    ASSERT_TRUE(window.model().exportAvailability().isAvailable());
    EXPECT_EQ(button->text(), QStringLiteral("Export 2"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(view.exportAction()->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Export the planned outputs (Ctrl+E)"));
    EXPECT_EQ(button->accessibleDescription(), QString());
    saveScreen(*button, QStringLiteral("workspace/export-primary"));

    // The primary capsule: accent, darker while pressed, a border under increased contrast.
    const auto centreColour = [button] {
        // Grabs the button anew on each call, so the same helper reads the pressed and the
        // increased contrast looks too.
        return button->grab().toImage().pixelColor(button->width() / 2, button->height() / 2 - 1);
    };
    const auto topEdgeColour = [button] {
        const QImage image = button->grab().toImage();
        // The first row of the capsule at its middle, whatever the button's height.
        for (int y = 0; y < image.height(); ++y) {
            // Rows outside the capsule or on its smoothed edge are not fully opaque and are passed
            // over: alphas of 0, 120 and 255 from the top pick the third row.
            if (image.pixelColor(image.width() / 2, y).alpha() == 255) {
                return image.pixelColor(image.width() / 2, y);
            }
        }
        return QColor();
    };
    // Edges are smoothed: a pixel there is near its colour, never exactly it.
    const auto near = [](const QColor& pixel, std::string_view colour) {
        // The three channel differences are added and may come to 12 at most. Against (10, 100,
        // 200), a pixel of (13, 96, 204) differs by 3 + 4 + 4 = 11 and passes; (14, 95, 204)
        // differs by 13 and does not.
        const QColor wanted = ThemeColours::colour(colour);
        return std::abs(pixel.red() - wanted.red()) + std::abs(pixel.green() - wanted.green()) +
                   std::abs(pixel.blue() - wanted.blue()) <=
               12;
    };
    EXPECT_TRUE(near(topEdgeColour(), colourName::accent));
    EXPECT_TRUE(near(centreColour(), colourName::accent));
    // Sets the pressed look without a click, so no export sheet opens here.
    button->setDown(true);
    EXPECT_EQ(button->primaryColours().fill, colourName::accentPressed);
    EXPECT_TRUE(near(centreColour(), colourName::accentPressed));
    button->setDown(false);
    {
        // Lives for this block only: the earlier theme is back before the disabled button's screen
        // is taken.
        const veltrane::direct::testing::ThemeScope contrast({false, true});
        EXPECT_EQ(button->primaryColours().border, colourName::textPrimary);
        // The top edge is now the border's colour while the centre keeps the accent, so the border
        // is drawn around the fill and does not replace it.
        EXPECT_TRUE(near(topEdgeColour(), colourName::textPrimary));
        EXPECT_TRUE(near(centreColour(), colourName::accent));
        saveScreen(*button, QStringLiteral("workspace/export-increased-contrast"));
    }

    // A running export is a reason: the button turns bordered and disabled again.
    const veltrane::testing::TemporaryDirectory folder;
    // Started on the model, not through the sheet, so it is the run alone that disables the button
    // and the action.
    const std::shared_ptr<ExportRun> run = window.model().exports().start(folder.path());
    ASSERT_TRUE(run);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(view.exportAction()->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("An export is running."));
    saveScreen(*button, QStringLiteral("workspace/export-disabled"));
    // Cancelling does not end the run on the spot: the model counts it as running until the queue
    // has worked it off, hence the wait.
    run->cancel();
    // The folder given to the run became the export folder; its names are read before an export may start.
    ASSERT_TRUE(window.fixture.queue->runUntil([&] {
        return !window.model().exportRunning() && !window.model().checkingExportFolder() &&
               !window.model().readingExportFolder();
    }));
    EXPECT_TRUE(button->isEnabled());

    // The button opens the export sheet once; closing it clears the flag.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(view.exporting());
    // A second request while the sheet is open; the factory's list must still hold a single
    // "export".
    view.exportAction()->trigger();
    EXPECT_EQ(window.sheets->made, std::vector<std::string>{"export"});
    ASSERT_TRUE(window.sheets->lastSheet);
    // Rejecting stands for the user closing the sheet, and the view's flag must follow the dialog.
    window.sheets->lastSheet->reject();
    EXPECT_FALSE(view.exporting());
}

// The panel's answer is scripted in the recording factory: with none waiting, the panel counts as
// cancelled. The recipes sheet then shows the same rule for its flag, true while the sheet is open
// and false once it is closed.
TEST(WorkspaceView, TheImportPanelAndTheRecipesSheet)
{
    Window window;
    WorkspaceView& view = *window.view;
    window.show();
    veltrane::testing::TemporaryDirectory folder;
    const fs::path first = writeJPEG(folder.path() / "b.jpg");
    const fs::path second = writeJPEG(folder.path() / "a.jpg");

    // A cancelled panel changes nothing.
    QTest::mouseClick(view.importButton(), Qt::LeftButton);
    EXPECT_TRUE(view.importing());
    ASSERT_EQ(window.sheets->panels().requests.size(), 1U);
    // The flag is up right after the click, and the panel's answer comes through the event loop,
    // so the loop must turn before the flag is seen to fall.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.importing());
    EXPECT_TRUE(window.model().sources().empty());
    EXPECT_FALSE(window.model().importsPending());

    // The chosen items are imported; one import queues its files in natural order.
    window.sheets->panels().importAnswers.push_back({first, second});
    view.importAction()->trigger();
    window.waitForImports();
    // The panel answered with b.jpg before a.jpg, so this order can only come from the import's
    // own sorting.
    EXPECT_EQ(window.queuedNames(), (std::vector<std::string>{"a.jpg", "b.jpg"}));

    view.recipesAction()->trigger();
    EXPECT_TRUE(view.managingRecipes());
    ASSERT_TRUE(window.sheets->lastSheet);
    EXPECT_EQ(window.sheets->lastSheet->windowModality(), Qt::WindowModal);
    window.sheets->lastSheet->reject();
    EXPECT_FALSE(view.managingRecipes());
}

TEST(WorkspaceView, ADropImportsItsFilesInOrderAndSkipsTheRest)
{
    Window window;
    WorkspaceView& view = *window.view;
    window.show();
    veltrane::testing::TemporaryDirectory folder;
    const fs::path one = writeJPEG(folder.path() / "one.jpg");
    const fs::path two = writeJPEG(folder.path() / "two.jpg");
    const fs::path three = writeJPEG(folder.path() / "three.jpg");

    // Three files and a text item, as a file manager and a text editor would offer them together.
    QMimeData data;
    // The web address stands between the files, so the test also shows that skipping it does not
    // stop the ones after it. The files are given as three, one, two, an order the queue must not
    // keep.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(three.string())),
                  QUrl(QStringLiteral("https://example.com/photo.jpg")),
                  QUrl::fromLocalFile(QString::fromStdString(one.string())),
                  QUrl::fromLocalFile(QString::fromStdString(two.string()))});
    data.setText(QStringLiteral("a clipping of text"));
    const QPoint centre = view.rect().center();

    // Drag events only point to their data and do not take it over, so the QMimeData on the stack
    // must outlive them, as it does here.
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The window takes the drag and the content area shows it, so both flags are checked.
    EXPECT_TRUE(view.dropTargeted());
    EXPECT_TRUE(view.contentArea()->dropTargeted());
    saveScreen(view, QStringLiteral("workspace/window-drop-targeted"));

    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // No leave event comes before this, so the drop itself has to end the highlight.
    EXPECT_FALSE(view.dropTargeted());
    EXPECT_FALSE(view.contentArea()->dropTargeted());
    window.waitForImports();
    // The three files, and only they; one import queues its files in natural order.
    EXPECT_EQ(window.queuedNames(), (std::vector<std::string>{"one.jpg", "three.jpg", "two.jpg"}));

    // A drag that carries no URL is not taken; one whose URLs are no files imports nothing.
    QMimeData text;
    text.setText(QStringLiteral("only text"));
    QDragEnterEvent textEnter(centre, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &textEnter);
    EXPECT_FALSE(textEnter.isAccepted());
    EXPECT_FALSE(view.dropTargeted());

    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/a.jpg"))});
    QDragEnterEvent webEnter(centre, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &webEnter);
    QDragLeaveEvent leave;
    // A drag that goes away without a drop must end the highlight too.
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.dropTargeted());
    QDropEvent webDrop(QPointF(centre), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &webDrop);
    // Waiting first gives a wrongly started import the time to show up in the count; the three
    // files from the first drop must remain alone.
    window.waitForImports();
    EXPECT_EQ(window.model().sources().size(), 3U);
}

// The window is never shown here: the paste actions follow the clipboard and import without it
// being on screen.
TEST(WorkspaceView, PasteFollowsTheClipboard)
{
    Window window;
    WorkspaceView& view = *window.view;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is shared by the whole process, so whatever an earlier test left is cleared
    // before the disabled state is checked.
    clipboard->clear();
    // Lets the view hear of the clipboard's change before its actions are read; the same is done
    // after each change below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.pasteAction()->isEnabled());
    EXPECT_FALSE(view.pasteImagesAction()->isEnabled());
    EXPECT_EQ(view.pasteAction()->shortcut(), QKeySequence(QKeySequence::Paste));

    veltrane::testing::TemporaryDirectory folder;
    const fs::path file = writeJPEG(folder.path() / "copied.jpg");
    // Made with new and not deleted here, because the clipboard takes ownership in setMimeData.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    clipboard->setMimeData(files);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.pasteAction()->isEnabled());
    EXPECT_TRUE(view.pasteImagesAction()->isEnabled());

    view.pasteAction()->trigger();
    window.waitForImports();
    EXPECT_EQ(window.queuedNames(), std::vector<std::string>{"copied.jpg"});

    auto* words = new QMimeData;
    words->setText(QStringLiteral("no image here"));
    clipboard->setMimeData(words);
    QCoreApplication::processEvents();
    // Having data is not enough: plain text leaves the command disabled although the clipboard is
    // not empty.
    EXPECT_FALSE(view.pasteAction()->isEnabled());
    // Leaves nothing behind for the tests that run after this one.
    clipboard->clear();
}

TEST(WorkspaceView, ScreensOfTheWholeWindow)
{
    for (const bool dark : {false, true}) {
        const veltrane::direct::testing::ThemeScope theme({dark, false});
        const QString variant = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // A new window for each theme, so the dark pass starts empty again and not with the light
        // pass's sources.
        Window window;
        window.show();
        // Texts that changed lay out again on the event loop before the picture.
        const auto shoot = [&](const QString& name) {
            QCoreApplication::processEvents();
            saveScreen(*window.view, QStringLiteral("workspace/window-") + name + QStringLiteral("-") + variant);
        };
        shoot(QStringLiteral("empty"));

        window.fixture.useDestinations({originalSize("web"), poster("poster")});
        window.fixture.setSources(twelveSources());
        // Three readable sources; the importing one is s11 and the failed one s12, so neither is
        // part of the selection.
        window.model().setSelection({"s1", "s2", "s3"});
        // The heading counts every listed source, the importing and the failed one included.
        EXPECT_EQ(window.view->sidebar()->sourcesHeader()->text(), QStringLiteral("Sources (12)"));
        shoot(QStringLiteral("twelve"));
        // Changes the mode on the same window, so the batch screen shows the same sources and
        // selection as the one before.
        window.model().setContentMode(ContentMode::batch);
        shoot(QStringLiteral("twelve-batch"));
    }
}

// A 1024 × 600 window: the side columns give way to their least, and the batch
// table shows every column inside its view, none run off its edge, each as
// wide as its least at the very least (names cut in the middle), each still
// for the user to size; the selection's button is whole.
TEST(WorkspaceView, AtTenTwentyFourPixelsTheBatchTableShowsEveryColumn)
{
    for (const bool dark : {false, true}) {
        const veltrane::direct::testing::ThemeScope theme({dark, false});
        Window window;
        window.fixture.useDestinations({originalSize("web"), poster("poster")});
        std::vector<QueuedSource> sources;
        // Six long names that differ only at their end, wide enough to press the other columns if
        // the name column took what it wanted.
        for (int index = 1; index <= 6; ++index)
            sources.push_back(readSource(index, "big-dawn-valley-panorama-from-the-east-ridge-" + std::to_string(index),
                                         {6000, 4000}));
        window.fixture.setSources(sources);
        window.model().setContentMode(ContentMode::batch);
        // Sized before it is shown, so the columns are laid out for the narrow window from the
        // start.
        window.view->resize(1024, 600);
        window.show();
        QCoreApplication::processEvents();
        // Handling events can post further layout requests; delivering those too lets the widths
        // below be read in their settled state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        const QList<int> sizes = window.view->splitter()->sizes();
        // The sizes run sidebar, content, inspector. With the minimums of 180 and 280 seen in the
        // first test, the content keeps 1024 − 180 − 280 = 564 pixels, less the splitter's
        // handles.
        EXPECT_EQ(sizes[0], WorkspaceViewContent::sidebarWidths.minimum);
        EXPECT_EQ(sizes[2], WorkspaceViewContent::inspectorWidths.minimum);
        auto* overview = window.view->findChild<BatchOverview*>();
        ASSERT_NE(overview, nullptr);
        QTableView* table = overview->table();
        QHeaderView* header = table->horizontalHeader();
        // The header's length is the sum of its sections, so this bounds the table as a whole; the
        // loop below then checks each column's right edge.
        EXPECT_LE(header->length(), table->viewport()->width()) << "no column runs off the table's edge";
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        for (int column = 0; column < header->count(); ++column) {
            // Without a lower bound, columns squeezed to almost nothing would pass the check that
            // they all fit.
            EXPECT_GE(header->sectionSize(column), 56) << column;
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                      table->viewport()->width())
                << column;
        }
        // Size and Status keep their texts whole.
        const QFontMetrics cells(table->font());
        // The 12 is room beside the text: one of 70 pixels asks for a column of at least 82.
        EXPECT_GE(header->sectionSize(BatchTableModel::size), cells.horizontalAdvance(QStringLiteral("6000 × 4000")) + 12);
        QToolButton* selected = overview->selectionMenuButton();
        EXPECT_GE(selected->width(), selected->minimumSizeHint().width());
        // The button's corner is mapped into the overview's coordinates because its own position
        // is relative to its direct parent, which may be another widget.
        EXPECT_TRUE(overview->rect().contains(QRect(selected->mapTo(overview, QPoint(0, 0)), selected->size())));
        saveScreen(*window.view, QStringLiteral("workspace/window-1024-batch-") + (dark ? "dark" : "light"));

        // The user's drag of a splitter handle is kept by the next resize.
        window.view->splitter()->setSizes({260, sizes[1] - 80 + 80, sizes[2]});
        // setSizes does not send splitterMoved, which Qt keeps for handle drags, so it is sent by
        // hand to stand for one. Handle 1 lies between the sidebar and the content; 260 is its new
        // position.
        emit window.view->splitter()->splitterMoved(260, 1);
        window.view->resize(1100, 600);
        QCoreApplication::processEvents();
        // 260 lies within the sidebar's limits of 180 and 320, so neither limit changes it, and
        // the wider window must not set the width anew.
        EXPECT_EQ(window.view->splitter()->sizes()[0], 260);
    }
}
