/*
 * Draws a phase's text at the right of the widget, with a spinner or a symbol before it.
 * setContent() stores the content and asks for a new layout and repaint, while a timer advances
 * the spinner's angle. The timer's state follows both the content and the widget's visibility, so
 * a change to either goes through updateSpinning().
 */
#include "VeltraneDirect/views/PreviewPhaseLabel.h"

#include <cmath>
#include <numbers>

#include <QFontMetrics>
#include <QPainter>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

constexpr int gap = 4;
constexpr int spinInterval = 80; // ms per eighth of a turn

} // namespace

PreviewPhaseLabel::PreviewPhaseLabel(QWidget* parent) : QWidget(parent)
{
    // sizeHint() and paintEvent() both measure with font(), so they agree on the text's width.
    setFont(textStyle::caption());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    spin_.setInterval(spinInterval);
    connect(&spin_, &QTimer::timeout, this, [this] {
        // Eight steps of 45 degrees at 80 ms make one turn in 640 ms. The remainder keeps the
        // angle between 0 and 315.
        angle_ = (angle_ + 45) % 360;
        update();
    });
}

void PreviewPhaseLabel::setContent(PhaseLabelContent content)
{
    if (content == content_) {
        return;
    }
    content_ = std::move(content);
    setAccessibleName(QString::fromStdString(content_.text));
    updateSpinning();
    updateGeometry();
    update();
}

void PreviewPhaseLabel::updateSpinning()
{
    // The timer runs only while the indicator can be seen.
    if (content_.showsProgress && isVisible()) {
        spin_.start();
    } else {
        spin_.stop();
    }
}

void PreviewPhaseLabel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // When show() or hide() sends its event, isVisible() already has the new value, so the same
    // check serves both.
    updateSpinning();
}

void PreviewPhaseLabel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateSpinning();
}

QSize PreviewPhaseLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const bool marked = content_.showsProgress || !content_.symbol.empty();
    const int text = metrics.horizontalAdvance(QString::fromStdString(content_.text));
    // The mark is a square as high as the text: with height 14 and text 60 wide, the hint is 14 +
    // 4 + 60 = 78, or 60 without a mark.
    return {(marked ? metrics.height() + gap : 0) + text, metrics.height()};
}

void PreviewPhaseLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor colour = ThemeColours::colour(colourName::textSecondary);
    const QFontMetrics metrics(font());
    const int side = metrics.height();
    // Right-aligned: the label ends the header row.
    const int textWidth = metrics.horizontalAdvance(QString::fromStdString(content_.text));
    const bool marked = content_.showsProgress || !content_.symbol.empty();
    int x = width() - textWidth - (marked ? side + gap : 0);
    const int y = (height() - side) / 2;
    if (content_.showsProgress) {
        // Eight dots round a circle, the newest darkest.
        const QPointF centre(x + side / 2.0, y + side / 2.0);
        const qreal radius = side * 0.35;
        for (int dot = 0; dot < 8; ++dot) {
            QColor shade = colour;
            // Opacity rises from 0.3 for the first dot to 1.0 for the eighth. Each timer step
            // moves the whole pattern on by one dot's place, so the ring seems to turn.
            shade.setAlphaF(static_cast<float>(0.2 + 0.8 * ((dot + 1) / 8.0)));
            const qreal angle = (angle_ + dot * 45) * std::numbers::pi / 180.0;
            painter.setPen(Qt::NoPen);
            painter.setBrush(shade);
            painter.drawEllipse(centre + QPointF(radius * std::cos(angle), radius * std::sin(angle)), side * 0.09,
                                side * 0.09);
        }
    } else if (!content_.symbol.empty()) {
        SymbolIcons::paint(painter, content_.symbol, QRectF(x, y, side, side).adjusted(1, 1, -1, -1), colour);
    }
    if (marked) {
        x += side + gap;
    }
    painter.setPen(colour);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(content_.text));
}

} // namespace veltrane::direct
