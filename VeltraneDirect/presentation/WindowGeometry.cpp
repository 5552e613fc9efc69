/*
 * Converts between a window's contents and its framed size, in whole pixels. room and fitted limit
 * the contents; framePosition adds the frame back to place the whole.
 */
#include "VeltraneDirect/presentation/WindowGeometry.h"

#include <algorithm>

namespace veltrane::direct::windowGeometry {

QSize room(const QRect& available, const QMargins& frame)
{
    return {std::max(0, available.width() - frame.left() - frame.right()),
            std::max(0, available.height() - frame.top() - frame.bottom())};
}

QSize fitted(const QSize& wanted, const QSize& room) { return wanted.boundedTo(room); }

QPoint framePosition(const QSize& contents, const QMargins& frame, const QRect& parentFrame, const QRect& available)
{
    const int frameWidth = contents.width() + frame.left() + frame.right();
    const int frameHeight = contents.height() + frame.top() + frame.bottom();
    // A frame wider than its parent gets a negative offset and overhangs both sides equally.
    int left = parentFrame.left() + (parentFrame.width() - frameWidth) / 2;
    int top = parentFrame.top() + (parentFrame.height() - frameHeight) / 2;
    // The far edges first, so that the near ones win for a window too large.
    left = std::max(std::min(left, available.right() + 1 - frameWidth), available.left());
    // QRect's bottom() is top + height - 1, hence the 1: in an area from 0 with height 800, a
    // frame 300 high starts at 500 at most.
    top = std::max(std::min(top, available.bottom() + 1 - frameHeight), available.top());
    return {left, top};
}

} // namespace veltrane::direct::windowGeometry
