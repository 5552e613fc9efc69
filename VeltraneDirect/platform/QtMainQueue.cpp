#include "VeltraneDirect/platform/QtMainQueue.h"

#include <chrono>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace veltrane::direct {

void QtMainQueue::post(Work work)
{
    // Events queued for one receiver are delivered in the order they were posted,
    // whichever thread posted them: that is the queue's order.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    QMetaObject::invokeMethod(application, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void QtMainQueue::postAfterWaitingEvents(Work work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    // A timer rather than a posted event: once timers have run, Qt lets them
    // wait while posted events keep coming, so work that posts itself again
    // would hold back every timer of the window until it ends. (A single shot
    // of no delay is a posted event too.)
    QTimer::singleShot(std::chrono::milliseconds(1), Qt::PreciseTimer, application,
                       [work = std::move(work)] { work(); });
}

} // namespace veltrane::direct
