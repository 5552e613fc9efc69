#include "VeltraneDirect/views/StateLabel.h"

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
    if (content == content_) {
        return;
    }
    content_ = std::move(content);
    setToolTip(QString::fromStdString(content_.tooltip));
    setAccessibleName(QString::fromStdString(content_.title));
    updateGeometry();
    update();
}

QSize StateLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.height() + symbolGap + metrics.horizontalAdvance(QString::fromStdString(content_.title)),
            metrics.height()};
}

QSize StateLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.height() + symbolGap + metrics.horizontalAdvance(QStringLiteral("Mmm…")), metrics.height()};
}

void StateLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor colour = ThemeColours::colour(content_.colour);
    const QFontMetrics metrics(font());
    const int side = metrics.height();
    const qreal inset = side * 0.1; // symbols sit a little inside the line, as glyphs do
    SymbolIcons::paint(painter, content_.symbol, QRectF(inset, inset, side - 2 * inset, side - 2 * inset), colour);
    painter.setPen(colour);
    const QRect textRect = rect().adjusted(side + symbolGap, 0, 0, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(QString::fromStdString(content_.title), Qt::ElideRight, textRect.width()));
}

} // namespace veltrane::direct
