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

void checkmarkShield(QPainter& painter)
{
    // A shield: flat top with rounded shoulders, sides curving to a point below.
    QPainterPath shield;
    shield.moveTo(12, 2.8);
    shield.cubicTo(14.6, 4.4, 17.4, 5.2, 20, 5.3);
    shield.cubicTo(20.2, 12.6, 17.6, 18.2, 12, 21.2);
    shield.cubicTo(6.4, 18.2, 3.8, 12.6, 4, 5.3);
    shield.cubicTo(6.6, 5.2, 9.4, 4.4, 12, 2.8);
    shield.closeSubpath();
    painter.drawPath(shield);
    painter.drawPolyline(QPolygonF{QPointF(8.4, 12), QPointF(11, 14.6), QPointF(15.8, 9.2)});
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
    painter.drawPolyline(
        QPolygonF{QPointF(6, 5.5), QPointF(6, 3.5), QPointF(21.5, 3.5), QPointF(21.5, 15), QPointF(19.5, 15)});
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

// A gear of eight teeth round a hub, the grid's centre its centre.
void gearshape(QPainter& painter)
{
    QPainterPath gear;
    constexpr int teeth = 8;
    for (int tooth = 0; tooth < teeth; ++tooth) {
        // Each tooth: a flat top between two flanks, then the root to the next one.
        const qreal base = 360.0 * tooth / teeth;
        const std::array<std::pair<qreal, qreal>, 4> outline{
            {{base - 13, 7.4}, {base - 8, 10}, {base + 8, 10}, {base + 13, 7.4}}};
        for (std::size_t corner = 0; corner < outline.size(); ++corner) {
            const qreal angle = outline[corner].first * std::numbers::pi / 180.0;
            const QPointF point(12 + outline[corner].second * std::cos(angle),
                                12 + outline[corner].second * std::sin(angle));
            if (tooth == 0 && corner == 0) {
                gear.moveTo(point);
            } else {
                gear.lineTo(point);
            }
        }
    }
    gear.closeSubpath();
    painter.drawPath(gear);
    painter.drawEllipse(QPointF(12, 12), 3.2, 3.2);
}

void cpu(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(6, 6, 12, 12), 1.6, 1.6);
    painter.drawRect(QRectF(9.5, 9.5, 5, 5));
    // Three pins on every side.
    for (const qreal along : {9.0, 12.0, 15.0}) {
        painter.drawLine(QPointF(along, 2.5), QPointF(along, 5));
        painter.drawLine(QPointF(along, 19), QPointF(along, 21.5));
        painter.drawLine(QPointF(2.5, along), QPointF(5, along));
        painter.drawLine(QPointF(19, along), QPointF(21.5, along));
    }
}

void handRaised(QPainter& painter)
{
    // Four fingers of different lengths, then the palm with the thumb to the left.
    painter.drawLine(QPointF(8.5, 12), QPointF(8.5, 6));
    painter.drawLine(QPointF(11.5, 11), QPointF(11.5, 3.5));
    painter.drawLine(QPointF(14.5, 11), QPointF(14.5, 4.5));
    painter.drawLine(QPointF(17.5, 12), QPointF(17.5, 7));
    QPainterPath palm;
    palm.moveTo(17.5, 12);
    palm.lineTo(17.5, 15.5);
    palm.quadTo(17.5, 21.5, 12.5, 21.5);
    palm.lineTo(11.5, 21.5);
    palm.quadTo(8.6, 21.5, 7, 18.8);
    palm.lineTo(4.2, 14);
    palm.quadTo(3.6, 12.6, 4.9, 12.2);
    palm.quadTo(6.1, 11.9, 7, 13.2);
    palm.lineTo(8.5, 15);
    palm.lineTo(8.5, 12);
    painter.drawPath(palm);
}

// An arrowhead as a small filled triangle whose tip is at `tip`, pointing along `degrees`.
void arrowhead(QPainter& painter, QPointF tip, qreal degrees)
{
    const qreal angle = degrees * std::numbers::pi / 180.0;
    const QPointF along(std::cos(angle), std::sin(angle));
    const QPointF across(-along.y(), along.x());
    painter.save();
    painter.setBrush(painter.pen().color());
    painter.drawPolygon(QPolygonF{tip, tip - along * 3.6 + across * 2.4, tip - along * 3.6 - across * 2.4});
    painter.restore();
}

void arrowTriangle2Circlepath(QPainter& painter)
{
    // Two arcs round the centre, each ending in an arrowhead that chases the other.
    const QRectF circle(4, 4, 16, 16);
    painter.drawArc(circle, 160 * 16, -120 * 16); // over the top, from the left to the upper right
    painter.drawArc(circle, -20 * 16, -120 * 16); // under the bottom, from the right to the lower left
    const auto onCircle = [](qreal degrees) {
        const qreal angle = degrees * std::numbers::pi / 180.0;
        return QPointF(12 + 8 * std::cos(angle), 12 - 8 * std::sin(angle));
    };
    // Tangents in screen coordinates (y down): clockwise travel on screen.
    arrowhead(painter, onCircle(36), 36 + 90);
    arrowhead(painter, onCircle(216), 216 + 90);
}

void folder(QPainter& painter)
{
    QPainterPath outline;
    outline.moveTo(2.5, 18.5);
    outline.lineTo(2.5, 5.5);
    outline.lineTo(8.8, 5.5);
    outline.lineTo(10.8, 7.8);
    outline.lineTo(21.5, 7.8);
    outline.lineTo(21.5, 18.5);
    outline.closeSubpath();
    painter.drawPath(outline);
    painter.drawLine(QPointF(2.5, 10.5), QPointF(21.5, 10.5));
}

void externaldrive(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(2.5, 7, 19, 10), 2.2, 2.2);
    painter.drawLine(QPointF(2.5, 13), QPointF(21.5, 13));
    filledDot(painter, QPointF(17.8, 15.2), 0.9);
}

void questionmark(QPainter& painter)
{
    QPainterPath hook;
    hook.moveTo(8, 8.5);
    hook.cubicTo(8, 3.5, 16.5, 3.5, 16.5, 8.3);
    hook.cubicTo(16.5, 11.5, 12, 11.5, 12, 15.2);
    painter.drawPath(hook);
    filledDot(painter, QPointF(12, 19.5), 1.4);
}

void xmarkCircle(QPainter& painter)
{
    ring(painter);
    painter.drawLine(QPointF(8.6, 8.6), QPointF(15.4, 15.4));
    painter.drawLine(QPointF(15.4, 8.6), QPointF(8.6, 15.4));
}

// A symbol with a badge at its lower right: the base is kept clear of a ring
// round the badge, and the badge is drawn at 45 % with strokes of the same weight.
void withBadge(QPainter& painter, Painting base, Painting badge)
{
    const QPointF centre(18, 18);
    constexpr qreal clearance = 6.6;
    constexpr qreal badgeScale = 0.45;
    QPainterPath outside;
    outside.addRect(QRectF(-1, -1, 26, 26));
    QPainterPath around;
    around.addEllipse(centre, clearance, clearance);
    painter.save();
    painter.setClipPath(outside.subtracted(around), Qt::IntersectClip);
    base(painter);
    painter.restore();

    painter.save();
    painter.translate(centre);
    painter.scale(badgeScale, badgeScale);
    painter.translate(-12, -12);
    QPen pen = painter.pen();
    pen.setWidthF(pen.widthF() / badgeScale * 0.85);
    painter.setPen(pen);
    badge(painter);
    painter.restore();
}

void folderBadgeGearshape(QPainter& painter) { withBadge(painter, folder, gearshape); }
void folderBadgeQuestionmark(QPainter& painter) { withBadge(painter, folder, questionmark); }
void externaldriveBadgeXmark(QPainter& painter) { withBadge(painter, externaldrive, xmarkCircle); }

// The sidebar's workflows and sources, and the window's toolbar.

void photo(QPainter& painter) { photoIn(painter, QRectF(2.5, 4.5, 19, 15)); }

void wandAndStars(QPainter& painter)
{
    // The wand with its band, and three sparkles of a cross each: one path, so
    // crossing strokes blend once.
    QPainterPath sparkles;
    sparkles.moveTo(3.5, 20.5);
    sparkles.lineTo(14.5, 9.5);
    sparkles.moveTo(12.5, 11.5);
    sparkles.lineTo(14.5, 13.5);
    const auto sparkle = [&sparkles](QPointF centre, qreal reach) {
        sparkles.moveTo(centre - QPointF(0, reach));
        sparkles.lineTo(centre + QPointF(0, reach));
        sparkles.moveTo(centre - QPointF(reach, 0));
        sparkles.lineTo(centre + QPointF(reach, 0));
    };
    sparkle(QPointF(18, 6), 3);
    sparkle(QPointF(9, 4.5), 1.8);
    sparkle(QPointF(19.5, 15), 1.8);
    painter.drawPath(sparkles);
}

void rectangle3Group(QPainter& painter)
{
    // One wide card on top, two small ones beneath.
    painter.drawRoundedRect(QRectF(3, 3.5, 18, 8), 2, 2);
    painter.drawRoundedRect(QRectF(3, 14, 7.8, 6.5), 2, 2);
    painter.drawRoundedRect(QRectF(13.2, 14, 7.8, 6.5), 2, 2);
}

void bag(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(3.5, 8, 17, 13), 2.5, 2.5);
    QPainterPath handle;
    handle.moveTo(8.5, 8);
    handle.lineTo(8.5, 6.5);
    handle.arcTo(QRectF(8.5, 3, 7, 7), 180, -180);
    handle.lineTo(15.5, 8);
    painter.drawPath(handle);
}

void globe(QPainter& painter)
{
    ring(painter);
    painter.drawEllipse(QPointF(12, 12), 4.2, 9.5);
    painter.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
    painter.drawLine(QPointF(4.2, 7), QPointF(19.8, 7));
    painter.drawLine(QPointF(4.2, 17), QPointF(19.8, 17));
}

void tag(QPainter& painter)
{
    // A label with its point at the upper left and a hole near the point.
    painter.drawPolygon(QPolygonF{QPointF(3, 3), QPointF(11.5, 3), QPointF(21, 12.5), QPointF(12.5, 21),
                                  QPointF(3, 11.5)});
    painter.drawEllipse(QPointF(7.6, 7.6), 1.5, 1.5);
}

void hourglass(QPainter& painter)
{
    painter.drawLine(QPointF(5, 3), QPointF(19, 3));
    painter.drawLine(QPointF(5, 21), QPointF(19, 21));
    painter.drawPolyline(QPolygonF{QPointF(6.5, 3), QPointF(6.5, 6), QPointF(12, 12), QPointF(6.5, 18),
                                   QPointF(6.5, 21)});
    painter.drawPolyline(QPolygonF{QPointF(17.5, 3), QPointF(17.5, 6), QPointF(12, 12), QPointF(17.5, 18),
                                   QPointF(17.5, 21)});
}

void squareAndArrowDown(QPainter& painter)
{
    // An open tray with an arrow coming down into it; one path, so the strokes
    // meeting at the arrow's tip blend once.
    QPainterPath shape;
    shape.moveTo(8, 9.5);
    shape.lineTo(4.5, 9.5);
    shape.lineTo(4.5, 21);
    shape.lineTo(19.5, 21);
    shape.lineTo(19.5, 9.5);
    shape.lineTo(16, 9.5);
    shape.moveTo(12, 2.5);
    shape.lineTo(12, 15);
    shape.moveTo(8.5, 11.5);
    shape.lineTo(12, 15);
    shape.lineTo(15.5, 11.5);
    painter.drawPath(shape);
}

void sidebarRight(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
    painter.drawLine(QPointF(15, 4), QPointF(15, 20));
    painter.drawLine(QPointF(17.2, 8), QPointF(19.2, 8));
    painter.drawLine(QPointF(17.2, 11), QPointF(19.2, 11));
}

struct Entry {
    std::string_view name;
    Painting painting;
};

// Sorted by name.
constexpr std::array<Entry, 33> symbols{{
    {"arrow.triangle.2.circlepath", arrowTriangle2Circlepath},
    {"bag", bag},
    {"checkmark", checkmark},
    {"checkmark.circle", checkmarkCircle},
    {"checkmark.seal", checkmarkSeal},
    {"checkmark.shield", checkmarkShield},
    {"circle", circle},
    {"circle.dashed", circleDashed},
    {"clock.arrow.circlepath", clockArrowCirclepath},
    {"cpu", cpu},
    {"exclamationmark.triangle", exclamationmarkTriangle},
    {"externaldrive.badge.xmark", externaldriveBadgeXmark},
    {"eye", eye},
    {"folder.badge.gearshape", folderBadgeGearshape},
    {"folder.badge.questionmark", folderBadgeQuestionmark},
    {"gearshape", gearshape},
    {"globe", globe},
    {"hand.raised", handRaised},
    {"hourglass", hourglass},
    {"info.circle", infoCircle},
    {"line.3.horizontal.decrease.circle", line3HorizontalDecreaseCircle},
    {"minus.circle", minusCircle},
    {"photo", photo},
    {"photo.badge.plus", photoBadgePlus},
    {"photo.on.rectangle", photoOnRectangle},
    {"rectangle.3.group", rectangle3Group},
    {"sidebar.right", sidebarRight},
    {"square.and.arrow.down", squareAndArrowDown},
    {"square.dashed", squareDashed},
    {"stop.circle", stopCircle},
    {"tag", tag},
    {"wand.and.stars", wandAndStars},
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
