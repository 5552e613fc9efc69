/*
 * Paints a named symbol at a fixed square size, looking up the theme colour at each repaint
 * instead of storing a resolved one.
 */
#include "VeltraneDirect/views/SymbolView.h"

#include <QPainter>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"

namespace veltrane::direct {

// symbol and colour are kept as views, not copies: their characters must live as long as the
// widget uses them, as string literals do.
SymbolView::SymbolView(std::string_view symbol, int side, std::string_view colour, QWidget* parent)
    : QWidget(parent), symbol_(symbol), side_(side), colour_(colour)
{
    setFixedSize(side, side);
    setAccessibleName({});
    setFocusPolicy(Qt::NoFocus);
}

// The size does not depend on the symbol, so a repaint is enough and the layout is not involved.
void SymbolView::setSymbol(std::string_view symbol)
{
    symbol_ = symbol;
    update();
}

void SymbolView::setColour(std::string_view colour)
{
    colour_ = colour;
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    SymbolIcons::paint(painter, symbol_, QRectF(rect()), ThemeColours::colour(colour_));
}

} // namespace veltrane::direct
