#pragma once
// The symbols the window shows, painted with QPainter and looked up by their
// system names ("xmark.octagon", "eye"). Each is drawn in one colour on a
// 24-unit square grid, scaled to whatever rectangle it is given.

#include <string_view>
#include <vector>

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace veltrane::direct {

class SymbolIcons {
public:
    [[nodiscard]] static bool knows(std::string_view name);
    // Every name the table paints, sorted.
    static std::vector<std::string_view> names();

    // Paints the symbol centred in the largest square inside rect; returns
    // false and paints nothing for a name the table lacks.
    static bool paint(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour);
    // A transparent square pixmap of side × side device-independent pixels.
    // A name the table lacks gives a null pixmap.
    static QPixmap pixmap(std::string_view name, int side, const QColor& colour, qreal devicePixelRatio = 1.0);
};

} // namespace veltrane::direct
