/*
 * Draws each cell of the batch table from the BatchRow behind its index and measures how wide the
 * name columns must be to show a name whole. paint finds the row, lays down the selection
 * background, then branches by column, with most text going through drawLine. sourceWidth and
 * destinationWidth add up the same paddings and gaps that paint takes away, and badgeRect serves
 * both sides, so a change to one spacing has to reach drawing and measuring alike.
 */
#include "VeltraneDirect/views/BatchCellDelegate.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/BatchTableModel.h"
#include "VeltraneDirect/views/StateLabel.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

constexpr int cellPadding = 6;
constexpr int badgePadding = 4;

// The length is passed along because a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void drawLine(QPainter& painter, const QRect& rect, const QFont& font, const QString& text, std::string_view colour,
              Qt::TextElideMode elide)
{
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(ThemeColours::colour(colour));
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, elide, rect.width()));
}

} // namespace

BatchCellDelegate::BatchCellDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

// Expects the whole cell, not one already inset: it adds cellPadding itself, so a padded rectangle
// would shift the badge twice. The badge is centred vertically; 16 high in a cell of 30, it starts
// 7 below the top.
QRect BatchCellDelegate::badgeRect(const QRect& cell, int nameWidth)
{
    const QFont badgeFont = textStyle::caption2(QFont::DemiBold);
    const QFontMetrics metrics(badgeFont);
    const int width = metrics.horizontalAdvance(textOf(BatchOverviewContent::overrideBadge)) + 2 * badgePadding;
    const int height = metrics.height() + 2;
    const int left = cell.left() + cellPadding + nameWidth + spacing;
    return {left, cell.top() + (cell.height() - height) / 2, width, height};
}

// A name 100 wide asks for 12 + 3 + 4 + 100 = 119, and paint, taking off the same 19, has exactly
// 100 left for it. The text width is rounded up because a column a fraction too narrow would elide
// the name.
int BatchCellDelegate::sourceWidth(const QFont& font, const QString& name)
{
    const int text = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(name)));
    return 2 * cellPadding + barWidth + spacing + text;
}

int BatchCellDelegate::destinationWidth(const QFont& font, const QString& name, bool withBadge)
{
    const int text = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(name)));
    // The badge's width depends on neither the cell nor the name, so an empty rectangle is enough
    // to measure it.
    return 2 * cellPadding + text + (withBadge ? spacing + badgeRect(QRect(), 0).width() : 0);
}

void BatchCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const BatchTableModel*>(index.model());
    const BatchRow* row = model != nullptr ? model->rowAt(index) : nullptr;
    // An index from another model, or one without a row, gets the standard drawing. This return
    // comes before save, so nothing is left to restore.
    if (row == nullptr) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Every branch below must break rather than return, so that restore runs and the font, pen and
    // render hint do not carry over to later drawing.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (option.state & QStyle::State_Selected) {
        // A light accent wash over the style's strong highlight keeps the state
        // colours readable on selected rows.
        painter->fillRect(option.rect, option.palette.base());
        // The wash is translucent, so the opaque base has to be filled first; it is fainter when
        // the view is not active.
        QColor wash = ThemeColours::colour(colourName::accent);
        wash.setAlphaF((option.state & QStyle::State_Active) ? 0.22 : 0.14);
        painter->fillRect(option.rect, wash);
    }
    const QRect cell = option.rect.adjusted(cellPadding, 0, -cellPadding, 0);
    const QFont& font = option.font;
    switch (index.column()) {
    case BatchTableModel::source: {
        const std::string_view bar = row->sourceBarColour();
        if (!bar.empty()) {
            painter->fillRect(
                QRect(option.rect.left() + cellPadding, option.rect.top(), barWidth, option.rect.height()),
                ThemeColours::colour(bar));
        }
        // The name is indented even when there is no bar, which keeps all names in the column
        // aligned.
        drawLine(*painter, cell.adjusted(barWidth + spacing, 0, 0, 0), font, textOf(row->sourceName),
                 colourName::textPrimary, Qt::ElideMiddle);
        break;
    }
    case BatchTableModel::destination: {
        const QString name = textOf(row->destinationName);
        // Names of one pattern differ at either end: cut in the middle, both show.
        if (!row->overrideScope) {
            drawLine(*painter, cell, font, name, colourName::textPrimary, Qt::ElideMiddle);
            break;
        }
        // The name gives way to the badge when the column is narrow.
        const QRect fullBadge = badgeRect(option.rect, 0);
        // In a cell 120 wide with a badge of 50, the name has 108 - 50 - 4 = 54: a name of 100 is
        // cut to 54, while one of 30 keeps its 30 and the badge moves left to follow it. Where the
        // badge alone fills the cell, the room stops at zero instead of going negative.
        const int nameRoom = std::max(0, cell.width() - fullBadge.width() - spacing);
        const int nameWidth =
            std::min(static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(name))), nameRoom);
        drawLine(*painter, QRect(cell.left(), cell.top(), nameWidth, cell.height()), font, name,
                 colourName::textPrimary, Qt::ElideMiddle);
        const QRect badge = badgeRect(option.rect, nameWidth);
        QPainterPath capsule;
        capsule.addRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
        painter->fillPath(capsule, ThemeColours::colour(colourName::accentMuted));
        // Must be the font badgeRect measures with, or the text would not fit its capsule.
        painter->setFont(textStyle::caption2(QFont::DemiBold));
        painter->setPen(ThemeColours::colour(colourName::textPrimary));
        painter->drawText(badge, Qt::AlignCenter, textOf(BatchOverviewContent::overrideBadge));
        break;
    }
    case BatchTableModel::size:
        drawLine(*painter, cell, font, QString::fromStdString(row->sizeText()), colourName::textPrimary,
                 Qt::ElideRight);
        break;
    case BatchTableModel::format:
        drawLine(*painter, cell, font, QString::fromStdString(row->formatText()), colourName::textPrimary,
                 Qt::ElideRight);
        break;
    case BatchTableModel::plannedPath:
        drawLine(*painter, cell, font, textOf(row->relativePath), row->pathColour(), Qt::ElideMiddle);
        break;
    case BatchTableModel::status:
        StateLabel::paint(*painter, cell, textStyle::caption(), row->stateLabel());
        break;
    default:
        break;
    }
    painter->restore();
}

QSize BatchCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    // Only a least height for callers that ask; BatchOverview fixes its row heights itself.
    hint.setHeight(std::max(hint.height(), QFontMetrics(option.font).height() + 8));
    return hint;
}

} // namespace veltrane::direct
