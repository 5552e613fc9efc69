#pragma once
// The window's middle column: the empty state with its drop zone while nothing
// is queued, the batch overview in batch mode, the metadata panel in the
// Metadata workflow, a placeholder while no single source is selected, else
// the comparison viewer of the selected source.
//
// Each change of branch makes the branch's view afresh, so its view state
// starts over: entering batch mode again shows All with nothing selected, with
// only the batch table's column widths the user chose kept for the window. The
// window supplies the drop highlight and opens the import panel when asked.

#include <cstdint>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "VeltraneDirect/presentation/ContentAreaContent.h"
#include "VeltraneDirect/views/BatchOverview.h"
#include "VeltraneDirect/workspace/QueuedSource.h"

class QStackedWidget;

namespace veltrane::direct {

class SheetFactory;
class WorkspaceModel;
class WorkspaceModelSignals;

class ContentArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 420;

    ContentArea(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<const SheetFactory> sheets,
                QWidget* parent = nullptr);

    // True while a drag of files hovers over the window.
    void setDropTargeted(bool targeted);
    bool dropTargeted() const noexcept { return dropTargeted_; }

    ContentBranch branch() const noexcept { return branch_; }
    // The view of the current branch.
    QWidget* currentView() const;

signals:
    // The empty state's Import button: the window opens the import panel.
    void importRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QWidget* makeView(ContentBranch branch);
    void feedViewer();

    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<const SheetFactory> sheets_;
    WorkspaceModelSignals* signals_;
    QStackedWidget* stack_;
    ContentBranch branch_ = ContentBranch::emptyState;
    bool dropTargeted_ = false;
    // The batch table's column widths the user chose: the window keeps them
    // while it is open, though each entry into batch mode makes a new overview.
    std::shared_ptr<BatchOverview::ColumnWidths> batchColumns_ = std::make_shared<BatchOverview::ColumnWidths>();
    // What the viewer was last given: a refresh that changes none of it (another
    // field, the same plan) copies none of a source's outputs again, which are
    // tens of thousands with a recipe of many destinations.
    struct Fed {
        QPointer<QWidget> viewer;
        std::optional<QueuedSource> source;
        std::int64_t plan = -1;
    };
    Fed fed_;
};

} // namespace veltrane::direct
