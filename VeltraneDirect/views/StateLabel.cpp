/*
 * Shows a state as a symbol and a short title on one line. setContent stores the content and asks
 * for a new layout and a repaint; paintEvent hands it to the static paint(), which works from its
 * arguments alone. The size hints use the same measures as paint(): a square as wide as the line
 * is high, symbolGap, then the text.
 */
#include "VeltraneDirect/views/StateLabel.h"

#include <cmath>

#include <QFontMetrics>
#include <QPainter>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

constexpr int symbolGap = 4;

} // namespace

StateLabel::StateLabel(QWidget* parent) : QWidget(parent)
{
    setFont(textStyle::caption());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StateLabel::setContent(StateLabelContent content)
{
    // Equal content ends here, which spares the surrounding layout a pass when a caller sets the
    // same state again.
    if (content == content_) {
        return;
    }
    content_ = std::move(content);
    setToolTip(QString::fromStdString(content_.tooltip));
    setAccessibleName(QString::fromStdString(content_.title));
    // The wanted width follows the title, so the layout has to ask again; update() is still needed
    // for a change of colour or symbol that leaves the size alone.
    updateGeometry();
    update();
}

QSize StateLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The advance rounded up, or the last letters elide.
    const qreal advance = QFontMetricsF(font()).horizontalAdvance(QString::fromStdString(content_.title));
    return {metrics.height() + symbolGap + static_cast<int>(std::ceil(advance)), metrics.height()};
}

// Room for the symbol and a few letters with an ellipsis; between this and sizeHint() the title is
// cut at its end.
QSize StateLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.height() + symbolGap + metrics.horizontalAdvance(QStringLiteral("Mmm…")), metrics.height()};
}

void StateLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), font(), content_);
}

void StateLabel::paint(QPainter& painter, const QRect& rect, const QFont& font, const StateLabelContent& content)
{
    const QColor colour = ThemeColours::colour(content.colour);
    const QFontMetrics metrics(font);
    const int side = metrics.height();
    const qreal inset = side * 0.1; // symbols sit a little inside the line, as glyphs do
    // Centres the symbol in a rectangle higher than the line, such as a table cell: with 28 and a
    // side of 16 it starts 6 below the top, plus the inset of 1.6.
    const qreal top = rect.top() + (rect.height() - side) / 2.0;
    SymbolIcons::paint(painter, content.symbol,
                       QRectF(rect.left() + inset, top + inset, side - 2 * inset, side - 2 * inset), colour);
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    // Only the left edge moves; the text keeps the full height and is centred in it by the
    // alignment flag.
    const QRect textRect = rect.adjusted(side + symbolGap, 0, 0, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(QString::fromStdString(content.title), Qt::ElideRight, textRect.width()));
    painter.restore();
}

} // namespace veltrane::direct
