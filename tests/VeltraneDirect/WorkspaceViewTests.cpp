/*
 * Builds the workspace view without showing it and checks its title, starting size and smallest
 * size.
 */
#include <QApplication>

#include <gtest/gtest.h>

#include "VeltraneDirect/WorkspaceView.h"

TEST(WorkspaceView, TitleAndSizes)
{
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    // Qt needs the application object before any widget, and argc and argv must outlive it.
    QApplication app(argc, argv);
    veltrane::direct::WorkspaceView view;
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Veltrane"));
    EXPECT_EQ(view.size(), QSize(1280, 820));
    EXPECT_EQ(view.minimumSize(), QSize(960, 640));
}
