#pragma once
// Fusion, with the focus ring that the keyboard's focus draws around check
// boxes, tool buttons and list rows in the theme's focus colour at full
// strength: Fusion's own is its accent at a third of its opacity, which a dark
// appearance all but hides.

#include <QProxyStyle>

namespace veltrane::direct {

class FocusRingStyle : public QProxyStyle {
    Q_OBJECT
public:
    FocusRingStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace veltrane::direct
