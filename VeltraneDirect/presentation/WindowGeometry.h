#pragma once
// Where a window goes on its screen: the room a screen's available area leaves
// for a window's contents once its frame is drawn, a wanted size cut to that
// room, and a place for a sheet centred over its parent and moved inside the
// available area. Geometry only; the views ask the screens.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace veltrane::direct::windowGeometry {

// What a window manager's frame is taken to add while the window has none yet:
// a title bar above and a border on the other sides.
inline constexpr QMargins assumedFrame{8, 40, 8, 8};

// The largest contents that fit the available area inside the frame.
QSize room(const QRect& available, const QMargins& frame);

// The wanted size, each side cut to the room.
QSize fitted(const QSize& wanted, const QSize& room);

// The top-left corner of the frame around contents of the size, centred over the
// parent's frame and then moved inside the available area; a window larger than
// the area keeps its title bar on the screen.
QPoint framePosition(const QSize& contents, const QMargins& frame, const QRect& parentFrame, const QRect& available);

} // namespace veltrane::direct::windowGeometry
