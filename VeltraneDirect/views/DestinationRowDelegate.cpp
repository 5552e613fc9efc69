/*
 * Draws the rows of a DestinationListModel and turns mouse events on them into removal requests.
 * Painting, clicks and tooltips all take the control's place from removeArea, so the spot that is
 * drawn is the spot that reacts. A press stores the row in pressed_, and the release that follows
 * emits removeRequested only when it lands on the same row's control. The delegate itself changes
 * nothing in the model.
 */
#include "VeltraneDirect/views/DestinationRowDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/views/DestinationListModel.h"

namespace veltrane::direct {

DestinationRowDelegate::DestinationRowDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

QRect DestinationRowDelegate::removeArea(const QRect& rowRect, const QFont& font)
{
    // The control is a square one text line high. QRect::right() is the last column inside the
    // row, hence the + 1: a row at left 0, 200 wide and 22 high, with a 16-pixel line, puts it at
    // left 184 with 3 pixels above.
    const int side = QFontMetrics(font).height();
    return {rowRect.right() + 1 - side, rowRect.top() + (rowRect.height() - side) / 2, side, side};
}

void DestinationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const auto* model = qobject_cast<const DestinationListModel*>(index.model());
    // A foreign model or an index without a row falls back to the standard painting.
    const std::optional<DestinationRow> row = model != nullptr ? model->rowAt(index) : std::nullopt;
    if (!row) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    if (option.state & QStyle::State_HasFocus) {
        QColor wash = ThemeColours::colour(colourName::accent);
        wash.setAlphaF(0.18);
        painter->fillRect(option.rect, wash);
    }
    const QRect remove = removeArea(option.rect, option.font);
    const QFontMetrics metrics(option.font);
    // Clamped at 0 for a row narrower than the control and its gap.
    const int width = std::max(0, remove.left() - spacing - option.rect.left());
    painter->setFont(option.font);
    painter->setPen(ThemeColours::colour(colourName::textPrimary));
    painter->drawText(QRect(option.rect.left(), option.rect.top(), width, option.rect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(QString::fromStdString(row->title), Qt::ElideRight, width));
    QColor colour = ThemeColours::colour(colourName::textSecondary);
    // Multiplying keeps a theme colour's own transparency in proportion.
    if (!model->removable())
        colour.setAlphaF(colour.alphaF() * 0.4);
    SymbolIcons::paint(*painter, symbolName::minusCircle, QRectF(remove), colour);
    painter->restore();
}

QSize DestinationRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), QFontMetrics(option.font).height() + 2 * verticalPadding};
}

bool DestinationRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto* destinations = qobject_cast<const DestinationListModel*>(model);
    if (destinations == nullptr || !index.isValid() || index.model() != destinations)
        return false;
    // Qt reports the second press of a quick pair as a double click; without it here, the second
    // release would find no pressed row.
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (!press && !release)
        return false;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    const bool onControl =
        mouse->button() == Qt::LeftButton && removeArea(option.rect, option.font).contains(mouse->position().toPoint());
    if (press) {
        // A press off the control clears the row, so a later release cannot pair with an older
        // press.
        pressed_ = onControl ? QPersistentModelIndex(index) : QPersistentModelIndex();
        return onControl;
    }
    const bool clicked = onControl && pressed_.isValid() && pressed_ == index;
    // Cleared before the signal goes out, as a receiver may remove the row; clicked already holds
    // the answer.
    pressed_ = QPersistentModelIndex();
    if (clicked && destinations->removable())
        emit removeRequested(index);
    // True even when nothing was removable: a release on the control counts as handled.
    return onControl;
}

bool DestinationRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && removeArea(option.rect, option.font).contains(event->pos())) {
        const QVariant label = index.data(Qt::AccessibleDescriptionRole);
        if (label.isValid()) {
            QToolTip::showText(event->globalPos(), label.toString(), view);
            return true;
        }
    }
    // Reached off the control, and also on it when the model gives no description.
    QToolTip::hideText();
    event->ignore();
    return true;
}

} // namespace veltrane::direct
