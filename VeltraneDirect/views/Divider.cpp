/*
 * Fills its whole rectangle with the separator colour, looked up at each paint. The fixed height
 * of 1 leaves a layout only the width to stretch.
 */
#include "VeltraneDirect/views/Divider.h"

#include <QPainter>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

Divider::Divider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColours::colour(colourName::separator));
}

} // namespace veltrane::direct
