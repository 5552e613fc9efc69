#pragma once
// The inspector's destinations as a Qt item model: one row per destination of
// the configuration, replaced in one reset when they change. Rows are made as
// the list asks for them (the visible ones) and the delegate paints each from
// its DestinationRow, so a recipe of tens of thousands of destinations costs
// one list, not a widget or even a title per row.

#include <optional>

#include <QAbstractListModel>

#include "VeltraneDirect/presentation/InspectorPresentation.h"

namespace veltrane::direct {

class DestinationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DestinationListModel(QObject* parent = nullptr);

    // Replaces the rows in one reset.
    void setDestinations(InspectorDestinations destinations);
    const InspectorDestinations& destinations() const noexcept { return destinations_; }
    // Whether the rows' remove controls act (not in the Metadata workflow).
    [[nodiscard]] bool removable() const noexcept { return destinations_.removable; }
    // The row of an index of this model; none for any other index.
    std::optional<DestinationRow> rowAt(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    InspectorDestinations destinations_;
};

} // namespace veltrane::direct
