#include "VeltraneDirect/views/BatchOverview.h"

#include <algorithm>
#include <unordered_set>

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
#include "VeltraneDirect/presentation/ShownFileName.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Column widths. The user may drag every column but the planned path, which
// takes whatever the others leave, as a table's flexible column does; every
// column keeps its minimum when narrowed. Source and Destination fit their
// names until the user sizes them; the others start at their ideal width.
enum class Sizing { fitted, fixed, stretched };
struct ColumnWidth {
    Sizing sizing;
    int ideal;
    int minimum;
};
constexpr std::array<ColumnWidth, BatchOverviewContent::columnCount> columnWidths{{
    {Sizing::fitted, 0, 80},
    {Sizing::fitted, 0, 80},
    // A size such as "1600 × 1066" whole, and "Ready · not yet verified" whole, at their least.
    {Sizing::fixed, 110, 100},
    {Sizing::fixed, 64, 56},
    {Sizing::stretched, 0, 80},
    {Sizing::fixed, 220, 144},
}};
constexpr std::array<int, 2> fittedColumns{BatchTableModel::source, BatchTableModel::destination};
// Fitted names leave the planned path at least this share of what the other
// columns leave them both: the names come first, the path (in full in its
// tooltip) is the one that gives way.
constexpr int pathShareDivisor = 4;
// However short the room, a fitted column is at least this wide, or as wide as
// its names need when they need less: a short name is never cut.
constexpr int readableWidth = 120;
// Fitted names are measured among this many of each column and this many
// rows: the widest name is found in practice, and a plan of tens of thousands
// of outputs costs no more than a small one.
constexpr std::size_t measuredNames = 256;
constexpr std::size_t scannedRows = 4096;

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
                             QWidget* parent, std::shared_ptr<ColumnWidths> widths)
    : QWidget(parent), model_(std::move(model)), sheets_(std::move(sheets)),
      signals_(new WorkspaceModelSignals(model_, this)),
      widths_(widths ? std::move(widths) : std::make_shared<ColumnWidths>()), metrics_(new MetricRow(this)),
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
    sizingColumns_ = true;
    for (std::size_t column = 0; column < columnWidths.size(); ++column) {
        const ColumnWidth& width = columnWidths[column];
        const int section = static_cast<int>(column);
        header->setSectionResizeMode(section, width.sizing == Sizing::stretched ? QHeaderView::Stretch
                                                                                : QHeaderView::Interactive);
        if (const std::optional<int>& chosen = widths_->chosen[column]) {
            header->resizeSection(section, *chosen);
        } else if (width.sizing == Sizing::fixed) {
            header->resizeSection(section, width.ideal);
        }
    }
    sizingColumns_ = false;
    connect(header, &QHeaderView::sectionResized, this, [this, header](int section, int, int size) {
        if (section < 0 || static_cast<std::size_t>(section) >= columnWidths.size()) {
            return;
        }
        const ColumnWidth& width = columnWidths[static_cast<std::size_t>(section)];
        const int kept = std::max(size, width.minimum);
        // A drag of a column's edge is the user's choice, kept for the window.
        if (!sizingColumns_ && width.sizing != Sizing::stretched) {
            widths_->chosen[static_cast<std::size_t>(section)] = kept;
        }
        if (size < width.minimum) {
            sizingColumns_ = true;
            header->resizeSection(section, width.minimum);
            sizingColumns_ = false;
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

BatchOverview::~BatchOverview()
{
    // The table is taken down after this overview's own members: the resizes
    // of its header on the way are no user's choice and find no widths to keep.
    table_->horizontalHeader()->disconnect(this);
}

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
        named.emplace_back(source.id, shownFileName::ofPath(source.url));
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
    measureNames();
    metrics_->setMetrics(BatchOverviewContent::metrics(plan.counts));
    applySelectionToTable();
    refreshSelectionActions();
    refreshOverlay();
}

void BatchOverview::measureNames()
{
    std::array<std::unordered_set<std::string_view>, fittedColumns.size()> seen;
    std::array<int, fittedColumns.size()> wanted{};
    const QFont& cellFont = table_->font();
    const std::vector<BatchRow>& rows = tableModel_->rows();
    const std::size_t scanned = std::min(rows.size(), scannedRows);
    for (std::size_t index = 0; index < scanned; ++index) {
        const BatchRow& row = rows[index];
        if (seen[0].size() < measuredNames && seen[0].insert(row.sourceName.view()).second) {
            wanted[0] = std::max(wanted[0], BatchCellDelegate::sourceWidth(cellFont, textOf(row.sourceName.view())));
        }
        // A badge makes the same name wider: measured with it.
        if (seen[1].size() < measuredNames &&
            (row.overrideScope || seen[1].insert(row.destinationName.view()).second)) {
            wanted[1] =
                std::max(wanted[1], BatchCellDelegate::destinationWidth(cellFont, textOf(row.destinationName.view()),
                                                                        row.overrideScope.has_value()));
        }
    }
    if (wanted == nameWidths_) {
        return;
    }
    nameWidths_ = wanted;
    fitNameColumns();
}

void BatchOverview::fitNameColumns()
{
    QHeaderView* header = table_->horizontalHeader();
    // What the columns the user sized leave; the planned path's part of it goes first.
    int room = table_->viewport()->width();
    std::vector<std::size_t> fixed; // sized here at their ideal, or less where the room is short
    for (std::size_t column = 0; column < columnWidths.size(); ++column) {
        if (widths_->chosen[column])
            room -= header->sectionSize(static_cast<int>(column));
        else if (columnWidths[column].sizing == Sizing::fixed)
            fixed.push_back(column);
    }
    std::vector<std::pair<int, int>> fitted; // (wanted width, column), narrowest first
    int namesReadable = 0;
    for (std::size_t place = 0; place < fittedColumns.size(); ++place) {
        const auto column = static_cast<std::size_t>(fittedColumns[place]);
        if (!widths_->chosen[column]) {
            const int wanted = std::max(nameWidths_[place], columnWidths[column].minimum);
            fitted.emplace_back(wanted, fittedColumns[place]);
            namesReadable += std::min(wanted, readableWidth);
        }
    }
    const int pathLeast = columnWidths[BatchTableModel::plannedPath].minimum;
    // Short of room (a narrow window), the fixed columns give up width toward
    // their least before the names go below readable, so every column stays
    // in view instead of the last ones running off the table's edge.
    int fixedIdeal = 0;
    int fixedLeast = 0;
    for (const std::size_t column : fixed) {
        fixedIdeal += columnWidths[column].ideal;
        fixedLeast += columnWidths[column].minimum;
    }
    const int forFixed = room - pathLeast - namesReadable;
    sizingColumns_ = true;
    for (const std::size_t column : fixed) {
        const ColumnWidth& width = columnWidths[column];
        int given = width.ideal;
        if (forFixed < fixedIdeal && fixedIdeal > fixedLeast)
            given = width.minimum + (width.ideal - width.minimum) * std::max(forFixed - fixedLeast, 0) /
                                        (fixedIdeal - fixedLeast);
        given = std::clamp(given, width.minimum, width.ideal);
        if (header->sectionSize(static_cast<int>(column)) != given)
            header->resizeSection(static_cast<int>(column), given);
        room -= given;
    }
    room -= std::max(pathLeast, room / pathShareDivisor);
    std::sort(fitted.begin(), fitted.end());
    // Short of room, a column whose names need less than an even share has
    // them whole, and what it leaves goes to the wider names; shorter still,
    // the names are cut down to their columns' least rather than the table
    // running wider than its view.
    const bool readable = room >= namesReadable;
    for (std::size_t index = 0; index < fitted.size(); ++index) {
        const auto [wanted, column] = fitted[index];
        const int share = std::max(room, 0) / static_cast<int>(fitted.size() - index);
        const int floor = readable ? std::min(wanted, readableWidth) : columnWidths[static_cast<std::size_t>(column)].minimum;
        const int width = std::max(floor, std::min(wanted, share));
        room -= width;
        if (header->sectionSize(column) != width) {
            header->resizeSection(column, width);
        }
    }
    sizingColumns_ = false;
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
        fitNameColumns();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrane::direct
