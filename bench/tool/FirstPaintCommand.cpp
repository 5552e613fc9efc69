// veltrane-bench first-paint: the application's window as it starts for a user,
// with settings of its own. It prints how long after LAUNCHED_AT (the launching
// shell's clock, nanoseconds since the epoch) the window first painted, in
// milliseconds, and quits. Run under an X server with QT_QPA_PLATFORM=xcb
// (bench/first-paint-vs-bare-window.sh, beside a bare Qt window).

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include "VeltraneDirect/app/VeltraneApp.h"
#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "bench/startup/FirstPaintProbe.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {


int runFirstPaint(const std::vector<std::string>& arguments)
{
    if (!arguments.empty()) {
        std::fprintf(stderr, "usage: veltrane-bench first-paint\n");
        return 2;
    }
    std::string name = "veltrane";
    char* argv[] = {name.data(), nullptr};
    int argc = 1;
    const QTemporaryDir settingsFolder;
    direct::AppServices services;
    services.preferences =
        std::make_shared<direct::Preferences>(settingsFolder.filePath(QStringLiteral("Veltrane.conf")));
    direct::VeltraneApp app(argc, argv, std::move(services));
    FirstPaintProbe firstPaint;
    app.window()->installEventFilter(&firstPaint);
    app.showWindow();
    return QApplication::exec();
}

const BenchCommandRegistration registration{{"first-paint", "", runFirstPaint}};

} // namespace
} // namespace veltrane::bench
