#include "VeltraneDirect/platform/QtScheduler.h"

#include <algorithm>
#include <cstdint>

#include <QPointer>
#include <QTimer>

namespace veltrane::direct {

Scheduler::Handle QtScheduler::after(std::chrono::nanoseconds delay, Work work)
{
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds::zero()));
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The timer deletes itself after firing or when cancelled; deleteLater keeps it
    // (and the work it holds) alive while the work runs, even if the work cancels
    // its own handle.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(milliseconds.count(), INT32_MAX)));
    return Handle([guard = QPointer<QTimer>(timer)] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

} // namespace veltrane::direct
