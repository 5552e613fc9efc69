/*
 * A flat row button that paints itself. setContent() keeps the content and passes its texts to the
 * base button; paintEvent() then draws from both in layers: the hover or press wash, the focus
 * ring, the symbol and the elided title.
 */
#include "VeltraneDirect/views/WorkflowRowButton.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

namespace {

constexpr int horizontalPadding = 8;
constexpr int spacing = 8;

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

WorkflowRowButton::WorkflowRowButton(const WorkflowRowContent& content, QWidget* parent) : QAbstractButton(parent)
{
    // Tab reaches the row, but a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setContent(content);
}

void WorkflowRowButton::setContent(const WorkflowRowContent& content)
{
    content_ = content;
    setText(textOf(content.title));
    setAccessibleName(textOf(content.title));
    setAccessibleDescription(QString::fromStdString(content.hint));
    // The current workflow reads as selected; a checkable button says so to screen readers.
    setCheckable(true);
    // Qt ignores setChecked() on a button that isn't checkable, so setCheckable() has to come
    // first.
    setChecked(content.current);
    update();
}

QSize WorkflowRowButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The width is 40 plus the title's; the height stays 28 until the font is taller than 20.
    return {horizontalPadding * 2 + symbolSide + spacing + metrics.horizontalAdvance(text()),
            std::max(minimumHeight, metrics.height() + 8)};
}

void WorkflowRowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A press outweighs the hover: 0.12 opacity against 0.06.
    if (isDown() || underMouse()) {
        QColor wash = ThemeColours::colour(colourName::textPrimary);
        wash.setAlphaF(isDown() ? 0.12 : 0.06);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 5, 5);
        painter.fillPath(shape, wash);
    }
    if (hasFocus()) {
        painter.setPen(QPen(ThemeColours::colour(colourName::focus), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 1.5, -2.5, -1.5), 5, 5);
    }
    const QColor colour = ThemeColours::colour(content_.colour);
    // Centred in the height: a row 28 high puts the 16 px symbol at 6.
    const QRectF symbol(horizontalPadding, (height() - symbolSide) / 2.0, symbolSide, symbolSide);
    SymbolIcons::paint(painter, content_.symbol, symbol, colour);
    // The title starts at 32, so a row 200 wide leaves it 160 before it elides.
    const int textLeft = horizontalPadding + symbolSide + spacing;
    painter.setPen(colour);
    painter.drawText(QRect(textLeft, 0, width() - textLeft - horizontalPadding, height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width() - textLeft - horizontalPadding));
}

} // namespace veltrane::direct
