// veltrane-bench first-paint: the application's window as it starts for a user,
// with settings of its own. It prints how long after LAUNCHED_AT (the launching
// shell's clock, nanoseconds since the epoch) the window first painted, in
// milliseconds, and quits. Run under an X server with QT_QPA_PLATFORM=xcb
// (bench/first-paint-vs-bare-window.sh, beside a bare Qt window).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>

#include "VeltraneDirect/app/VeltraneApp.h"
#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

class FirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            const char* launched = std::getenv("LAUNCHED_AT");
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            const double milliseconds = launched ? static_cast<double>(now - std::atoll(launched)) / 1e6 : 0.0;
            std::printf("%.1f\n", milliseconds);
            std::fflush(stdout);
            QTimer::singleShot(0, [] { QApplication::quit(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool painted_ = false;
};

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
    FirstPaint firstPaint;
    app.window()->installEventFilter(&firstPaint);
    app.showWindow();
    return QApplication::exec();
}

const BenchCommandRegistration registration{{"first-paint", "", runFirstPaint}};

} // namespace
} // namespace veltrane::bench
