/*
 * Draws keyboard focus as a rounded antialiased outline in place of the base style's, and hands
 * other primitives on unchanged.
 */
#include "VeltraneDirect/platform/FocusRingStyle.h"

#include <QPainter>
#include <QStyleOption>

#include "VeltraneDirect/platform/ThemeColours.h"

namespace veltrane::direct {

namespace {

constexpr qreal ringWidth = 1.5;
constexpr qreal ringRadius = 2;

} // namespace

FocusRingStyle::FocusRingStyle() : QProxyStyle(QStringLiteral("Fusion")) { }

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // As Fusion: only where the focus came from the keyboard.
    if (!(option->state & State_KeyboardFocusChange))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(ThemeColours::colour("VTFocus"), ringWidth));
    painter->setBrush(Qt::NoBrush);
    // The pen straddles its path, so half its width, 0.75, comes off each side: a 20 by 20 rect
    // gives an 18.5 by 18.5 path, whose stroke ends at the rect's edge instead of being clipped.
    const qreal inset = ringWidth / 2;
    painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), ringRadius, ringRadius);
    painter->restore();
}

} // namespace veltrane::direct
