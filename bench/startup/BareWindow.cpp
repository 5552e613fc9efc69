// The yardstick of the window's start-up: a bare Qt 6 main window with a menu
// and a toolbar, nothing else. It prints how long after LAUNCHED_AT (the
// launching shell's clock, nanoseconds since the epoch) its window first
// painted, in milliseconds, and quits. bench/first-paint-vs-bare-window.sh
// runs it beside veltrane-bench first-paint.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>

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
            // Once this paint has run.
            QTimer::singleShot(0, [] { QApplication::quit(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    QAction* open = file->addAction(QStringLiteral("Open…"));
    file->addAction(QStringLiteral("Quit"));
    QToolBar* toolbar = window.addToolBar(QStringLiteral("Main"));
    toolbar->addAction(open);
    toolbar->addAction(QStringLiteral("Export"));
    window.resize(1280, 800);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return application.exec();
}
