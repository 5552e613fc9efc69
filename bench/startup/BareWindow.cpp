// The yardstick of the window's start-up: a bare Qt 6 main window with a menu
// and a toolbar, nothing else. It prints how long after LAUNCHED_AT (the
// launching shell's clock, nanoseconds since the epoch) its window first
// painted, in milliseconds, and quits. bench/first-paint-vs-bare-window.sh
// runs it beside veltrane-bench first-paint.

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolBar>

#include "bench/startup/FirstPaintProbe.h"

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
    veltrane::bench::FirstPaintProbe firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return application.exec();
}
