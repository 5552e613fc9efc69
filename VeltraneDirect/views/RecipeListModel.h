#pragma once
// The recipes sheet's list as a Qt item model: one row per loaded recipe, held
// as values and replaced in one reset after every load. The delegate paints
// each row from its RecipeRow.

#include <optional>
#include <vector>

#include <QAbstractListModel>

#include "VeltraneDirect/presentation/RecipesSheetState.h"

namespace veltrane::direct {

class RecipeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit RecipeListModel(QObject* parent = nullptr);

    // Replaces the rows in one reset; equal rows change nothing.
    void setRows(std::vector<RecipeRow> rows);
    const std::vector<RecipeRow>& rows() const noexcept { return rows_; }
    // The row of an index of this model; null for any other index.
    const RecipeRow* rowAt(const QModelIndex& index) const noexcept;
    // The row that shows this recipe; none when no row does.
    std::optional<int> rowOf(const Uuid& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<RecipeRow> rows_;
};

} // namespace veltrane::direct
