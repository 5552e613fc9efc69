// The content area over a real workspace model: which view each state shows,
// a batch overview made afresh each time batch mode is entered, the viewer's
// slot fed with the selected source's outputs, and the empty state's drop
// zone following the drag; with screens of the empty state idle and targeted.

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/BatchOverview.h"
#include "VeltraneDirect/views/BatchTableModel.h"
#include "VeltraneDirect/views/ComparisonViewerSlot.h"
#include "VeltraneDirect/views/ContentArea.h"
#include "VeltraneDirect/views/ContentUnavailableView.h"
#include "VeltraneDirect/views/EmptyState.h"
#include "VeltraneDirect/views/MetadataPanel.h"
#include "VeltraneDirect/views/OutputStrip.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using Workflow = ProductionRecipe::Workflow;

namespace {

struct Area {
    WorkspaceFixture fixture;
    std::shared_ptr<SheetFactory> sheets = std::make_shared<SheetFactory>(std::make_shared<ScriptedFilePanels>());
    std::unique_ptr<ContentArea> view;

    Area()
    {
        fixture.useDestinations({originalSize("web"), poster("poster")});
        view = std::make_unique<ContentArea>(fixture.model, sheets);
        view->resize(900, 600);
    }

    WorkspaceModel& model() const { return *fixture.model; }

    void queueTwo()
    {
        fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900})});
    }
};

// Flushes the deletion of views the content area let go of.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace

TEST(ContentArea, EachStateShowsItsBranch)
{
    Area area;
    EXPECT_EQ(area.view->branch(), ContentBranch::emptyState);
    EXPECT_NE(qobject_cast<EmptyState*>(area.view->currentView()), nullptr);

    // Nothing queued: the empty state in batch mode and under Metadata too.
    area.model().setContentMode(ContentMode::batch);
    EXPECT_EQ(area.view->branch(), ContentBranch::emptyState);
    area.model().setWorkflow(Workflow::metadata);
    area.model().setContentMode(ContentMode::preview);
    EXPECT_EQ(area.view->branch(), ContentBranch::emptyState);

    area.queueTwo();
    // Under Metadata the panel shows with none selected, and with two.
    EXPECT_EQ(area.view->branch(), ContentBranch::metadataPanel);
    EXPECT_NE(qobject_cast<MetadataPanel*>(area.view->currentView()), nullptr);
    area.model().setSelection({"s1", "s2"});
    EXPECT_EQ(area.view->branch(), ContentBranch::metadataPanel);
    area.model().setContentMode(ContentMode::batch);
    EXPECT_NE(qobject_cast<BatchOverview*>(area.view->currentView()), nullptr);

    // Any other workflow in preview: two selected ask for one.
    area.model().setContentMode(ContentMode::preview);
    area.model().setWorkflow(Workflow::optimise);
    area.fixture.useDestinations({originalSize("web"), poster("poster")});
    EXPECT_EQ(area.view->branch(), ContentBranch::selectImage);
    auto* placeholder = qobject_cast<ContentUnavailableView*>(area.view->currentView());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->content(), ContentAreaContent::selectImage);
    EXPECT_EQ(placeholder->content().title, "Select an image");
    area.model().setSelection({});
    EXPECT_EQ(area.view->branch(), ContentBranch::selectImage);

    // One selected: the viewer of that source, fed with its outputs.
    area.model().setSelection({"s2"});
    EXPECT_EQ(area.view->branch(), ContentBranch::comparisonViewer);
    auto* viewer = qobject_cast<ComparisonViewerSlot*>(area.view->currentView());
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->strip()->tiles().size(), 2U);
    EXPECT_EQ(viewer->strip()->tiles()[0].id, "s2::web");
    EXPECT_TRUE(viewer->strip()->tiles()[0].selected);

    // Choosing a tile writes the model's selected output, and the strip follows it.
    emit viewer->strip()->outputChosen(QStringLiteral("s2::poster"));
    EXPECT_EQ(area.model().selectedOutputID(), std::optional<std::string>("s2::poster"));
    EXPECT_TRUE(viewer->strip()->tiles()[1].selected);
    EXPECT_EQ(area.view->currentView(), viewer); // the same branch keeps its view

    // A new plan for the image shown reaches its strip a turn later.
    area.fixture.useDestinations({originalSize("web"), poster("poster"), poster("banner")});
    QTRY_COMPARE(viewer->strip()->tiles().size(), 3U);
    EXPECT_EQ(viewer->strip()->tiles()[2].id, "s2::banner");

    // Emptying the queue brings the empty state back.
    area.fixture.setSources({});
    EXPECT_EQ(area.view->branch(), ContentBranch::emptyState);
    settle();
}

TEST(ContentArea, BatchModeEnteredAgainStartsWithAllAndNoSelection)
{
    Area area;
    area.queueTwo();
    area.model().setContentMode(ContentMode::batch);
    auto* overview = qobject_cast<BatchOverview*>(area.view->currentView());
    ASSERT_NE(overview, nullptr);
    overview->chooseFilter(BatchFilter::blocked);
    overview->table()->selectAll();
    ASSERT_EQ(overview->selection().size(), 2U);

    area.model().setContentMode(ContentMode::preview);
    area.model().setContentMode(ContentMode::batch);
    settle();
    auto* again = qobject_cast<BatchOverview*>(area.view->currentView());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->filter(), BatchFilter::all);
    EXPECT_TRUE(again->selection().empty());
    EXPECT_EQ(again->tableModel()->rows().size(), 4U);
}

TEST(ContentArea, TheDropZoneFollowsTheDragAndImportAsksTheWindow)
{
    Area area;
    area.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(area.view.get()));
    auto* empty = qobject_cast<EmptyState*>(area.view->currentView());
    ASSERT_NE(empty, nullptr);

    // What the window shows there: the area paints the canvas behind the empty state.
    const auto colourAt = [&](QPoint point) {
        return area.view->grab().toImage().pixelColor(empty->mapTo(area.view.get(), point));
    };
    const QRect zone = empty->dropZone().toRect();
    const QPoint inside = zone.topLeft() + QPoint(20, 20);
    // The border's pixel row is the zone's first.
    const QPoint border(zone.center().x(), zone.top());

    EXPECT_EQ(colourAt(inside), ThemeColours::colour(colourName::canvas));
    EXPECT_EQ(colourAt(border), ThemeColours::colour(colourName::separator));
    saveScreen(*area.view, QStringLiteral("content/empty-idle"));

    area.view->setDropTargeted(true);
    EXPECT_TRUE(empty->dropTargeted());
    EXPECT_EQ(colourAt(inside), ThemeColours::colour(colourName::accentMuted));
    EXPECT_EQ(colourAt(border), ThemeColours::colour(colourName::accent));
    saveScreen(*area.view, QStringLiteral("content/empty-targeted"));

    area.view->setDropTargeted(false);
    EXPECT_EQ(colourAt(inside), ThemeColours::colour(colourName::canvas));
    EXPECT_EQ(colourAt(border), ThemeColours::colour(colourName::separator));

    QSignalSpy importing(area.view.get(), &ContentArea::importRequested);
    QTest::mouseClick(empty->importButton(), Qt::LeftButton);
    EXPECT_EQ(importing.count(), 1);
    EXPECT_EQ(empty->importButton()->text(), QStringLiteral("Import…"));

    // A new empty state takes the current highlight.
    area.view->setDropTargeted(true);
    area.queueTwo();
    area.fixture.setSources({});
    EXPECT_TRUE(qobject_cast<EmptyState*>(area.view->currentView())->dropTargeted());
    settle();
}
