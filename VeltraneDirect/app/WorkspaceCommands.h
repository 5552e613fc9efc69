#pragma once
// The menus of the workspace window: File (Import…, Export…, Recipes…, Quit),
// Edit (the window's Paste, Paste Images, the window's Delete, Preferences…),
// Workflow (the six workflows, Ctrl+1 to Ctrl+6, the current one ticked) and Help (About Veltrane,
// Check for Updates…).
//
// Import…, Export… and Recipes… run the window's own actions and are enabled
// only while the window is the active one and, for each, while its action is;
// the window's actions carry the working shortcuts, so the menu items show
// theirs without binding them a second time. Paste Images is never disabled.

#include <array>
#include <functional>
#include <memory>

#include <QAction>
#include <QObject>
#include <QPointer>

#include "VeltraneDirect/workspace/WorkspaceModel.h"

class QActionGroup;
class QMainWindow;
class QMenu;

namespace veltrane::direct {

class Pasteboard;

// What the window offers the menus; any may be missing.
struct WindowActions {
    QAction* importAction = nullptr;
    QAction* exportAction = nullptr;
    QAction* recipesAction = nullptr;
    QAction* pasteAction = nullptr;
    QAction* deleteAction = nullptr;
};

struct CommandServices {
    std::shared_ptr<WorkspaceModel> model;
    std::shared_ptr<Pasteboard> pasteboard;
    std::function<void()> openPreferences;
    std::function<void()> openAbout;
    // Placed last in Help; owned by the caller.
    QAction* checkForUpdates = nullptr;
    std::function<void()> quit;
};

class WorkspaceCommands : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<WorkspaceModel::Workflow, 6> workflowOrder = {
        WorkspaceModel::Workflow::optimise, WorkspaceModel::Workflow::social, WorkspaceModel::Workflow::ecommerce,
        WorkspaceModel::Workflow::web,      WorkspaceModel::Workflow::convert, WorkspaceModel::Workflow::metadata,
    };

    // Fills the window's menu bar.
    WorkspaceCommands(QMainWindow* window, WindowActions actions, CommandServices services);
    ~WorkspaceCommands() override;

    QMenu* fileMenu() const noexcept { return fileMenu_; }
    QMenu* editMenu() const noexcept { return editMenu_; }
    QMenu* workflowMenu() const noexcept { return workflowMenu_; }
    QMenu* helpMenu() const noexcept { return helpMenu_; }

    QAction* importItem() const noexcept { return importItem_; }
    QAction* exportItem() const noexcept { return exportItem_; }
    QAction* recipesItem() const noexcept { return recipesItem_; }
    QAction* quitItem() const noexcept { return quitItem_; }
    QAction* pasteImagesItem() const noexcept { return pasteImagesItem_; }
    QAction* preferencesItem() const noexcept { return preferencesItem_; }
    QAction* workflowItem(std::size_t index) const { return workflowItems_.at(index); }
    QAction* aboutItem() const noexcept { return aboutItem_; }

    // Follows the active window and the window's actions; public for tests
    // that change the active window without an event loop.
    void refresh();

private:
    QAction* forward(QMenu* menu, const QString& text, const QKeySequence& shortcut, QAction* target);
    // Ticks the model's workflow.
    void tickWorkflow();

    // Read by focus changes that can arrive while the window is being torn down, when it is
    // only a QWidget any more: held as what it still is then.
    QPointer<QWidget> window_;
    // The window may drop an action before the menus go.
    QPointer<QAction> importAction_;
    QPointer<QAction> exportAction_;
    QPointer<QAction> recipesAction_;
    CommandServices services_;

    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* workflowMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* importItem_ = nullptr;
    QAction* exportItem_ = nullptr;
    QAction* recipesItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    QAction* pasteImagesItem_ = nullptr;
    QAction* preferencesItem_ = nullptr;
    std::array<QAction*, 6> workflowItems_{};
    QActionGroup* workflowGroup_ = nullptr;
    Subscription workflowObserved_;
    QAction* aboutItem_ = nullptr;
};

} // namespace veltrane::direct
