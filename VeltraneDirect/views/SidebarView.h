#pragma once
// The window's sidebar: the workflows, of which one is current, and the queue
// of imported sources, whose selection drives the rest of the window.
//
// Workflow rows are buttons: a click sets the workflow (and replans, also for
// the current one); they take no selection. Source rows use extended selection
// kept two-way with the model's selection: a change the user makes is written
// to the model, and the model's value is applied to the list without being
// written back. Rows are recomputed whenever the queue, the plan or the review
// decisions change; only rows whose content changed repaint.
//
// Removing sources: a row's menu removes that row's source only, whatever is
// selected; the delete action (the Delete key, or Edit › Delete while the list
// has focus) removes the whole selection in one call.

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

class QAction;
class QListView;
class QMenu;

namespace veltrane::direct {

class FileManagerReveal;
class SourceListModel;
class ThemedText;
class WorkflowRowButton;
class WorkspaceModel;
class WorkspaceModelSignals;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FileManagerReveal> fileManager,
                QWidget* parent = nullptr);
    ~SidebarView() override;

    // Removes the selected sources; enabled while the source list has focus and a source is selected.
    QAction* deleteAction() const noexcept { return deleteAction_; }

    // The menu of one source's row: "Show in File Manager", "Remove from Queue".
    QMenu* makeRowMenu(const std::string& sourceID, QWidget* parent);

    // Recomputes every source row from the model; returns how many rows changed.
    int refreshRows();

    // The parts, for the window and for tests.
    QListView* sourceList() const noexcept { return list_; }
    SourceListModel* sourceModel() const noexcept { return sources_; }
    const std::vector<WorkflowRowButton*>& workflowButtons() const noexcept { return workflowButtons_; }
    ThemedText* sourcesHeader() const noexcept { return sourcesHeader_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshWorkflows();
    void applySelectionToList();
    void takeSelectionFromList();
    void refreshDeleteAction();
    void showRowMenu(const QPoint& viewportPoint);

    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<FileManagerReveal> fileManager_;
    WorkspaceModelSignals* signals_;
    std::vector<WorkflowRowButton*> workflowButtons_;
    ThemedText* sourcesHeader_;
    QListView* list_;
    SourceListModel* sources_;
    QAction* deleteAction_;
    bool applyingSelection_ = false;
};

} // namespace veltrane::direct
