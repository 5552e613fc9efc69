#include "VeltraneDirect/views/DestinationListModel.h"

namespace veltrane::direct {

DestinationListModel::DestinationListModel(QObject* parent) : QAbstractListModel(parent) { }

void DestinationListModel::setRows(std::vector<DestinationRow> rows, bool removable)
{
    if (rows == rows_ && removable == removable_)
        return;
    beginResetModel();
    rows_ = std::move(rows);
    removable_ = removable;
    endResetModel();
}

const DestinationRow* DestinationListModel::rowAt(const QModelIndex& index) const noexcept
{
    if (!index.isValid() || index.model() != this || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= rows_.size())
        return nullptr;
    return &rows_[static_cast<std::size_t>(index.row())];
}

int DestinationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DestinationListModel::data(const QModelIndex& index, int role) const
{
    const DestinationRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(row->title);
    case Qt::AccessibleDescriptionRole:
        // What the row's remove control does (Delete on the current row does the same).
        return removable_ ? QString::fromStdString(row->removeLabel()) : QVariant();
    default:
        return {};
    }
}

} // namespace veltrane::direct
