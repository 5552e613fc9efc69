// Where a window goes on its screen: the room inside the frame, and a sheet's
// frame centred over its parent and kept inside the available area.

#include <gtest/gtest.h>

#include <vector>

#include "VeltraneDirect/presentation/WindowGeometry.h"

using namespace veltrane::direct;

TEST(WindowGeometry, TheWindowFitsTheRoomItsScreenLeavesInsideTheFrame)
{
    const QMargins frame = windowGeometry::assumedFrame;
    const QSize room800 = windowGeometry::room(QRect(0, 0, 1280, 800), frame);
    EXPECT_EQ(room800, QSize(1280 - 16, 800 - 48));
    // The window's first size: 1280 × 820 does not fit an 800-high screen.
    EXPECT_EQ(windowGeometry::fitted(QSize(1280, 820), room800), QSize(1264, 752));
    EXPECT_EQ(windowGeometry::fitted(QSize(1280, 820), windowGeometry::room(QRect(0, 0, 1600, 1000), frame)),
              QSize(1280, 820));
    // A panel at the top leaves less.
    EXPECT_EQ(windowGeometry::room(QRect(0, 32, 1280, 768), frame), QSize(1264, 720));
    EXPECT_EQ(windowGeometry::room(QRect(0, 0, 10, 10), frame), QSize(0, 0));
}

TEST(WindowGeometry, ASheetIsCentredOverItsParentAndKeptOnTheScreen)
{
    struct Case {
        const char* what;
        QSize contents;
        QRect parent;
        QRect available;
        QPoint frame;
    };
    const QMargins frame(4, 20, 4, 4);
    const std::vector<Case> cases{
        {"centred over the parent", {400, 200}, {100, 100, 1000, 600}, {0, 0, 1600, 1000}, {396, 288}},
        {"the parent off the right edge", {400, 200}, {1400, 100, 1000, 600}, {0, 0, 1600, 1000}, {1192, 288}},
        {"the parent above the top", {400, 200}, {100, -500, 1000, 600}, {0, 0, 1600, 1000}, {396, 0}},
        {"below the bottom", {720, 644}, {0, 0, 1280, 1200}, {0, 0, 1280, 800}, {276, 132}},
        {"below a panel at the top", {720, 700}, {0, 0, 1280, 600}, {0, 40, 1280, 760}, {276, 40}},
        // Taller than the screen: the title bar stays on it.
        {"taller than the area", {400, 900}, {0, 0, 1280, 800}, {0, 0, 1280, 800}, {436, 0}},
    };
    for (const Case& c : cases) {
        const QPoint at = windowGeometry::framePosition(c.contents, frame, c.parent, c.available);
        EXPECT_EQ(at, c.frame) << c.what << ": " << at.x() << "," << at.y();
    }
}
