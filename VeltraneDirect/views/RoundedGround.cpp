/*
 * Fills its whole area with a rounded shape in a theme colour, looked up by name at each paint, so
 * a repaint picks up the colour then in force.
 */
#include "VeltraneDirect/views/RoundedGround.h"

#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

// Only a view of colourName is kept, so the characters behind it must outlive the widget.
RoundedGround::RoundedGround(std::string_view colourName, qreal radius, Edge edge, QWidget* parent)
    : QWidget(parent), colourName_(colourName), radius_(radius), edge_(edge)
{
}

void RoundedGround::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel edge is drawn on the half pixel inside the bounds, so it stays whole.
    const QRectF bounds = edge_ == Edge::hairline ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    QPainterPath path;
    path.addRoundedRect(bounds, radius_, radius_);
    painter.fillPath(path, ThemeColours::colour(colourName_));
    if (edge_ == Edge::hairline) {
        painter.setPen(QPen(ThemeColours::colour(colourName::separator), 1));
        painter.drawPath(path);
    }
}

} // namespace veltrane::direct
