#pragma once
// Prints how long after LAUNCHED_AT (the launching shell's clock, nanoseconds
// since the epoch) the watched window first painted, in milliseconds, and
// quits once that paint has run. The window's start-up and the bare yardstick
// window both report through it, so both are timed the same way. With
// FIRST_PAINT_CPU set it also writes, on standard error, the main thread's
// processor time from the process's start to that paint (loading the
// libraries included), which a loaded machine inflates less than the wall time.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

namespace veltrane::bench {

class FirstPaintProbe final : public QObject {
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
            if (std::getenv("FIRST_PAINT_CPU")) {
                timespec used{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
                std::fprintf(stderr, "main thread cpu %.1f ms\n",
                             static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6);
            }
            QTimer::singleShot(0, [] { QApplication::quit(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool painted_ = false;
};

} // namespace veltrane::bench
