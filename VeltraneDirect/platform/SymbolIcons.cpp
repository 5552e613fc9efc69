#include "VeltraneDirect/platform/SymbolIcons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

namespace veltrane::direct {

namespace {

// The symbols' line weight in grid units: a stroke of about 1.5 px at 16 px.
constexpr qreal stroke = 1.8;

using Painting = void (*)(QPainter&);

QPen linePen(const QColor& colour)
{
    QPen pen(colour, stroke);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void ring(QPainter& painter) { painter.drawEllipse(QPointF(12, 12), 9.5, 9.5); }

void filledDot(QPainter& painter, QPointF centre, qreal radius)
{
    painter.save();
    painter.setBrush(painter.pen().color());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

// A regular polygon of `corners` corners on a circle around the grid's centre,
// the first corner at `startDegrees` (0 points right, counting clockwise).
QPolygonF polygon(int corners, qreal radius, qreal startDegrees)
{
    QPolygonF shape;
    for (int corner = 0; corner < corners; ++corner) {
        const qreal angle = (startDegrees + 360.0 * corner / corners) * std::numbers::pi / 180.0;
        shape << QPointF(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
    }
    return shape;
}

void circle(QPainter& painter) { ring(painter); }

void circleDashed(QPainter& painter)
{
    QPen pen = painter.pen();
    pen.setCapStyle(Qt::FlatCap);
    // Twelve dashes round the ring: its length 2π·9.5 in units of the pen width.
    const qreal segment = 2 * std::numbers::pi * 9.5 / 12 / stroke;
    pen.setDashPattern({segment * 0.55, segment * 0.45});
    painter.setPen(pen);
    ring(painter);
}

void minusCircle(QPainter& painter)
{
    ring(painter);
    painter.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
}

void checkmarkCircle(QPainter& painter)
{
    ring(painter);
    painter.drawPolyline(QPolygonF{QPointF(7.5, 12.3), QPointF(10.6, 15.4), QPointF(16.5, 9)});
}

void checkmark(QPainter& painter)
{
    painter.drawPolyline(QPolygonF{QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6.5)});
}

void infoCircle(QPainter& painter)
{
    ring(painter);
    painter.drawLine(QPointF(12, 11), QPointF(12, 16.8));
    filledDot(painter, QPointF(12, 7.6), 1.25);
}

void stopCircle(QPainter& painter)
{
    ring(painter);
    painter.save();
    painter.setBrush(painter.pen().color());
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8.5, 8.5, 7, 7), 1.2, 1.2);
    painter.restore();
}

void exclamationmarkTriangle(QPainter& painter)
{
    painter.drawPolygon(QPolygonF{QPointF(12, 3), QPointF(21.5, 20), QPointF(2.5, 20)});
    painter.drawLine(QPointF(12, 9), QPointF(12, 14));
    filledDot(painter, QPointF(12, 17), 1.2);
}

void xmarkOctagon(QPainter& painter)
{
    // Flat sides at top and bottom: the first corner 22.5° past the right.
    painter.drawPolygon(polygon(8, 10, 22.5));
    painter.drawLine(QPointF(8.8, 8.8), QPointF(15.2, 15.2));
    painter.drawLine(QPointF(15.2, 8.8), QPointF(8.8, 15.2));
}

void checkmarkSeal(QPainter& painter)
{
    // A rosette: twelve rounded lobes between radii 8.2 and 10.
    QPainterPath seal;
    constexpr int lobes = 12;
    for (int step = 0; step <= lobes * 8; ++step) {
        const qreal angle = 2 * std::numbers::pi * step / (lobes * 8);
        const qreal radius = 9.1 + 0.9 * std::cos(angle * lobes);
        const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
        if (step == 0) {
            seal.moveTo(point);
        } else {
            seal.lineTo(point);
        }
    }
    seal.closeSubpath();
    painter.drawPath(seal);
    painter.drawPolyline(QPolygonF{QPointF(8, 12.2), QPointF(10.8, 15), QPointF(16, 9.3)});
}

void clockArrowCirclepath(QPainter& painter)
{
    // A ring open at the upper left, its end an arrow turning anticlockwise.
    painter.drawArc(QRectF(2.5, 2.5, 19, 19), 150 * 16, -300 * 16);
    const qreal angle = 150 * std::numbers::pi / 180.0;
    const QPointF tip(12 + 9.5 * std::cos(angle), 12 - 9.5 * std::sin(angle));
    painter.drawPolyline(QPolygonF{tip + QPointF(-0.8, -4.2), tip, tip + QPointF(4, -0.9)});
    // The clock's hands.
    painter.drawPolyline(QPolygonF{QPointF(12, 7.5), QPointF(12, 12.5), QPointF(15.5, 14.5)});
}

void eye(QPainter& painter)
{
    QPainterPath outline;
    outline.moveTo(1.8, 12);
    outline.quadTo(12, 0.5, 22.2, 12);
    outline.quadTo(12, 23.5, 1.8, 12);
    painter.drawPath(outline);
    painter.drawEllipse(QPointF(12, 12), 3.6, 3.6);
    filledDot(painter, QPointF(12, 12), 1.6);
}

// A landscape in a frame: a hill, a smaller hill and the sun.
void photoIn(QPainter& painter, const QRectF& frame)
{
    painter.drawRoundedRect(frame, 2, 2);
    const qreal x = frame.left();
    const qreal w = frame.width();
    const qreal bottom = frame.bottom();
    const qreal h = frame.height();
    painter.drawPolyline(QPolygonF{QPointF(x + 0.5, bottom - h * 0.18), QPointF(x + w * 0.38, bottom - h * 0.58),
                                   QPointF(x + w * 0.62, bottom - h * 0.3), QPointF(x + w * 0.74, bottom - h * 0.42),
                                   QPointF(x + w - 0.5, bottom - h * 0.14)});
    painter.drawEllipse(QPointF(x + w * 0.72, frame.top() + h * 0.3), h * 0.1, h * 0.1);
}

void photoBadgePlus(QPainter& painter)
{
    // The frame stops short of the badge, a plus on a disc at its corner; a clip
    // rather than an erased disc, so whatever lies under the symbol shows through.
    QPainterPath grid;
    grid.addRect(QRectF(0, 0, 24, 24));
    QPainterPath badge;
    badge.addEllipse(QPointF(18, 18), 5.6, 5.6);
    painter.save();
    painter.setClipPath(grid.subtracted(badge), Qt::IntersectClip);
    photoIn(painter, QRectF(2, 4, 16, 13));
    painter.restore();
    painter.drawEllipse(QPointF(18, 18), 4.4, 4.4);
    painter.drawLine(QPointF(18, 15.6), QPointF(18, 20.4));
    painter.drawLine(QPointF(15.6, 18), QPointF(20.4, 18));
}

void photoOnRectangle(QPainter& painter)
{
    // The card behind shows along the top and the right.
    painter.drawPolyline(QPolygonF{QPointF(6, 5.5), QPointF(6, 3.5), QPointF(21.5, 3.5), QPointF(21.5, 15),
                                   QPointF(19.5, 15)});
    photoIn(painter, QRectF(2.5, 7.5, 15, 12.5));
}

void squareDashed(QPainter& painter)
{
    QPen pen = painter.pen();
    pen.setCapStyle(Qt::FlatCap);
    // Sixteen dashes round the square: its perimeter 4·17 in units of the pen width.
    const qreal segment = 4 * 17 / 16.0 / stroke;
    pen.setDashPattern({segment * 0.55, segment * 0.45});
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 3, 3);
}

void line3HorizontalDecreaseCircle(QPainter& painter)
{
    ring(painter);
    painter.drawLine(QPointF(7, 8.8), QPointF(17, 8.8));
    painter.drawLine(QPointF(8.8, 12), QPointF(15.2, 12));
    painter.drawLine(QPointF(10.6, 15.2), QPointF(13.4, 15.2));
}

struct Entry {
    std::string_view name;
    Painting painting;
};

// Sorted by name.
constexpr std::array<Entry, 16> symbols{{
    {"checkmark", checkmark},
    {"checkmark.circle", checkmarkCircle},
    {"checkmark.seal", checkmarkSeal},
    {"circle", circle},
    {"circle.dashed", circleDashed},
    {"clock.arrow.circlepath", clockArrowCirclepath},
    {"exclamationmark.triangle", exclamationmarkTriangle},
    {"eye", eye},
    {"info.circle", infoCircle},
    {"line.3.horizontal.decrease.circle", line3HorizontalDecreaseCircle},
    {"minus.circle", minusCircle},
    {"photo.badge.plus", photoBadgePlus},
    {"photo.on.rectangle", photoOnRectangle},
    {"square.dashed", squareDashed},
    {"stop.circle", stopCircle},
    {"xmark.octagon", xmarkOctagon},
}};

const Entry* entryOf(std::string_view name)
{
    const auto found = std::lower_bound(symbols.begin(), symbols.end(), name,
                                        [](const Entry& entry, std::string_view key) { return entry.name < key; });
    return found != symbols.end() && found->name == name ? &*found : nullptr;
}

} // namespace

bool SymbolIcons::knows(std::string_view name) { return entryOf(name) != nullptr; }

std::vector<std::string_view> SymbolIcons::names()
{
    std::vector<std::string_view> list;
    for (const Entry& entry : symbols) {
        list.push_back(entry.name);
    }
    return list;
}

bool SymbolIcons::paint(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour)
{
    const Entry* entry = entryOf(name);
    if (entry == nullptr || rect.isEmpty()) {
        return entry != nullptr;
    }
    const qreal side = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(rect.center() - QPointF(side / 2, side / 2));
    painter.scale(side / 24.0, side / 24.0);
    painter.setPen(linePen(colour));
    painter.setBrush(Qt::NoBrush);
    entry->painting(painter);
    painter.restore();
    return true;
}

QPixmap SymbolIcons::pixmap(std::string_view name, int side, const QColor& colour, qreal devicePixelRatio)
{
    if (!knows(name) || side <= 0) {
        return {};
    }
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QPixmap picture(pixels, pixels);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paint(painter, name, QRectF(0, 0, side, side), colour);
    return picture;
}

} // namespace veltrane::direct
