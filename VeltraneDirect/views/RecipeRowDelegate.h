#pragma once
// Paints one row of the recipes list from its RecipeRow: the name on one line
// and the workflow's title under it, "In use" at the far end for the current
// workflow's active recipe; in theme colours. Painting rows instead of making a
// widget per row keeps a list of a thousand recipes quick to open.

#include <QStyledItemDelegate>

namespace veltrane::direct {

class RecipeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RecipeRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace veltrane::direct
