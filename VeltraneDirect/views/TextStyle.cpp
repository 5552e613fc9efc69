/*
 * Each style is the application font, read at the time of the call, times a fixed factor; a font
 * already handed out doesn't change with later calls.
 */
#include "VeltraneDirect/views/TextStyle.h"

#include <algorithm>

#include <QApplication>

namespace veltrane::direct::textStyle {

namespace {

QFont scaled(qreal factor, QFont::Weight weight)
{
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else {
        // A font set in pixels has a point size of -1. Adding 0.5 rounds to nearest: 13 px at 1.6
        // gives 21, not 20.
        font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * factor + 0.5)));
    }
    font.setWeight(weight);
    return font;
}

} // namespace

QFont caption(QFont::Weight weight) { return scaled(0.85, weight); }
QFont caption2(QFont::Weight weight) { return scaled(0.8, weight); }
QFont callout(QFont::Weight weight) { return scaled(0.95, weight); }
QFont title2(QFont::Weight weight) { return scaled(1.6, weight); }
QFont title3(QFont::Weight weight) { return scaled(1.4, weight); }

} // namespace veltrane::direct::textStyle
