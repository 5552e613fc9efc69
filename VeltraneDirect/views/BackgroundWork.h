#pragma once
// Work a view must not do on the GUI thread (reading files, looking at folders):
// run on Qt's thread pool, its result handed back to the GUI thread and applied
// only if the receiving widget still exists then.

#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace veltrane::direct {

template <typename Result>
void runInBackground(QObject* receiver, std::function<Result()> work, std::function<void(Result)> apply)
{
    QThreadPool::globalInstance()->start(
        [guard = QPointer<QObject>(receiver), work = std::move(work), apply = std::move(apply)]() mutable {
            Result result = work();
            QCoreApplication* application = QCoreApplication::instance();
            if (application == nullptr) {
                return;
            }
            QMetaObject::invokeMethod(
                application,
                [guard = std::move(guard), result = std::move(result), apply = std::move(apply)]() mutable {
                    if (guard) {
                        apply(std::move(result));
                    }
                },
                Qt::QueuedConnection);
        });
}

} // namespace veltrane::direct
