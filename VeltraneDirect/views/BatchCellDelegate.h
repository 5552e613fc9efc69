#pragma once
// Paints the batch table's cells from their rows: the state bar before the
// source's name, the Override badge after the destination, the names and the
// planned path cut in the middle (its path in its colour), and the state label;
// all in theme colours, so a change of appearance needs only a repaint.

#include <QStyledItemDelegate>

namespace veltrane::direct {

class BatchCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Width of the bar before a source's name, and the gap after it and before a badge.
    static constexpr int barWidth = 3;
    static constexpr int spacing = 4;

    explicit BatchCellDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The Override badge's rectangle in a destination cell of the given rectangle, after a name of that width.
    static QRect badgeRect(const QRect& cell, int nameWidth);
    // How wide a Source or Destination cell must be to show the name whole
    // (with the Override badge when withBadge), in the font given.
    static int sourceWidth(const QFont& font, const QString& name);
    static int destinationWidth(const QFont& font, const QString& name, bool withBadge);
};

} // namespace veltrane::direct
