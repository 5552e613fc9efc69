// The workspace menus: their items and shortcuts, and when Import…, Export… and
// Recipes… can run (the window active and its action enabled); Paste Images and
// the workflows are never disabled.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include "VeltraneDirect/app/WorkspaceCommands.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

using namespace veltrane::direct;
namespace vt = veltrane::direct::testing;

namespace {

// Each item as "text|key": the key it binds, or the one it only shows after a tab.
QStringList items(QMenu* menu)
{
    QStringList texts;
    for (auto* action : menu->actions()) {
        if (action->isSeparator()) {
            // Separators stay in the list, so a comparison also checks how the items are grouped.
            texts << QStringLiteral("—");
            continue;
        }
        const QStringList parts = action->text().split(QLatin1Char('\t'));
        // A bound shortcut wins over the text. "Import…\tCtrl+O" without one gives
        // "Import…|Ctrl+O"; with neither a shortcut nor a tab, value(1) is an empty string and
        // "Paste" gives "Paste|".
        const QString key = action->shortcut().isEmpty() ? parts.value(1) : action->shortcut().toString();
        texts << parts.value(0) + QLatin1Char('|') + key;
    }
    return texts;
}

// A shown and active main window with the commands installed on it. The actions belong to this
// struct and are passed by address, so a test can enable, disable or observe them from outside the
// commands.
struct Window {
    vt::WorkspaceFixture fixture;
    QMainWindow window;
    // Serves as the other window: activating it takes the active state away from the main one.
    QDialog preferences;
    QAction importAction{QStringLiteral("Import…")};
    QAction exportAction{QStringLiteral("Export…")};
    QAction recipesAction{QStringLiteral("Recipes…")};
    QAction pasteAction{QStringLiteral("Paste")};
    QAction deleteAction{QStringLiteral("Delete")};
    QAction checkForUpdates{QStringLiteral("Check for Updates…")};
    int preferencesOpened = 0;
    int aboutOpened = 0;
    WorkspaceCommands* commands;

    Window()
    {
        CommandServices services;
        services.model = fixture.model;
        // The two callbacks only count, so a test sees that an item asked for the window without
        // one being opened.
        services.openPreferences = [this] { ++preferencesOpened; };
        services.openAbout = [this] { ++aboutOpened; };
        services.checkForUpdates = &checkForUpdates;
        commands = new WorkspaceCommands(
            &window, WindowActions{&importAction, &exportAction, &recipesAction, &pasteAction, &deleteAction},
            std::move(services));
        window.resize(640, 400);
        window.show();
        // A constructor cannot use the ASSERT macros, since they return from the function, so a
        // failure here is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Leaves each test with the main window active and the items already refreshed.
        activate(&window);
    }

    // The order matters: the widget is shown before it is made active, and refresh() comes last so
    // that it sees the new active window.
    void activate(QWidget* widget)
    {
        widget->show();
        QApplication::setActiveWindow(widget);
        commands->refresh();
    }
};

} // namespace

TEST(WorkspaceCommands, FourMenusWithTheirItemsAndShortcutsInOrder)
{
    Window window;
    QStringList titles;
    // The menu bar's actions are the menus themselves, and the ampersands in their texts mark the
    // mnemonic letters.
    for (auto* action : window.window.menuBar()->actions()) {
        titles << action->text();
    }
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&Workflow", "&Help"}));
    EXPECT_EQ(items(window.commands->fileMenu()),
              (QStringList{"Import…|Ctrl+O", "Export…|Ctrl+E", "—", "Recipes…|Ctrl+Shift+R", "—", "Quit|Ctrl+Q"}));
    EXPECT_EQ(items(window.commands->editMenu()),
              (QStringList{"Paste|", "Paste Images|Ctrl+Shift+V", "Delete|", "—", "Preferences…|Ctrl+,"}));
    EXPECT_EQ(items(window.commands->workflowMenu()),
              (QStringList{"Optimise|Ctrl+1", "Social media|Ctrl+2", "Ecommerce|Ctrl+3", "Web assets|Ctrl+4",
                           "Convert|Ctrl+5", "Metadata|Ctrl+6"}));
    EXPECT_EQ(items(window.commands->helpMenu()), (QStringList{"About Veltrane|", "Check for Updates…|"}));
    // The window's actions hold these keys; the items only show them.
    for (auto* item : {window.commands->importItem(), window.commands->exportItem(), window.commands->recipesItem()})
        EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
    // popup() returns at once, unlike exec(), so the open menu can be captured and then hidden.
    window.commands->fileMenu()->popup(window.window.mapToGlobal(QPoint(0, 0)));
    vt::saveScreen(*window.commands->fileMenu(), "app/file-menu");
    window.commands->fileMenu()->hide();
}

TEST(WorkspaceCommands, WindowCommandsNeedTheActiveWindowAndTheirAction)
{
    Window window;
    struct Case {
        const char* name;
        bool windowActive;
        bool actionsEnabled;
        // Expected to be windowActive && actionsEnabled; the four rows below are the whole truth
        // table, and only the first gives true.
        bool itemsEnabled;
    };
    for (const Case& c : {Case{"active, enabled", true, true, true}, Case{"active, disabled", true, false, false},
                          Case{"preferences active", false, true, false},
                          Case{"preferences active, disabled", false, false, false}}) {
        SCOPED_TRACE(c.name);
        // Set before activate(), whose refresh() then sees the row's action state and active
        // window together.
        window.importAction.setEnabled(c.actionsEnabled);
        window.exportAction.setEnabled(c.actionsEnabled);
        window.recipesAction.setEnabled(c.actionsEnabled);
        // QMainWindow* and QDialog* do not convert to each other, so one branch is cast to their
        // common base for the conditional to compile.
        window.activate(c.windowActive ? static_cast<QWidget*>(&window.window) : &window.preferences);
        EXPECT_EQ(window.commands->importItem()->isEnabled(), c.itemsEnabled);
        EXPECT_EQ(window.commands->exportItem()->isEnabled(), c.itemsEnabled);
        EXPECT_EQ(window.commands->recipesItem()->isEnabled(), c.itemsEnabled);
        EXPECT_TRUE(window.commands->pasteImagesItem()->isEnabled());
        EXPECT_TRUE(window.commands->preferencesItem()->isEnabled());
        // Indexes 0 to 5 are the six workflows, checked in every row, including those where the
        // window's own commands are off.
        for (std::size_t index = 0; index < 6; ++index) {
            EXPECT_TRUE(window.commands->workflowItem(index)->isEnabled());
        }
    }
    window.preferences.hide();
}

TEST(WorkspaceCommands, ExportFollowsItsActionAloneAndItemsRunTheWindowsActions)
{
    Window window;
    int imports = 0;
    int exports = 0;
    // Counts on the window's actions, not on the menu items, so a count proves that an item passed
    // its trigger on.
    QObject::connect(&window.importAction, &QAction::triggered, [&] { ++imports; });
    QObject::connect(&window.exportAction, &QAction::triggered, [&] { ++exports; });

    // No refresh() follows, so the item has to pick up its action's change by itself, and Import
    // must not be affected by it.
    window.exportAction.setEnabled(false);
    EXPECT_FALSE(window.commands->exportItem()->isEnabled());
    EXPECT_TRUE(window.commands->importItem()->isEnabled());
    // Triggering the disabled item must not reach the window's action, so the count stays at 0.
    window.commands->exportItem()->trigger();
    EXPECT_EQ(exports, 0);

    window.exportAction.setEnabled(true);
    EXPECT_TRUE(window.commands->exportItem()->isEnabled());
    window.commands->exportItem()->trigger();
    window.commands->importItem()->trigger();
    // Exactly one each: the earlier trigger while disabled was dropped, not kept for later.
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(imports, 1);

    window.commands->preferencesItem()->trigger();
    window.commands->aboutItem()->trigger();
    EXPECT_EQ(window.preferencesOpened, 1);
    EXPECT_EQ(window.aboutOpened, 1);
}

TEST(WorkspaceCommands, CtrlFourSwitchesToWebAssetsAndReplans)
{
    Window window;
    // Gives the plan a picture to work on before the workflow changes.
    window.fixture.setSources({vt::readSource(1, "harbour", {6000, 4000})});
    std::vector<WorkspaceModel::Field> written;
    // Observing starts after the sources are set, so what is written here comes from the key press
    // and not from the setup.
    auto subscription = window.fixture.model->observe([&](WorkspaceModel::Field field) { written.push_back(field); });
    // The key goes to the window and not to the menu, so this also shows that the item's shortcut
    // works while its menu is closed.
    QTest::keyClick(&window.window, Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(window.fixture.model->workflow(), WorkspaceModel::Workflow::web);
    // Only the plan's presence is required; the other fields written, and their order, are left
    // open.
    EXPECT_NE(std::find(written.begin(), written.end(), WorkspaceModel::Field::plan), written.end());
}
