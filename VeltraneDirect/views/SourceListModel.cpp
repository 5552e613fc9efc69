/*
 * Holds the sidebar's rows and turns a freshly computed set of them into the smallest fitting
 * notice to the views. setRows first compares ids: a different sequence resets the model, the same
 * one is compared row by row and reported with dataChanged. Reads go through rowAt, which checks
 * the index once for data() and for outside callers.
 */
#include "VeltraneDirect/views/SourceListModel.h"

#include <algorithm>

#include <QTextDocument>

namespace veltrane::direct {

namespace {

QString textOf(const std::string& text) { return QString::fromStdString(text); }

// Compares ids and their order, not the content. The four-iterator form of std::equal is false for
// differing lengths, so a true result also means that both vectors can be walked with one index.
// [a, b] against [b, a] is false.
bool sameSources(const std::vector<SourceRowContent>& before, const std::vector<SourceRowContent>& after)
{
    return std::equal(before.begin(), before.end(), after.begin(), after.end(),
                      [](const SourceRowContent& first, const SourceRowContent& second) {
                          return first.id == second.id;
                      });
}

} // namespace

SourceListModel::SourceListModel(QObject* parent) : QAbstractListModel(parent) { }

int SourceListModel::setRows(std::vector<SourceRowContent> rows)
{
    if (!sameSources(rows_, rows)) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        // The count is that of the new rows, so emptying the queue resets the model yet returns 0.
        return static_cast<int>(rows_.size());
    }
    int changed = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows_[index] == rows[index]) {
            continue;
        }
        // The row is replaced before the signal, because views may call data() while it is being
        // emitted.
        rows_[index] = std::move(rows[index]);
        const QModelIndex at = this->index(static_cast<int>(index));
        emit dataChanged(at, at);
        ++changed;
    }
    return changed;
}

// The pointer leads into rows_ and holds only until the next setRows.
const SourceRowContent* SourceListModel::rowAt(const QModelIndex& index) const noexcept
{
    if (!index.isValid() || index.model() != this || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= rows_.size()) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(index.row())];
}

int SourceListModel::rowCount(const QModelIndex& parent) const
{
    // Items of a list have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const
{
    const SourceRowContent* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return textOf(row->fileName);
    case Qt::ToolTipRole:
        // The row cuts the name in the middle and the detail at its end. As
        // rich text the tooltip wraps a long sentence, and a name that looks
        // like markup is shown as it is.
        return Qt::convertFromPlainText(textOf(row->tooltip()), Qt::WhiteSpaceNormal);
    case Qt::AccessibleTextRole:
        return textOf(row->accessibleLabel());
    case sourceIDRole:
        return textOf(row->id);
    case detailRole:
        return textOf(row->detail);
    default:
        return {};
    }
}

} // namespace veltrane::direct
