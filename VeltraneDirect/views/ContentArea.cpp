/*
 * Keeps one view on show that suits the workspace model's state, and swaps it when that state
 * calls for another branch. The constructor makes the first view; after that a change in a field
 * the content depends on leads to refresh(), which replaces the view only if the branch differs
 * and then runs feedViewer() either way. That last step does nothing unless the comparison viewer
 * is current and its source or plan is new.
 */
#include "VeltraneDirect/views/ContentArea.h"

#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/BatchOverview.h"
#include "VeltraneDirect/views/ComparisonViewerSlot.h"
#include "VeltraneDirect/views/ContentUnavailableView.h"
#include "VeltraneDirect/views/EmptyState.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;

ContentAreaContent::Inputs inputsOf(const WorkspaceModel& model)
{
    // The order must match the fields of Inputs: the first, second and fourth values are all bool,
    // so swapping them would still compile.
    return {!model.sources().empty(), model.contentMode() == ContentMode::batch, model.workflow(),
            model.selectedSource() != nullptr};
}

} // namespace

ContentArea::ContentArea(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<const SheetFactory> sheets,
                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)), sheets_(std::move(sheets)),
      signals_(new WorkspaceModelSignals(model_, this)), stack_(new QStackedWidget(this))
{
    setMinimumWidth(minimumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    // The first view is made here and not through refresh(), which builds one only when the branch
    // differs from branch_. With nothing queued the default emptyState would already match, and
    // the stack would stay empty.
    branch_ = ContentAreaContent::branch(inputsOf(*model_));
    stack_->addWidget(makeView(branch_));
    feedViewer();
    // After construction this is the only way to refresh(), so fieldsRead has to cover what
    // feedViewer() uses as well as what decides the branch.
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(ContentAreaContent::fieldsRead, field))
            refresh();
    });
}

void ContentArea::setDropTargeted(bool targeted)
{
    // Kept even while another view is current, so that makeView() can pass it to an empty state
    // made in the middle of a drag.
    dropTargeted_ = targeted;
    if (auto* empty = qobject_cast<EmptyState*>(currentView())) {
        empty->setDropTargeted(targeted);
    }
}

QWidget* ContentArea::currentView() const { return stack_->currentWidget(); }

void ContentArea::refresh()
{
    const ContentBranch branch = ContentAreaContent::branch(inputsOf(*model_));
    if (branch != branch_) {
        QWidget* old = stack_->currentWidget();
        branch_ = branch;
        QWidget* view = makeView(branch);
        stack_->addWidget(view);
        stack_->setCurrentWidget(view);
        if (old != nullptr) {
            stack_->removeWidget(old);
            // Later: the old view may be the sender of what brought us here.
            old->deleteLater();
        }
    }
    // Needed without a change of branch too: selecting another source or building a new plan keeps
    // the same viewer but changes its inputs.
    feedViewer();
}

QWidget* ContentArea::makeView(ContentBranch branch)
{
    switch (branch) {
    case ContentBranch::emptyState: {
        auto* empty = new EmptyState(this);
        empty->setDropTargeted(dropTargeted_);
        connect(empty, &EmptyState::importRequested, this, &ContentArea::importRequested);
        return empty;
    }
    case ContentBranch::batchOverview:
        return new BatchOverview(model_, sheets_, this, batchColumns_);
    case ContentBranch::metadataPanel:
        return sheets_->makeMetadataPanel(model_, this);
    case ContentBranch::selectImage: {
        auto* placeholder = new ContentUnavailableView(this);
        placeholder->setContent(ContentAreaContent::selectImage);
        return placeholder;
    }
    case ContentBranch::comparisonViewer:
        return new ComparisonViewerSlot(model_, this);
    }
    // Reached only by a value outside the cases above; callers add the result to the stack and
    // need a widget.
    return new QWidget(this);
}

void ContentArea::feedViewer()
{
    auto* viewer = qobject_cast<ComparisonViewerSlot*>(currentView());
    const QueuedSource* source = model_->selectedSource();
    if (viewer == nullptr || source == nullptr) {
        return;
    }
    // The remembered pointer turns null when its viewer is destroyed, so a new viewer is fed even
    // if it lands at the old address.
    if (fed_.viewer == viewer && fed_.source == *source && fed_.plan == model_->planBuildCount()) {
        return;
    }
    viewer->setInputs(*source, OutputTileContent::sourceStrip(model_->sharedPlan(), source->id, model_->planIndex()));
    fed_ = Fed{viewer, *source, model_->planBuildCount()};
}

void ContentArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColours::colour(colourName::canvas));
}

} // namespace veltrane::direct
