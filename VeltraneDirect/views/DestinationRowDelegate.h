#pragma once
// Paints one destination of the inspector's list from its DestinationRow: the
// title, cut at the end, and the "minus.circle" remove control at the far end,
// dimmed while the list is not removable. A click on that control asks for the
// row's removal; the list's owner decides what it removes.

#include <QStyledItemDelegate>

namespace veltrane::direct {

class DestinationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int spacing = 6;
    static constexpr int verticalPadding = 3;

    explicit DestinationRowDelegate(QObject* parent = nullptr);

    // Where a row painted in rowRect shows its remove control.
    static QRect removeArea(const QRect& rowRect, const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    // The remove control of this row was clicked.
    void removeRequested(const QModelIndex& index);

private:
    // The row whose control the pressed mouse went down on; a release elsewhere removes nothing.
    QPersistentModelIndex pressed_;
};

} // namespace veltrane::direct
