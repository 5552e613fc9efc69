#pragma once
// The sidebar's queued sources as a Qt list model: one row per source, holding
// the row's content as a value. A new set of rows for the same queue changes
// only the rows whose content differs, so a source that finishes reading
// repaints its own row and no other; a queue that gained, lost or reordered
// sources is reset in one go.

#include <vector>

#include <QAbstractListModel>

#include "VeltraneDirect/presentation/SidebarContent.h"

namespace veltrane::direct {

class SourceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // The source's id, as a QString.
        sourceIDRole = Qt::UserRole + 1,
        detailRole,
    };

    explicit SourceListModel(QObject* parent = nullptr);

    // Takes the rows; returns how many rows it reported changed (every row on a reset).
    int setRows(std::vector<SourceRowContent> rows);
    const std::vector<SourceRowContent>& rows() const noexcept { return rows_; }
    // The row of an index of this model; null for any other index.
    const SourceRowContent* rowAt(const QModelIndex& index) const noexcept;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<SourceRowContent> rows_;
};

} // namespace veltrane::direct
