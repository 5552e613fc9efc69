/*
 * Builds the sidebar's widgets and keeps them in step with the workspace model. User actions go
 * out as model calls (setWorkflow, setSelection, removeSources); changes come back through the
 * fieldChanged handler, which refreshes the parts that read the changed field. Source rows pass
 * through SidebarContent into the list model, where the delegate picks them up for painting.
 * Because selection travels both ways, applyingSelection_ marks the model-to-list direction and
 * stops an echo. The constructor wires everything first and then fills in the initial state, since
 * signals report only later changes.
 */
#include "VeltraneDirect/views/SidebarView.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/FileManagerReveal.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SidebarContent.h"
#include "VeltraneDirect/views/SourceListModel.h"
#include "VeltraneDirect/views/SourceRowDelegate.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/views/WorkflowRowButton.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;

// The length is passed along because a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

ThemedText* sectionHeader(std::string_view text, QWidget* parent)
{
    auto* header = new ThemedText(textStyle::caption(QFont::DemiBold), colourName::textSecondary,
                                  ThemedText::Lines::one, parent);
    header->setText(textOf(text));
    return header;
}

} // namespace

// Members are initialised in the order the header declares them, so model_ is set before signals_
// uses it. The parameter of the same purpose has been moved from by then and must not be used in
// the body.
SidebarView::SidebarView(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FileManagerReveal> fileManager,
                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)), fileManager_(std::move(fileManager)),
      signals_(new WorkspaceModelSignals(model_, this)), sourcesHeader_(sectionHeader("Sources", this)),
      list_(new QListView(this)), sources_(new SourceListModel(this)), deleteAction_(new QAction(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 10, 8, 8);
    layout->setSpacing(0);
    auto* workflowsHeader = sectionHeader(SidebarContent::workflowsHeader, this);
    workflowsHeader->setContentsMargins(8, 0, 8, 4);
    layout->addWidget(workflowsHeader);
    // One button is made per workflow row, in the order workflowRows gives them; refreshWorkflows
    // later pairs buttons and rows by that position. The handler copies the workflow, since the
    // row it came from is gone once the loop ends.
    for (const WorkflowRowContent& row : SidebarContent::workflowRows(model_->workflow())) {
        auto* button = new WorkflowRowButton(row, this);
        connect(button, &QAbstractButton::clicked, this,
                [this, workflow = row.workflow] { model_->setWorkflow(workflow); });
        workflowButtons_.push_back(button);
        layout->addWidget(button);
    }
    layout->addSpacing(14);
    sourcesHeader_->setContentsMargins(8, 0, 8, 4);
    layout->addWidget(sourcesHeader_);

    // setModel comes before anything touches selectionModel(): it gives the view a new selection
    // model, and a connection made to an earlier one would hear nothing.
    list_->setModel(sources_);
    list_->setItemDelegate(new SourceRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Holds because the delegate's size hint ignores the index: one measured row stands for all of
    // them.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setAccessibleName(QStringLiteral("Sources"));
    // The sidebar's own backdrop shows through.
    list_->viewport()->setAutoFillBackground(false);
    layout->addWidget(list_, 1);

    deleteAction_->setText(QStringLiteral("Delete"));
    deleteAction_->setShortcut(QKeySequence::Delete);
    // Enabled only while the list has focus (refreshDeleteAction): a Delete key
    // pressed anywhere else stays that widget's.
    deleteAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(deleteAction_);
    // An empty selection can still arrive here if the action is triggered before its enabled state
    // catches up, so it is checked again.
    connect(deleteAction_, &QAction::triggered, this, [this] {
        if (!model_->selection().empty()) {
            model_->removeSources(model_->selection());
        }
    });
    // The application reports each focus move, both into the list and away from it, so one
    // connection covers both directions.
    connect(qApp, &QApplication::focusChanged, this, [this] { refreshDeleteAction(); });

    // Changes made by applySelectionToList arrive here too, while the flag is set, and are left
    // out; the rest come from the user and go to the model.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!applyingSelection_) {
            takeSelectionFromList();
        }
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &SidebarView::showRowMenu);

    // Each content type lists the model fields it is computed from, and a part is recomputed only
    // if the field is on its list. The tests are not exclusive: one field may refresh several
    // parts.
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(SidebarContent::sourcesHeaderRead, field))
            sourcesHeader_->setText(QString::fromStdString(SidebarContent::sourcesHeader(model_->sources().size())));
        if (reads(WorkflowRowContent::fieldsRead, field))
            refreshWorkflows();
        if (reads(SourceRowContent::fieldsRead, field))
            refreshRows();
        // The list's own selection and the Delete command follow the model's.
        if (field == Field::selection) {
            applySelectionToList();
            refreshDeleteAction();
        }
    });

    // The workflow buttons were already given their content when they were made; the header, the
    // rows and the Delete action still need theirs.
    sourcesHeader_->setText(QString::fromStdString(SidebarContent::sourcesHeader(model_->sources().size())));
    refreshRows();
    refreshDeleteAction();
}

// Destroying the children moves the focus, and the application would report it to
// a view that is already destroyed down to its QWidget.
SidebarView::~SidebarView() { disconnect(qApp, &QApplication::focusChanged, this, nullptr); }

// Builds the complete set of rows anew and leaves it to SourceListModel::setRows to find what
// differs, so calling this without a real change costs no repaint. The result is 0 as well when
// the queue has become empty, and then there is nothing to select.
int SidebarView::refreshRows()
{
    const WorkspaceModel& model = *model_;
    const int changed = sources_->setRows(SidebarContent::sourceRows(
        model.sources(), model.planIndex(), [&model](const QueuedSource& source) { return model.isolationStatus(source); }));
    if (changed > 0) {
        // A reset clears the list's selection; the model's stays and is applied again.
        applySelectionToList();
    }
    return changed;
}

// Updates the existing buttons in place, matched by position. The double bound keeps the index
// valid in both vectors should their lengths ever differ.
void SidebarView::refreshWorkflows()
{
    const std::vector<WorkflowRowContent> rows = SidebarContent::workflowRows(model_->workflow());
    for (std::size_t index = 0; index < rows.size() && index < workflowButtons_.size(); ++index) {
        workflowButtons_[index]->setContent(rows[index]);
    }
}

// Compares what the list shows with what it should show, as sets of ids, and touches the list only
// if they differ. Ids without a row are left out of the comparison: with a and c selected in the
// model but only a and b listed, wanted is {a}, and a list showing a is left as it is.
void SidebarView::applySelectionToList()
{
    const WorkspaceModel::SourceIDs& selected = model_->selection();
    QItemSelectionModel* listSelection = list_->selectionModel();
    WorkspaceModel::SourceIDs shown;
    for (const QModelIndex& index : listSelection->selectedIndexes()) {
        if (const SourceRowContent* row = sources_->rowAt(index)) {
            shown.insert(row->id);
        }
    }
    QItemSelection rows;
    WorkspaceModel::SourceIDs wanted;
    const std::vector<SourceRowContent>& listed = sources_->rows();
    for (std::size_t index = 0; index < listed.size(); ++index) {
        if (selected.contains(listed[index].id)) {
            wanted.insert(listed[index].id);
            const QModelIndex at = sources_->index(static_cast<int>(index));
            rows.select(at, at);
        }
    }
    // The list already shows it, as after the user's own click: leave the list's state alone.
    if (shown == wanted) {
        return;
    }
    // selectionChanged is emitted inside select(), so the flag has to surround the call. Without
    // it the list's selection would be written back, and selected ids that have no row would be
    // lost from the model.
    applyingSelection_ = true;
    listSelection->select(rows, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
}

// Translates the selected rows to ids, which stay meaningful when rows move. When the model then
// announces the new selection, applySelectionToList finds the list already showing it and the
// round ends there.
void SidebarView::takeSelectionFromList()
{
    WorkspaceModel::SourceIDs selection;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
        if (const SourceRowContent* row = sources_->rowAt(index)) {
            selection.insert(row->id);
        }
    }
    model_->setSelection(std::move(selection));
}

// Depends on two things, the list's focus and the model's selection, so it is called whenever
// either changes.
void SidebarView::refreshDeleteAction()
{
    deleteAction_->setEnabled(list_->hasFocus() && !model_->selection().empty());
}

// The menu belongs to the parent given. The handlers hold their own copy of the id, so they still
// work after the rows have been replaced while the menu is open.
QMenu* SidebarView::makeRowMenu(const std::string& sourceID, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* show = menu->addAction(textOf(SidebarContent::showInFileManager));
    QAction* remove = menu->addAction(textOf(SidebarContent::removeFromQueue));
    // Both act on the row's source alone, whatever else is selected.
    connect(show, &QAction::triggered, this, [this, sourceID] {
        for (const QueuedSource& source : model_->sources()) {
            if (source.id == sourceID) {
                fileManager_->showItems({source.url});
                return;
            }
        }
    });
    connect(remove, &QAction::triggered, this, [this, sourceID] { model_->removeSources({sourceID}); });
    return menu;
}

// The point is in the viewport's coordinates, as scroll areas report it, which is what indexAt
// expects and what mapToGlobal must start from. A click below the last row gives an invalid index,
// a null row and so no menu.
void SidebarView::showRowMenu(const QPoint& viewportPoint)
{
    const SourceRowContent* row = sources_->rowAt(list_->indexAt(viewportPoint));
    if (row == nullptr) {
        return;
    }
    QMenu* menu = makeRowMenu(row->id, this);
    // popup() returns at once, so the menu cannot be deleted here; without this attribute each one
    // opened would stay a child of the sidebar until the sidebar goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(viewportPoint));
}

// Also the backdrop of the source list, whose viewport does not fill its own background.
void SidebarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColours::colour(colourName::panel));
}

} // namespace veltrane::direct
