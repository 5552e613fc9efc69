/*
 * Serves a vector of recipe rows as a flat list model. setRows() swaps the vector inside a model
 * reset, and data() reads through rowAt(), which checks the index first.
 */
#include "VeltraneDirect/views/RecipeListModel.h"

namespace veltrane::direct {

RecipeListModel::RecipeListModel(QObject* parent) : QAbstractListModel(parent) { }

void RecipeListModel::setRows(std::vector<RecipeRow> rows)
{
    // A reset makes attached views drop their selection and current index, so equal rows leave
    // early and keep both.
    if (rows == rows_)
        return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

const RecipeRow* RecipeListModel::rowAt(const QModelIndex& index) const noexcept
{
    if (!index.isValid() || index.model() != this || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= rows_.size())
        return nullptr;
    // Points into rows_, so it holds only until the next setRows() that changes the rows.
    return &rows_[static_cast<std::size_t>(index.row())];
}

std::optional<int> RecipeListModel::rowOf(const Uuid& id) const
{
    // Searches from the top, so the first match wins if an id occurs twice.
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].id == id)
            return static_cast<int>(row);
    return std::nullopt;
}

int RecipeListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RecipeListModel::data(const QModelIndex& index, int role) const
{
    const RecipeRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(row->name);
    case Qt::AccessibleTextRole: {
        // The row's texts as one element.
        QString text = QString::fromStdString(row->name) + QStringLiteral(", ") +
                       QString::fromUtf8(row->workflowTitle.data(), static_cast<qsizetype>(row->workflowTitle.size()));
        if (row->inUse)
            text += QStringLiteral(", ") + QString::fromUtf8(recipesSheet::inUse.data());
        return text;
    }
    default:
        return {};
    }
}

} // namespace veltrane::direct
