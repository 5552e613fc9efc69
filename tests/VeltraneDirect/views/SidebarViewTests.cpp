// The sidebar and the status bar over a real workspace model: workflow rows
// that act on every click and take no selection, the source list's selection
// kept two-way with the model's without writing the model's value back, the
// row menu and the Delete action, rows that repaint only when they change, and
// the status line following the model.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QAction>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "VeltraneDirect/views/SidebarView.h"
#include "VeltraneDirect/views/SourceListModel.h"
#include "VeltraneDirect/views/StatusBar.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/views/WorkflowRowButton.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/WindowServices.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using Workflow = ProductionRecipe::Workflow;
using Field = WorkspaceModel::Field;

namespace {

// The sidebar tests put a real view over the fixture's model and check both directions: clicks and
// keys go into the widgets and are read from the model, while changes to the model are read from
// the widgets. Where the number of writes matters, an observer counts them by field, and its
// Subscription is kept in scope while it counts. The three sources have the ids s1, s2 and s3 in
// rows 0, 1 and 2. The status bar test uses a fixture of its own and no sidebar.
struct Sidebar {
    WorkspaceFixture fixture;
    // Records the paths it is asked to show, so a test can check them without opening a file
    // manager.
    std::shared_ptr<RecordingFileManager> fileManager = std::make_shared<RecordingFileManager>();
    // Declared last, so the view is destroyed before the model and the file manager it was given.
    std::unique_ptr<SidebarView> view;

    Sidebar()
    {
        fixture.useDestinations({originalSize("web"), poster("poster")});
        fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900}),
                            readSource(3, "lighthouse", {6000, 4000})});
        // The model is filled before the view is made, so the first rows come from reading the
        // model and not from a change in it.
        view = std::make_unique<SidebarView>(fixture.model, fileManager);
        view->resize(240, 600);
        view->show();
        // Qt gives keyboard focus only within the active window, and the Delete test depends on
        // focus.
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    WorkspaceModel& model() const { return *fixture.model; }

    std::vector<std::string> listSelection() const
    {
        std::vector<std::string> ids;
        for (const QModelIndex& index : view->sourceList()->selectionModel()->selectedIndexes()) {
            ids.push_back(index.data(SourceListModel::sourceIDRole).toString().toStdString());
        }
        // A selection model promises no order for its indexes, so the ids are sorted to compare
        // with fixed lists.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    void click(int row, Qt::KeyboardModifiers modifiers = {}) const
    {
        QListView* list = view->sourceList();
        // visualRect gives coordinates of the viewport, so the click goes to the viewport and not
        // to the list around it. The row has to be scrolled into view.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualRect(view->sourceModel()->index(row)).center());
    }
};

} // namespace

TEST(SidebarView, WorkflowRowsActOnEveryClickAndTakeNoSelection)
{
    Sidebar sidebar;
    const std::vector<WorkflowRowButton*>& buttons = sidebar.view->workflowButtons();
    ASSERT_EQ(buttons.size(), 6U);
    EXPECT_TRUE(buttons[0]->isChecked());
    // Buttons count from 0 and shortcuts from 1, so button 3 carries Ctrl+4.
    EXPECT_EQ(buttons[3]->accessibleDescription(), QStringLiteral("Shortcut Ctrl+4"));

    QTest::mouseClick(buttons[3], Qt::LeftButton);
    EXPECT_EQ(sidebar.model().workflow(), Workflow::web);
    EXPECT_TRUE(buttons[3]->isChecked());
    EXPECT_FALSE(buttons[0]->isChecked());

    // The current workflow's row replans again, and stays marked.
    const std::int64_t plans = sidebar.model().planBuildCount();
    // A second click on a checkable button would normally uncheck it; here it has to plan once
    // more and leave the mark in place.
    QTest::mouseClick(buttons[3], Qt::LeftButton);
    EXPECT_EQ(sidebar.model().planBuildCount(), plans + 1);
    EXPECT_TRUE(buttons[3]->isChecked());
    // Workflow rows leave the sources' selection alone.
    EXPECT_TRUE(sidebar.model().selection().empty());
    saveScreen(*sidebar.view, QStringLiteral("sidebar/web-assets"));
}

TEST(SidebarView, TheSelectionIsTwoWayAndTheModelsValueIsNeverWrittenBack)
{
    Sidebar sidebar;
    EXPECT_EQ(sidebar.view->sourcesHeader()->text(), QStringLiteral("Sources (3)"));
    sidebar.click(0);
    // Control adds row 2 to the selection without row 1, which gives s1 and s3.
    sidebar.click(2, Qt::ControlModifier);
    EXPECT_EQ(sidebar.model().selection(), (WorkspaceModel::SourceIDs{"s1", "s3"}));

    // Applying the model's selection writes nothing back to the model.
    int selectionWrites = 0;
    const Subscription counting = sidebar.model().observe([&](Field field) {
        selectionWrites += field == Field::selection ? 1 : 0;
    });
    sidebar.model().setSelection({"s2"});
    // The single write is the test's own call; a list that wrote its selection back would make it
    // two.
    EXPECT_EQ(selectionWrites, 1);
    EXPECT_EQ(sidebar.listSelection(), std::vector<std::string>{"s2"});

    // A queue that changes keeps the selection on the rows that stay.
    sidebar.model().setSelection({"s1", "s2"});
    // s1 leaves the queue, s4 joins it, and s2 moves from row 1 to row 0. The selection has to
    // follow the id, not the row number.
    sidebar.fixture.setSources({readSource(2, "market", {1200, 900}), readSource(4, "portrait", {3000, 4500})});
    EXPECT_EQ(sidebar.view->sourcesHeader()->text(), QStringLiteral("Sources (2)"));
    EXPECT_EQ(sidebar.listSelection(), std::vector<std::string>{"s2"});
}

TEST(SidebarView, TheRowMenuRemovesItsRowAndDeleteRemovesTheSelection)
{
    Sidebar sidebar;
    sidebar.click(0);
    sidebar.click(1, Qt::ShiftModifier);
    // Shift extends from the row first clicked, so the range grows from rows 0 to 1 to rows 0 to
    // 2.
    sidebar.click(2, Qt::ShiftModifier);
    ASSERT_EQ(sidebar.model().selection().size(), 3U);

    // The menu is built without being opened, so its actions can be triggered directly. It has no
    // parent, so the test owns it.
    std::unique_ptr<QMenu> menu(sidebar.view->makeRowMenu("s2", nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Remove from Queue"));
    menu->actions()[0]->trigger();
    ASSERT_EQ(sidebar.fileManager->shown.size(), 1U);
    EXPECT_EQ(sidebar.fileManager->shown[0], std::filesystem::path("/photos/market.jpg"));
    // s2 is part of a selection of three, yet the menu removes its own row alone and the other two
    // stay selected.
    menu->actions()[1]->trigger();
    EXPECT_EQ(sidebar.view->sourceModel()->rows().size(), 2U);
    EXPECT_EQ(sidebar.model().selection(), (WorkspaceModel::SourceIDs{"s1", "s3"}));

    // Three selected again: Delete acts only while the list has focus, on the
    // whole selection at once.
    sidebar.fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900}),
                                readSource(3, "lighthouse", {6000, 4000})});
    sidebar.model().setSelection({"s1", "s2", "s3"});
    ASSERT_EQ(sidebar.listSelection(), (std::vector<std::string>{"s1", "s2", "s3"}));
    // Focus on the sidebar itself is not enough: the action is enabled only once the list below
    // takes the focus.
    sidebar.view->setFocus();
    EXPECT_FALSE(sidebar.view->deleteAction()->isEnabled());
    sidebar.view->sourceList()->setFocus();
    ASSERT_TRUE(sidebar.view->deleteAction()->isEnabled());
    int queueWrites = 0;
    const Subscription counting = sidebar.model().observe([&](Field field) {
        queueWrites += field == Field::sources ? 1 : 0;
    });
    QTest::keyClick(sidebar.view->sourceList(), Qt::Key_Delete);
    // Three sources go in one write to the queue; removing them one at a time would count three.
    EXPECT_EQ(queueWrites, 1);
    EXPECT_TRUE(sidebar.model().sources().empty());
    // An empty queue drops the number from the header instead of showing a zero.
    EXPECT_EQ(sidebar.view->sourcesHeader()->text(), QStringLiteral("Sources"));
}

TEST(SidebarView, OnlyTheRowsThatChangeRepaint)
{
    Sidebar sidebar;
    QSignalSpy changed(sidebar.view->sourceModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(sidebar.view->sourceModel(), &QAbstractItemModel::modelReset);

    // The second source is read again and fails: its row alone changes.
    std::vector<QueuedSource> sources = sidebar.model().sources();
    sources[1].status = QueuedSource::Status::failed("The file is empty.");
    sources[1].facts.reset();
    // The whole list is handed over again although only one entry differs, so the list model has
    // to find the changed row itself.
    sidebar.fixture.setSources(std::move(sources));
    EXPECT_EQ(reset.count(), 0);
    // One change may be announced in several signals, but the first and last index of each must
    // both lie in row 1.
    ASSERT_GE(changed.count(), 1);
    for (const QList<QVariant>& signal : changed) {
        EXPECT_EQ(signal[0].toModelIndex().row(), 1);
        EXPECT_EQ(signal[1].toModelIndex().row(), 1);
    }
    EXPECT_EQ(sidebar.view->sourceModel()->index(1).data(SourceListModel::detailRole).toString(),
              QStringLiteral("Could not be read: The file is empty."));
    // Nothing changed: nothing repaints.
    changed.clear();
    // The return value of 0 and the silent spy together show that refreshing unchanged rows
    // announces nothing.
    EXPECT_EQ(sidebar.view->refreshRows(), 0);
    EXPECT_EQ(changed.count(), 0);
    saveScreen(*sidebar.view, QStringLiteral("sidebar/three-sources"));
}

TEST(StatusBar, FollowsReadingConflictsAndTheWorkflow)
{
    WorkspaceFixture fixture;
    fixture.useDestinations({originalSize("web")});
    StatusBar bar(fixture.model);
    bar.resize(700, 28);
    EXPECT_EQ(bar.height(), 28);
    EXPECT_EQ(bar.message()->text(), QStringLiteral("No images imported."));
    EXPECT_EQ(bar.workflowTitle()->text(), QStringLiteral("Optimise"));
    // The bar is not shown until the end of the test. isVisibleTo tells whether the note would
    // appear with it, where isVisible would be false in any case.
    EXPECT_FALSE(bar.duplicateNote()->isVisibleTo(&bar));

    fixture.setSources({unreadSource(1, "harbour")});
    EXPECT_EQ(bar.message()->text(), QStringLiteral("Reading 1 of 1 image…"));
    fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    // Compared with the model's own headline, so the check holds whatever its wording is.
    EXPECT_EQ(bar.message()->text().toStdString(), fixture.model->preflight().headline);
    // One file imported four times: queued once, three imports skipped as duplicates.
    const veltrane::testing::TemporaryDirectory folder;
    const std::filesystem::path file = folder.path() / "quay.jpg";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // first import.
    std::ofstream(file) << "not a picture";
    for (int import = 0; import < 4; ++import)
        fixture.model->importURLs({file});
    // Runs the fixture's queue until no import is pending, since the count of duplicates is not
    // final before that.
    ASSERT_TRUE(fixture.queue->runUntil([&] { return !fixture.model->importsPending(); }));
    fixture.model->setWorkflow(Workflow::convert);
    EXPECT_TRUE(bar.duplicateNote()->isVisibleTo(&bar));
    // Four imports less the one that is queued leave three.
    EXPECT_EQ(bar.duplicateNote()->text(), QStringLiteral("· 3 duplicate import(s) skipped"));
    EXPECT_EQ(bar.workflowTitle()->text(), QStringLiteral("Convert"));
    EXPECT_TRUE(bar.accessibleName().endsWith(QStringLiteral(", Convert")));
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    saveScreen(bar, QStringLiteral("workspace/status-bar"));
}
