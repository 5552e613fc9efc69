/*
 * Draws a source row by hand and tells the list how high to make it. paint() works inwards from
 * the row's rectangle: selection wash, padding, symbol, then one or two lines of text centred as a
 * block. sizeHint() adds up the same paddings, line heights and gap, so the two must be changed
 * together or the text no longer fits its row.
 */
#include "VeltraneDirect/views/SourceRowDelegate.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/SourceListModel.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 4;

} // namespace

SourceRowDelegate::SourceRowDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

void SourceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An index from another model, such as a proxy, has no SourceRowContent to offer and falls
    // back to the standard painting.
    const auto* model = qobject_cast<const SourceListModel*>(index.model());
    const SourceRowContent* row = model != nullptr ? model->rowAt(index) : nullptr;
    if (row == nullptr) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The view uses one painter for many rows, so the pen, font and render hint set below must not
    // leak into the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (option.state & QStyle::State_Selected) {
        // An accent wash, not the style's strong highlight: the row's tint and
        // secondary text stay readable on selected rows.
        QColor wash = ThemeColours::colour(colourName::accent);
        // State_Active tells whether the window is active; the wash is fainter in an inactive one.
        wash.setAlphaF((option.state & QStyle::State_Active) ? 0.22 : 0.14);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 5, 5);
        painter->fillPath(shape, wash);
    }

    const QRect content = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    // center() names a whole pixel, and the added half aims at that pixel's middle. In a row 28
    // high starting at 0, the content covers 4 to 23, its centre is 13 and the symbol begins at 13
    // - 8 + 0.5 = 5.5.
    const QRectF symbol(content.left(), content.center().y() - symbolSide / 2.0 + 0.5, symbolSide, symbolSide);
    SymbolIcons::paint(*painter, row->symbol, symbol, ThemeColours::colour(row->tint));

    const QFont nameFont = option.font;
    const QFont detailFont = textStyle::caption();
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics detailMetrics(detailFont);
    const int textLeft = content.left() + symbolSide + spacing;
    // QRect::right() is the last pixel inside, hence the + 1. A row 200 wide has content from 8 to
    // 191, text from 8 + 16 + 8 = 32 and so a text width of 160. In a very narrow row the width
    // stops at 0.
    const int textWidth = std::max(0, content.right() - textLeft + 1);
    const bool hasDetail = !row->detail.empty();
    // Without a detail the gap and second line are not counted, so a lone name sits in the middle
    // of the row and not in the upper half.
    const int textHeight = nameMetrics.height() + (hasDetail ? lineSpacing + detailMetrics.height() : 0);
    const int top = content.top() + (content.height() - textHeight) / 2;

    painter->setFont(nameFont);
    painter->setPen(ThemeColours::colour(colourName::textPrimary));
    painter->drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(QString::fromStdString(row->fileName), Qt::ElideMiddle, textWidth));
    if (hasDetail) {
        painter->setFont(detailFont);
        painter->setPen(ThemeColours::colour(colourName::textSecondary));
        painter->drawText(QRect(textLeft, top + nameMetrics.height() + lineSpacing, textWidth, detailMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          detailMetrics.elidedText(QString::fromStdString(row->detail), Qt::ElideRight, textWidth));
    }
    painter->restore();
}

QSize SourceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Every row has room for both lines, so rows keep one height as reading ends.
    const int height = QFontMetrics(option.font).height() + lineSpacing +
                       QFontMetrics(textStyle::caption()).height() + 2 * verticalPadding;
    return {horizontalPadding * 2 + symbolSide + spacing + 80, std::max(minimumHeight, height)};
}

} // namespace veltrane::direct
