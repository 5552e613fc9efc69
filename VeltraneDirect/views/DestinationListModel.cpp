/*
 * Hands the stored destinations to Qt views as a flat list, building a row from that store at the
 * moment it is asked for and keeping no copy. data gets its rows through rowAt, so a stale or
 * foreign index ends in an empty answer there.
 */
#include "VeltraneDirect/views/DestinationListModel.h"

#include <utility>

namespace veltrane::direct {

DestinationListModel::DestinationListModel(QObject* parent) : QAbstractListModel(parent) { }

void DestinationListModel::setDestinations(InspectorDestinations destinations)
{
    beginResetModel();
    destinations_ = std::move(destinations);
    endResetModel();
}

std::optional<DestinationRow> DestinationListModel::rowAt(const QModelIndex& index) const
{
    // An index of another model may carry a row number that is in range here, so the owner is
    // compared too.
    if (!index.isValid() || index.model() != this || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= destinations_.size())
        return std::nullopt;
    return destinations_.row(static_cast<std::size_t>(index.row()));
}

int DestinationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(destinations_.size());
}

QVariant DestinationListModel::data(const QModelIndex& index, int role) const
{
    // Other roles leave before rowAt, so a view asking for fonts or colours makes no row.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole)
        return {};
    const std::optional<DestinationRow> row = rowAt(index);
    if (!row)
        return {};
    if (role == Qt::AccessibleDescriptionRole)
        // What the row's remove control does (Delete on the current row does the same).
        return removable() ? QString::fromStdString(row->removeLabel()) : QVariant();
    return QString::fromStdString(row->title);
}

} // namespace veltrane::direct
