/*
 * Serves the planned outputs to a table view as text, from a vector of rows it owns. New rows
 * arrive through setRows or swapRows inside a model reset; data then finds the row with rowAt and
 * picks the text by role and column. A pointer from rowAt holds only until the next reset.
 */
#include "VeltraneDirect/views/BatchTableModel.h"

namespace veltrane::direct {

namespace {

// The length is passed because a string_view need not end in a null; the QString is a decoded
// copy.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

BatchTableModel::BatchTableModel(QObject* parent) : QAbstractTableModel(parent) { }

void BatchTableModel::setRows(std::vector<BatchRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void BatchTableModel::swapRows(std::vector<BatchRow>& rows)
{
    beginResetModel();
    // Exchanges the buffers without copying a row, so the caller gets the old rows back, not an
    // empty vector.
    rows_.swap(rows);
    endResetModel();
}

const BatchRow* BatchTableModel::rowAt(const QModelIndex& index) const noexcept
{
    // An index kept from a longer list can be past the end: with three rows, row 2 is the last and
    // row 3 gives null.
    if (!index.isValid() || index.model() != this || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= rows_.size()) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(index.row())];
}

int BatchTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BatchTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(BatchOverviewContent::columnCount);
}

QVariant BatchTableModel::data(const QModelIndex& index, int role) const
{
    const BatchRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    // Answered before the column is looked at, so every cell of a row gives its id.
    if (role == outputIDRole) {
        return textOf(row->id);
    }
    const bool display = role == Qt::DisplayRole || role == Qt::AccessibleTextRole;
    switch (index.column()) {
    case source:
        return display ? QVariant(textOf(row->sourceName)) : QVariant();
    case destination:
        if (display) {
            return textOf(row->destinationName);
        }
        if (role == Qt::ToolTipRole) {
            // Without a badge tooltip this falls through to the empty value, and no tooltip shows.
            if (const auto tooltip = row->badgeTooltip()) {
                return textOf(*tooltip);
            }
        }
        return {};
    case size:
        return display ? QVariant(QString::fromStdString(row->sizeText())) : QVariant();
    case format:
        return display ? QVariant(QString::fromStdString(row->formatText())) : QVariant();
    case plannedPath:
        // The whole path as tooltip: the cell cuts it in the middle.
        return display || role == Qt::ToolTipRole ? QVariant(textOf(row->relativePath)) : QVariant();
    case status:
        if (display) {
            return QString::fromStdString(row->stateLabel().title);
        }
        if (role == Qt::ToolTipRole) {
            return QString::fromStdString(row->stateLabel().tooltip);
        }
        return {};
    default:
        return {};
    }
}

QVariant BatchTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const auto& titles = BatchOverviewContent::columnTitles();
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        static_cast<std::size_t>(section) >= titles.size()) {
        return {};
    }
    return textOf(titles[static_cast<std::size_t>(section)]);
}

} // namespace veltrane::direct
