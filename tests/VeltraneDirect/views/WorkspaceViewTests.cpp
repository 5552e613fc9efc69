#include <gtest/gtest.h>

#include "VeltraneDirect/views/WorkspaceView.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"

TEST(WorkspaceView, TitleAndSizes)
{
    veltrane::direct::WorkspaceView view;
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Veltrane"));
    EXPECT_EQ(view.size(), QSize(1280, 820));
    EXPECT_EQ(view.minimumSize(), QSize(960, 640));
    veltrane::direct::testing::saveScreen(view, QStringLiteral("workspace/empty"));
}
