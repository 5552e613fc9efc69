#pragma once
// The batch table's rows as a Qt item model: one row per listed planned output,
// the six columns of the overview. It holds the rows as values, so a replan
// replaces them in one reset and nothing here refers into the plan. What each
// cell shows comes from BatchRow; the delegate paints it.

#include <vector>

#include <QAbstractTableModel>

#include "VeltraneDirect/presentation/BatchOverviewContent.h"

namespace veltrane::direct {

class BatchTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { source, destination, size, format, plannedPath, status };
    enum Role {
        // The output's id, as a QString.
        outputIDRole = Qt::UserRole + 1,
    };

    explicit BatchTableModel(QObject* parent = nullptr);

    // Replaces every row in one reset.
    void setRows(std::vector<BatchRow> rows);
    // The same, handing the rows it held back in rows, so the caller fills
    // that memory again next time.
    void swapRows(std::vector<BatchRow>& rows);
    const std::vector<BatchRow>& rows() const noexcept { return rows_; }
    // The row of an index of this model; null for any other index.
    const BatchRow* rowAt(const QModelIndex& index) const noexcept;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<BatchRow> rows_;
};

} // namespace veltrane::direct
