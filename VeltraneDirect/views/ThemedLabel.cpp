#include "VeltraneDirect/views/ThemedLabel.h"

#include <QPainter>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"

namespace veltrane::direct {

namespace {

constexpr int symbolGap = 5;

} // namespace

ThemedLabel::ThemedLabel(std::string_view colour, QWidget* parent) : QLabel(parent), colour_(colour)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

void ThemedLabel::setColour(std::string_view colour)
{
    colour_ = colour;
    update();
}

void ThemedLabel::setSymbol(std::string_view symbol)
{
    symbol_ = symbol;
    updateIndent();
    update();
}

void ThemedLabel::updateIndent()
{
    // The text starts after the symbol; wrapped lines line up with the first.
    // (A margin, not QLabel's indent, which would also push the text down.)
    setContentsMargins(symbol_.empty() ? 0 : fontMetrics().height() + symbolGap, 0, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ThemedLabel::paintEvent(QPaintEvent* event)
{
    // The colour of the variant in use; set only when it differs, since
    // setting a palette schedules another paint.
    const QColor colour = ThemeColours::colour(colour_);
    if (colour != applied_) {
        applied_ = colour;
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, colour);
        setPalette(palette);
    }
    QLabel::paintEvent(event);
    if (!symbol_.empty()) {
        QPainter painter(this);
        // Beside the first line.
        const int side = fontMetrics().height();
        const int top = contentsRect().top();
        // In the margin left of the text.
        const qreal inset = side * 0.08;
        SymbolIcons::paint(painter, symbol_, QRectF(inset, top + inset, side - 2 * inset, side - 2 * inset), colour);
    }
}

} // namespace veltrane::direct
