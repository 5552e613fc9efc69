/*
 * Builds the menus once, in the constructor, and afterwards only adjusts items: refresh() sets
 * which are enabled, tickWorkflow() which is ticked. Changes of the forwarded window actions, of
 * the focus widget and of the focus window lead to refresh(); the model's observer leads to
 * tickWorkflow(). Choosing an item runs the other way, into a window action, a service or the
 * model. The items must exist before either function runs, since both use them without a null
 * check.
 */
#include "VeltraneDirect/app/WorkspaceCommands.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

#include "VeltraneDirect/presentation/WorkflowPresentation.h"
#include "VeltraneDirect/workspace/Pasteboard.h"

namespace veltrane::direct {

// The window is the Qt parent and deletes this object during its own destruction. services has
// been moved from once the body starts, so the body reads services_; actions was only copied and
// can still be read.
WorkspaceCommands::WorkspaceCommands(QMainWindow* window, WindowActions actions, CommandServices services)
    : QObject(window), window_(window), importAction_(actions.importAction), exportAction_(actions.exportAction),
      recipesAction_(actions.recipesAction), services_(std::move(services))
{
    auto* bar = window->menuBar();

    fileMenu_ = bar->addMenu(QStringLiteral("&File"));
    importItem_ = forward(fileMenu_, QStringLiteral("Import…"), QKeySequence(Qt::CTRL | Qt::Key_O),
                          actions.importAction);
    exportItem_ = forward(fileMenu_, QStringLiteral("Export…"), QKeySequence(Qt::CTRL | Qt::Key_E),
                          actions.exportAction);
    fileMenu_->addSeparator();
    recipesItem_ = forward(fileMenu_, QStringLiteral("Recipes…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
                           actions.recipesAction);
    fileMenu_->addSeparator();
    quitItem_ = fileMenu_->addAction(QStringLiteral("Quit"));
    quitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Calling an empty std::function throws std::bad_function_call, so each callback is tested
    // first and a missing one leaves its item without effect.
    connect(quitItem_, &QAction::triggered, this, [this] {
        if (services_.quit) {
            services_.quit();
        }
    });

    editMenu_ = bar->addMenu(QStringLiteral("&Edit"));
    // This is the window's action itself, not a forwarding item: its text, shortcut and enabled
    // state show directly, so refresh() need not follow it.
    if (actions.pasteAction) {
        editMenu_->addAction(actions.pasteAction);
    }
    pasteImagesItem_ = editMenu_->addAction(QStringLiteral("Paste Images"));
    pasteImagesItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    connect(pasteImagesItem_, &QAction::triggered, this, [this] {
        if (services_.model && services_.pasteboard) {
            services_.model->paste(*services_.pasteboard);
        }
    });
    if (actions.deleteAction) {
        editMenu_->addAction(actions.deleteAction);
    }
    editMenu_->addSeparator();
    preferencesItem_ = editMenu_->addAction(QStringLiteral("Preferences…"));
    preferencesItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferencesItem_->setMenuRole(QAction::PreferencesRole);
    connect(preferencesItem_, &QAction::triggered, this, [this] {
        if (services_.openPreferences) {
            services_.openPreferences();
        }
    });

    // W, since File holds F; the six are one exclusive group, the current one ticked.
    workflowMenu_ = bar->addMenu(QStringLiteral("&Workflow"));
    workflowGroup_ = new QActionGroup(this);
    workflowGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (std::size_t index = 0; index < workflowOrder.size(); ++index) {
        const auto workflow = workflowOrder[index];
        auto* item = workflowMenu_->addAction(QString::fromUtf8(WorkflowPresentation::title(workflow)));
        // Keys count from one: index 0 gets Ctrl+1 and index 5 gets Ctrl+6.
        item->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(index + 1)));
        item->setCheckable(true);
        workflowGroup_->addAction(item);
        // Connected to triggered, not toggled: setChecked() in tickWorkflow() emits only toggled,
        // so ticking an item never writes back to the model.
        connect(item, &QAction::triggered, this, [this, workflow] {
            if (services_.model) {
                services_.model->setWorkflow(workflow);
            }
        });
        // Kept under the same index as in workflowOrder, which is how tickWorkflow() pairs item
        // and workflow.
        workflowItems_[index] = item;
    }

    helpMenu_ = bar->addMenu(QStringLiteral("&Help"));
    aboutItem_ = helpMenu_->addAction(QStringLiteral("About Veltrane"));
    aboutItem_->setMenuRole(QAction::AboutRole);
    connect(aboutItem_, &QAction::triggered, this, [this] {
        if (services_.openAbout) {
            services_.openAbout();
        }
    });
    if (services_.checkForUpdates) {
        helpMenu_->addAction(services_.checkForUpdates);
    }

    // QAction::changed also reports a change of the enabled state, which the forwarding items have
    // to copy.
    for (auto* target : {actions.importAction, actions.exportAction, actions.recipesAction}) {
        if (target) {
            connect(target, &QAction::changed, this, &WorkspaceCommands::refresh);
        }
    }
    // focusChanged concerns widgets and focusWindowChanged windows, so an activation that moves no
    // widget focus still reaches refresh().
    connect(qApp, &QApplication::focusChanged, this, &WorkspaceCommands::refresh);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &WorkspaceCommands::refresh);
    if (services_.model) {
        workflowObserved_ = services_.model->observe([this](WorkspaceModel::Field field) {
            if (field == WorkspaceModel::Field::workflow)
                tickWorkflow();
        });
    }
    // A new QAction starts enabled and unticked, so both states are set here rather than left
    // wrong until the first signal.
    refresh();
    tickWorkflow();
}

// With convert current, index 4 is ticked and the other five are unticked. Without a model the
// ticks stay as they are.
void WorkspaceCommands::tickWorkflow()
{
    if (!services_.model)
        return;
    for (std::size_t index = 0; index < workflowOrder.size(); ++index)
        workflowItems_[index]->setChecked(workflowOrder[index] == services_.model->workflow());
}

WorkspaceCommands::~WorkspaceCommands() = default;

// With a null target the item is made but not connected, and refresh() keeps it disabled.
QAction* WorkspaceCommands::forward(QMenu* menu, const QString& text, const QKeySequence& shortcut, QAction* target)
{
    // The key is only shown, after a tab as QMenu draws a shortcut: the window's
    // own action carries the working binding. Any second binding, even one
    // scoped to the menu, is in context while the menu bar holds the focus and
    // makes the key ambiguous, so neither action would run.
    auto* item = menu->addAction(text + QLatin1Char('\t') + shortcut.toString(QKeySequence::NativeText));
    if (target) {
        // Captured as a QPointer, which turns null if the window deletes the action while the menu
        // item lives on.
        QPointer<QAction> guarded(target);
        connect(item, &QAction::triggered, this, [this, guarded] {
            // Disabling the item does not stop a trigger already under way, so the conditions
            // refresh() applies are tested again before the action runs.
            refresh();
            if (guarded && guarded->isEnabled() && window_ && window_->isActiveWindow()) {
                guarded->trigger();
            }
        });
    }
    return item;
}

// Works out all three states anew from the guarded pointers, so it can run at any time and
// repeatedly. A deleted window or action reads as null and disables the item; an enabled export
// action in an inactive window does too.
void WorkspaceCommands::refresh()
{
    const bool active = window_ && window_->isActiveWindow();
    const auto follows = [active](QAction* item, QAction* target) {
        item->setEnabled(active && target && target->isEnabled());
    };
    follows(importItem_, importAction_);
    follows(exportItem_, exportAction_);
    follows(recipesItem_, recipesAction_);
}

} // namespace veltrane::direct
