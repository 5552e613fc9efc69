#pragma once
// Paints one queued source in the sidebar: its symbol in the row's tint, the
// file name cut in the middle, and the detail line in small secondary text.

#include <QStyledItemDelegate>

namespace veltrane::direct {

class SourceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int symbolSide = 16;
    static constexpr int spacing = 8;
    static constexpr int lineSpacing = 2;
    static constexpr int minimumHeight = 28;

    explicit SourceRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace veltrane::direct
