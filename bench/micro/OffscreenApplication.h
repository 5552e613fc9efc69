#pragma once
// The QApplication a widget benchmark needs; the benchmarks run without a
// display. It lives as long as the benchmark's widgets, and goes before Qt's
// own globals do.

#include <memory>

#include <QApplication>

namespace veltrane::bench {

class OffscreenApplication {
public:
    OffscreenApplication()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

private:
    int argc_ = 1;
    char name_[20] = "veltrane-benchmarks";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

} // namespace veltrane::bench
