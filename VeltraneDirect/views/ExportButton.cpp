/*
 * Switches between a self-painted capsule and the ordinary push button according to
 * content_.primary(). setContent is the one way in: it carries the title, enabled state, tooltip
 * and description over to the button and asks for a repaint. paintEvent and hitButton both branch
 * on the same content and both use capsule(), so clicks follow the painted shape. The size covers
 * both looks at once.
 */
#include "VeltraneDirect/views/ExportButton.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

namespace {

constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 4;

} // namespace

ExportButton::ExportButton(QWidget* parent) : QPushButton(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Gives the button a title and a state before its owner sets any.
    setContent(ExportButtonContent{ExportButtonContent::titleFor(0), std::nullopt});
}

void ExportButton::setContent(const ExportButtonContent& content)
{
    // The empty text catches the first call, where the button has no text yet even if the titles
    // are equal.
    const bool titleChanged = content.title != content_.title || text().isEmpty();
    content_ = content;
    setText(QString::fromStdString(content_.title));
    setEnabled(content_.primary());
    setToolTip(QString::fromStdString(content_.tooltip()));
    setAccessibleDescription(QString::fromStdString(content_.accessibleDescription()));
    if (titleChanged) {
        updateGeometry();
    }
    // Needed even with an equal title, as the switch between the two looks may be all that
    // changed.
    update();
}

PrimaryActionColours ExportButton::primaryColours() const
{
    return PrimaryActionColours::of(isDown(), ThemeColours::currentVariant().increasedContrast);
}

QFont ExportButton::primaryFont() const
{
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    return semibold;
}

QSize ExportButton::sizeHint() const
{
    const QFontMetricsF metrics(primaryFont());
    const int textWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(text())));
    // Measured in the semibold font the capsule paints with. A text 61.2 wide rounds up to 62 and
    // becomes 62 + 24 = 86, unless minimumWidth is larger.
    const int primaryWidth = std::max(ExportButtonContent::minimumWidth, textWidth + 2 * horizontalPadding);
    const int primaryHeight = static_cast<int>(std::ceil(metrics.height())) + 2 * verticalPadding;
    // Both styles take the same room, so the toolbar does not shift when the reason goes.
    const QSize bordered = QPushButton::sizeHint();
    return {std::max(primaryWidth, bordered.width()), std::max(primaryHeight, bordered.height())};
}

QRectF ExportButton::capsule() const
{
    const QFontMetricsF metrics(primaryFont());
    // The capsule is centred when the button is higher: with a 16-high font and a button of 32 it
    // is 24 high and starts at 4. A lower button caps it at its own height.
    const qreal height = std::min<qreal>(this->height(), metrics.height() + 2 * verticalPadding);
    return QRectF(0, (this->height() - height) / 2.0, width(), height);
}

bool ExportButton::hitButton(const QPoint& position) const
{
    if (!content_.primary()) {
        return QPushButton::hitButton(position);
    }
    QPainterPath shape;
    const QRectF bounds = capsule();
    // A radius of half the height makes the ends semicircles, so clicks in the corners outside
    // them miss.
    shape.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    return shape.contains(QPointF(position));
}

void ExportButton::paintEvent(QPaintEvent* event)
{
    if (!content_.primary()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const PrimaryActionColours colours = primaryColours();
    const QRectF bounds = capsule();
    QPainterPath shape;
    shape.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(shape, ThemeColours::colour(colours.fill));
    if (!colours.border.empty()) {
        // Inside the capsule's edge: half a point in from each side.
        const QRectF inner = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(ThemeColours::colour(colours.border), 1));
        // Without this the current brush would fill the shape as well as outline it.
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    if (hasFocus()) {
        painter.setPen(QPen(ThemeColours::colour(colourName::focus), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The 1.5-wide ring covers 0.75 to 2.25 inside the edge. It is drawn after the border,
        // which covers 0 to 1, so it wins where they overlap.
        const QRectF ring = bounds.adjusted(1.5, 1.5, -1.5, -1.5);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    painter.setFont(primaryFont());
    painter.setPen(ThemeColours::colour(colours.text));
    painter.drawText(bounds, Qt::AlignCenter, text());
}

} // namespace veltrane::direct
