#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Widgets need one QApplication for the whole run. Test discovery starts this
// binary without the test environment, so the offscreen platform is the default.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A runtime folder of the run's own (made 0700): no window of another run
    // or of the user, nor its single-instance socket, is in reach of the
    // windows these tests start.
    const QTemporaryDir runtime;
    if (runtime.isValid()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationName(QStringLiteral("VeltraneTests"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
