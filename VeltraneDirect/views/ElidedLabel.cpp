/*
 * Paints one line of text, cut to the widget's width. shownText does the cutting for both the
 * painting and the tooltip, so the two agree on whether the text is cut. Since that depends on
 * text and width, setText and resizeEvent each renew the tooltip.
 */
#include "VeltraneDirect/views/ElidedLabel.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>

#include "VeltraneDirect/platform/ThemeColours.h"

namespace veltrane::direct {

// colour_ is a view, not a copy: the characters behind the colour name must outlive the label. The
// same holds for setColour.
ElidedLabel::ElidedLabel(const QFont& font, std::string_view colour, QWidget* parent) : QWidget(parent), colour_(colour)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(text);
    updateToolTip();
    updateGeometry();
    update();
}

void ElidedLabel::setColour(std::string_view colour)
{
    colour_ = colour;
    update();
}

QString ElidedLabel::shownText() const { return QFontMetrics(font()).elidedText(text_, Qt::ElideMiddle, width()); }

QSize ElidedLabel::sizeHint() const
{
    // Rounded up: a width rounded down to whole pixels would cut the last letter.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)));
    return {width, QFontMetrics(font()).height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // The smaller of the two widths, so a short text asks for no more than itself.
    return {std::min(metrics.horizontalAdvance(text_), metrics.horizontalAdvance(QStringLiteral("Mm…mm"))),
            metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ThemeColours::colour(colour_));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::updateToolTip() { setToolTip(shownText() == text_ ? QString() : text_); }

} // namespace veltrane::direct
