/*
 * Paints a recipe row as two lines, the name over the workflow title, with a note at the right
 * when the recipe is in use. The data comes straight from the RecipeListModel behind the index.
 * paint() and sizeHint() build on the same fonts, padding and line gap, so they have to change
 * together.
 */
#include "VeltraneDirect/views/RecipeRowDelegate.h"

#include <QPainter>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/RecipeListModel.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 5;
constexpr int lineSpacing = 2;

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

RecipeRowDelegate::RecipeRowDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

void RecipeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An index of another model, a proxy for instance, has no RecipeRow here and gets the standard
    // painting.
    const auto* model = qobject_cast<const RecipeListModel*>(index.model());
    const RecipeRow* row = model != nullptr ? model->rowAt(index) : nullptr;
    if (row == nullptr) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    if (option.state & QStyle::State_Selected) {
        // The wash is translucent, so the base colour goes under it to give the blend a known
        // background.
        painter->fillRect(option.rect, option.palette.base());
        QColor wash = ThemeColours::colour(colourName::accent);
        // The selection is fainter while the window is inactive.
        wash.setAlphaF((option.state & QStyle::State_Active) ? 0.22 : 0.14);
        painter->fillRect(option.rect, wash);
    }
    const QRect area = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QFont caption = textStyle::caption();
    const QFontMetrics nameMetrics(option.font);
    const QFontMetrics captionMetrics(caption);

    int nameRight = area.right();
    if (row->inUse) {
        const QString inUse = textOf(recipesSheet::inUse);
        const int width = captionMetrics.horizontalAdvance(inUse);
        painter->setFont(caption);
        painter->setPen(ThemeColours::colour(colourName::textSecondary));
        painter->drawText(QRect(area.right() - width, area.top(), width, area.height()),
                          Qt::AlignRight | Qt::AlignVCenter, inUse);
        // Both text lines end before the note. In a row 300 wide at x 0, the area runs from 8 to
        // 291; a note of 40 moves the limit to 291 - 48 = 243, which leaves a width of 235.
        nameRight -= width + horizontalPadding;
    }
    const int textHeight = nameMetrics.height() + lineSpacing + captionMetrics.height();
    // At the height from sizeHint() the offset is 0. A row 10 pixels taller moves both lines down
    // by 5.
    const int top = area.top() + (area.height() - textHeight) / 2;
    // In a very narrow row the limit can fall left of the area, so the width stops at 0.
    const int width = std::max(0, nameRight - area.left());
    painter->setFont(option.font);
    painter->setPen(ThemeColours::colour(colourName::textPrimary));
    painter->drawText(QRect(area.left(), top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(QString::fromStdString(row->name), Qt::ElideRight, width));
    painter->setFont(caption);
    painter->setPen(ThemeColours::colour(colourName::textSecondary));
    painter->drawText(QRect(area.left(), top + nameMetrics.height() + lineSpacing, width, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(textOf(row->workflowTitle), Qt::ElideRight, width));
    painter->restore();
}

QSize RecipeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // With lines of 17 and 14 pixels this is 17 + 2 + 14 + 10 = 43.
    const int height = QFontMetrics(option.font).height() + lineSpacing +
                       QFontMetrics(textStyle::caption()).height() + 2 * verticalPadding;
    return {option.rect.width(), height};
}

} // namespace veltrane::direct
