#pragma once
// The inspector's destinations as a Qt item model: one row per destination of
// the configuration, held as values and replaced in one reset when they change.
// The delegate paints each row from its DestinationRow, so a recipe of tens of
// thousands of destinations costs one list, not a widget per row.

#include <vector>

#include <QAbstractListModel>

#include "VeltraneDirect/presentation/InspectorPresentation.h"

namespace veltrane::direct {

class DestinationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DestinationListModel(QObject* parent = nullptr);

    // Replaces the rows in one reset; equal rows and flag change nothing.
    void setRows(std::vector<DestinationRow> rows, bool removable);
    const std::vector<DestinationRow>& rows() const noexcept { return rows_; }
    // Whether the rows' remove controls act (not in the Metadata workflow).
    [[nodiscard]] bool removable() const noexcept { return removable_; }
    // The row of an index of this model; null for any other index.
    const DestinationRow* rowAt(const QModelIndex& index) const noexcept;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<DestinationRow> rows_;
    bool removable_ = true;
};

} // namespace veltrane::direct
