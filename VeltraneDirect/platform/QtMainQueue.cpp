#include "VeltraneDirect/platform/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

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

} // namespace veltrane::direct
