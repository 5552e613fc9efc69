#include "VeltraneDirect/views/BatchOverview.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/views/BatchCellDelegate.h"
#include "VeltraneDirect/views/BatchTableModel.h"
#include "VeltraneDirect/views/ContentUnavailableView.h"
#include "VeltraneDirect/views/Divider.h"
#include "VeltraneDirect/views/MetricRow.h"
#include "VeltraneDirect/views/SegmentedPicker.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Column widths: the free columns share whatever the others leave, as a
// table's flexible columns do; the others start at their ideal width and keep
// their minimum when the user narrows them.
struct ColumnWidth {
    bool flexible;
    int ideal;
    int minimum;
};
constexpr std::array<ColumnWidth, BatchOverviewContent::columnCount> columnWidths{{
    {true, 0, 80},
    {true, 0, 80},
    {false, 110, 90},
    {false, 64, 56},
    {true, 0, 80},
    {false, 220, 160},
}};

// The filter's line and the selection's: side by side where they fit, else the
// selection's under the filter's, so a narrow window never draws one over the other.
class WrappingToolbar : public QWidget {
public:
    WrappingToolbar(QLayout* leading, QLayout* trailing, QWidget* parent)
        : QWidget(parent), lines_(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        lines_->setContentsMargins(12, 8, 12, 8);
        lines_->setSpacing(8);
        lines_->addLayout(leading, 1);
        lines_->addLayout(trailing);
    }

    // As narrow as the wider line; as short as the lines now are.
    QSize minimumSizeHint() const override
    {
        const QMargins margins = lines_->contentsMargins();
        int widest = 0;
        for (int index = 0; index < lines_->count(); ++index)
            widest = std::max(widest, lines_->itemAt(index)->minimumSize().width());
        return {widest + margins.left() + margins.right(), QWidget::minimumSizeHint().height()};
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            wrap();
        return QWidget::event(event);
    }

private:
    void wrap()
    {
        const QMargins margins = lines_->contentsMargins();
        int sideBySide = margins.left() + margins.right() + lines_->spacing();
        for (int index = 0; index < lines_->count(); ++index)
            sideBySide += lines_->itemAt(index)->minimumSize().width();
        const QBoxLayout::Direction direction =
            width() < sideBySide ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (lines_->direction() != direction)
            lines_->setDirection(direction);
    }

    QBoxLayout* lines_;
};

} // namespace

BatchOverview::BatchOverview(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<const SheetFactory> sheets,
                             QWidget* parent)
    : QWidget(parent), model_(std::move(model)), sheets_(std::move(sheets)),
      signals_(new WorkspaceModelSignals(model_, this)), metrics_(new MetricRow(this)),
      selectionCount_(new ThemedText(font(), colourName::textSecondary)), selectionMenu_(new QToolButton(this)),
      refusal_(new QWidget(this)), refusalText_(new ThemedText(textStyle::caption(), colourName::warning)),
      table_(new QTableView(this)), tableModel_(new BatchTableModel(this)), overlay_(new ContentUnavailableView(table_))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(metrics_);

    // The toolbar: the filter, then the selection's count and menu at the far end.
    std::vector<QString> labels;
    for (BatchFilter filter : BatchOverviewContent::filters) {
        labels.push_back(textOf(BatchOverviewContent::label(filter)));
    }
    filterPicker_ = new SegmentedPicker(textOf(BatchOverviewContent::filterTitle), labels, filterWidth, this);
    filterPicker_->setCurrentIndex(0);
    connect(filterPicker_, &SegmentedPicker::activated, this,
            [this](int index) { chooseFilter(BatchOverviewContent::filters[static_cast<std::size_t>(index)]); });
    selectionMenu_->setText(textOf(BatchOverviewContent::menuTitle));
    selectionMenu_->setPopupMode(QToolButton::InstantPopup);
    selectionMenu_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An instant-popup button draws its menu arrow inside the text's own width, over the
    // title's last letters; room for the arrow keeps the title whole.
    selectionMenu_->setMinimumWidth(selectionMenu_->sizeHint().width() +
                                    style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, selectionMenu_));
    auto* menu = new QMenu(selectionMenu_);
    selectionMenu_->setMenu(menu);
    // The items follow the selection and the plan at the moment the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        fillSelectionMenu(*menu, std::vector<std::string>(selection_.begin(), selection_.end()));
    });
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filterPicker_);
    filterRow->addStretch(1);
    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(8);
    actionsRow->addStretch(1);
    actionsRow->addWidget(selectionCount_);
    actionsRow->addWidget(selectionMenu_);
    layout->addWidget(new WrappingToolbar(filterRow, actionsRow, this));

    auto* refusalRow = new QHBoxLayout(refusal_);
    refusalRow->setContentsMargins(12, 0, 12, 4);
    refusalRow->setSpacing(4);
    const int captionHeight = QFontMetrics(textStyle::caption()).height();
    refusalRow->addWidget(new SymbolView(symbolName::exclamationmarkTriangle, captionHeight, colourName::warning));
    refusalRow->addWidget(refusalText_, 1);
    layout->addWidget(refusal_);

    layout->addWidget(new Divider(this));

    table_->setModel(tableModel_);
    table_->setItemDelegate(new BatchCellDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->verticalHeader()->hide();
    // Fixed row heights: a reset of tens of thousands of rows measures none of them.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 10);
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(columnWidths[BatchTableModel::format].minimum);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (std::size_t column = 0; column < columnWidths.size(); ++column) {
        const ColumnWidth& width = columnWidths[column];
        header->setSectionResizeMode(static_cast<int>(column),
                                     width.flexible ? QHeaderView::Stretch : QHeaderView::Interactive);
        if (!width.flexible) {
            header->resizeSection(static_cast<int>(column), width.ideal);
        }
    }
    connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
        if (section < 0 || static_cast<std::size_t>(section) >= columnWidths.size()) {
            return;
        }
        const int minimum = columnWidths[static_cast<std::size_t>(section)].minimum;
        if (size < minimum) {
            header->resizeSection(section, minimum);
        }
    });
    layout->addWidget(table_, 1);
    table_->installEventFilter(this);

    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!applyingSelection_) {
            takeSelectionFromTable();
        }
    });
    connect(table_, &QWidget::customContextMenuRequested, this, &BatchOverview::showContextMenu);

    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(BatchOverviewContent::rowsRead, field))
            refreshRows();
        if (reads(BatchOverviewContent::namesRead, field))
            refreshNames();
        if (reads(BatchOverviewContent::refusalRead, field))
            refreshRefusal();
        // Another workflow plans other outputs: none of the old ones is selected there.
        if (field == Field::workflow) {
            selection_.clear();
            applySelectionToTable();
            refreshSelectionActions();
        }
        if (reads(BatchOverviewContent::overlayRead, field))
            refreshOverlay();
    });

    refreshNames();
    refreshRows();
    refreshRefusal();
}

BatchOverview::~BatchOverview() = default;

void BatchOverview::chooseFilter(BatchFilter filter)
{
    filterPicker_->setCurrentIndex(
        static_cast<int>(std::find(BatchOverviewContent::filters.begin(), BatchOverviewContent::filters.end(), filter) -
                         BatchOverviewContent::filters.begin()));
    if (filter == filter_) {
        return;
    }
    filter_ = filter;
    // A new filter starts with nothing selected.
    selection_.clear();
    refreshRows();
}

void BatchOverview::refreshNames()
{
    std::vector<std::pair<std::string, std::string>> named;
    named.reserve(model_->sources().size());
    for (const QueuedSource& source : model_->sources()) {
        named.emplace_back(source.id, source.url.filename().string());
    }
    if (named == namedSources_) {
        return;
    }
    namedSources_ = std::move(named);
    SourceNames names;
    for (const auto& [id, name] : namedSources_) {
        names.add(id, name);
    }
    names_ = std::move(names);
    refreshRows();
}

void BatchOverview::refreshRows()
{
    const ExportPlan& plan = model_->plan();
    BatchOverviewContent::fillRows(spareRows_, plan, filter_, names_);
    tableModel_->swapRows(spareRows_);
    // Keep the memory, not the old plan's texts.
    spareRows_.clear();
    metrics_->setMetrics(BatchOverviewContent::metrics(plan.counts));
    applySelectionToTable();
    refreshSelectionActions();
    refreshOverlay();
}

void BatchOverview::refreshOverlay()
{
    const auto content = BatchOverviewContent::overlay(model_->plan(), tableModel_->rows().size(),
                                                       !model_->configuration().destinations.empty());
    if (content) {
        overlay_->setContent(*content);
        overlay_->setGeometry(table_->viewport()->geometry());
    }
    overlay_->setVisible(content.has_value());
}

void BatchOverview::refreshRefusal()
{
    const std::optional<std::string>& refusal = model_->overrideRefusal();
    refusalText_->setText(refusal ? QString::fromStdString(*refusal) : QString());
    refusal_->setVisible(refusal.has_value());
}

void BatchOverview::refreshSelectionActions()
{
    selectionCount_->setText(QString::fromStdString(BatchOverviewContent::selectionText(selection_.size())));
    selectionMenu_->setEnabled(!selection_.empty());
}

void BatchOverview::applySelectionToTable()
{
    QItemSelection rows;
    if (!selection_.empty()) {
        const std::vector<BatchRow>& listed = tableModel_->rows();
        const int lastColumn = static_cast<int>(BatchOverviewContent::columnCount) - 1;
        // Runs of selected rows become one range each.
        int runStart = -1;
        const int count = static_cast<int>(listed.size());
        for (int row = 0; row <= count; ++row) {
            const bool selected = row < count && selection_.contains(listed[static_cast<std::size_t>(row)].id.view());
            if (selected && runStart < 0) {
                runStart = row;
            } else if (!selected && runStart >= 0) {
                rows.select(tableModel_->index(runStart, 0), tableModel_->index(row - 1, lastColumn));
                runStart = -1;
            }
        }
    }
    applyingSelection_ = true;
    table_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
}

void BatchOverview::takeSelectionFromTable()
{
    OutputIDSet selection;
    const std::vector<BatchRow>& listed = tableModel_->rows();
    for (const QItemSelectionRange& range : table_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (row >= 0 && static_cast<std::size_t>(row) < listed.size()) {
                selection.insert(listed[static_cast<std::size_t>(row)].id.str());
            }
        }
    }
    selection_ = std::move(selection);
    refreshSelectionActions();
}

std::vector<std::string> BatchOverview::contextMenuIDsAt(const QPoint& viewportPoint) const
{
    const BatchRow* row = tableModel_->rowAt(table_->indexAt(viewportPoint));
    if (row == nullptr) {
        return {};
    }
    return BatchOverviewContent::contextMenuIDs(selection_, row->id.view());
}

void BatchOverview::showContextMenu(const QPoint& viewportPoint)
{
    const std::vector<std::string> ids = contextMenuIDsAt(viewportPoint);
    if (ids.empty()) {
        return;
    }
    QMenu* menu = makeSelectionMenu(ids, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(table_->viewport()->mapToGlobal(viewportPoint));
}

QMenu* BatchOverview::makeSelectionMenu(const std::vector<std::string>& ids, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    fillSelectionMenu(*menu, ids);
    return menu;
}

void BatchOverview::fillSelectionMenu(QMenu& menu, const std::vector<std::string>& ids)
{
    menu.setToolTipsVisible(true);
    for (const SelectionMenuItem& item :
         BatchOverviewContent::menuItems(ids, model_->plan(), model_->configuration())) {
        if (item.kind == SelectionMenuItem::Kind::divider) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(textOf(item.title));
        action->setToolTip(textOf(item.tooltip));
        // Each action refers to the overview; a menu outliving it acts on nothing.
        connect(action, &QAction::triggered, this, [this, item, ids] { perform(item, ids); });
    }
}

void BatchOverview::perform(const SelectionMenuItem& item, const std::vector<std::string>& ids)
{
    using Kind = SelectionMenuItem::Kind;
    switch (item.kind) {
    case Kind::skip:
    case Kind::includeAgain:
    case Kind::allowUpscaling:
        model_->applyOverride(*BatchOverviewContent::patch(item.kind), ids);
        break;
    case Kind::resetOverrides:
        model_->resetOverrides(ids);
        break;
    case Kind::adjustCrop:
        presentCropEditor(item.target);
        break;
    case Kind::reviewBackgroundRemoval:
        presentReview(item.target);
        break;
    case Kind::divider:
        break;
    }
}

void BatchOverview::presentCropEditor(const std::string& outputID)
{
    // The plan may have changed since the menu was made.
    const PlannedOutput* output = model_->plan().output(outputID);
    if (output == nullptr || cropping_ || reviewing_) {
        return;
    }
    cropping_ = *output;
    SheetFactory::present(sheets_->makeCropEditor(model_, *cropping_, this), [this] { cropping_.reset(); });
}

void BatchOverview::presentReview(const std::string& sourceID)
{
    if (cropping_ || reviewing_) {
        return;
    }
    reviewing_ = ReviewTarget{sourceID};
    SheetFactory::present(sheets_->makeBackgroundRemovalSheet(model_, *reviewing_, this),
                          [this] { reviewing_.reset(); });
}

bool BatchOverview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == table_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        overlay_->setGeometry(table_->viewport()->geometry());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrane::direct
