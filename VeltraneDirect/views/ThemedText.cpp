#include "VeltraneDirect/views/ThemedText.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "VeltraneDirect/platform/ThemeColours.h"

namespace veltrane::direct {

ThemedText::ThemedText(const QFont& font, std::string_view colour, Lines lines, QWidget* parent)
    : QWidget(parent), colour_(colour), lines_(lines)
{
    forgetMeasures();
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (lines != Lines::one) {
        policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
    }
    setSizePolicy(policy);
}

void ThemedText::setText(const QString& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    forgetMeasures();
    setAccessibleName(text);
    holdLines();
    updateGeometry();
    update();
}

void ThemedText::setRoomFor(const QStringList& texts)
{
    if (texts == roomFor_)
        return;
    roomFor_ = texts;
    forgetMeasures();
    holdLines();
    updateGeometry();
    update();
}

void ThemedText::holdLines()
{
    // A layout gives a widget its height for its width only inside a window it
    // sizes itself; a window sized by its minimum (a sheet, the notice rows in
    // it) would give a paragraph one line. Its least height is therefore the
    // height of its lines at the width it has, and a sheet grows to hold them.
    if (lines_ == Lines::one || width() <= 0)
        return;
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
}

void ThemedText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    holdLines();
}

void ThemedText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        forgetMeasures();
        holdLines();
    }
}

void ThemedText::forgetMeasures() const noexcept
{
    measuredHeights_.fill({-1, 0});
    measuredHint_ = QSize();
}

void ThemedText::setColour(std::string_view colour)
{
    colour_ = colour;
    update();
}

QSize ThemedText::sizeHint() const
{
    if (measuredHint_.isValid())
        return measuredHint_;
    // Rounded up: a width rounded down to the advance's whole pixels elides the last letters.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)));
    measuredHint_ = QSize(width, QFontMetrics(font()).height());
    return measuredHint_;
}

QSize ThemedText::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    if (lines_ != Lines::one) {
        return {metrics.averageCharWidth() * 8, metrics.height()};
    }
    return {std::min(metrics.horizontalAdvance(text_), metrics.horizontalAdvance(QStringLiteral("Mmmm…"))),
            metrics.height()};
}

int ThemedText::heightForWidth(int width) const
{
    if (lines_ == Lines::one) {
        return QFontMetrics(font()).height();
    }
    for (const auto& [measuredWidth, height] : measuredHeights_)
        if (measuredWidth == width)
            return height;
    const QFontMetrics metrics(font());
    const QRect bounds(0, 0, std::max(1, width), 100000);
    int height = metrics.boundingRect(bounds, wrapFlags(), text_).height();
    for (const QString& room : roomFor_)
        height = std::max(height, metrics.boundingRect(bounds, wrapFlags(), room).height());
    measuredHeights_[nextMeasure_] = {width, height};
    nextMeasure_ = (nextMeasure_ + 1) % measuredHeights_.size();
    return height;
}

int ThemedText::wrapFlags() const noexcept
{
    const int horizontal = lines_ == Lines::wrappingLeading ? Qt::AlignLeft : Qt::AlignHCenter;
    const int vertical = roomFor_.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop;
    return horizontal | vertical | Qt::TextWordWrap;
}

void ThemedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ThemeColours::colour(colour_));
    if (lines_ != Lines::one) {
        painter.drawText(rect(), wrapFlags(), text_);
        return;
    }
    const QFontMetrics metrics(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text_, Qt::ElideRight, width()));
}

} // namespace veltrane::direct
