#include <QApplication>

#include <gtest/gtest.h>

// Widgets need one QApplication for the whole run. Test discovery starts this
// binary without the test environment, so the offscreen platform is the default.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationName(QStringLiteral("VeltraneTests"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
