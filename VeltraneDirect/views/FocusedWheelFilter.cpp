#include "VeltraneDirect/views/FocusedWheelFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace veltrane::direct {

FocusedWheelFilter::FocusedWheelFilter(QObject* parent) : QObject(parent) { }

void FocusedWheelFilter::apply(QWidget& control)
{
    // One filter for every control, going with the application.
    static QPointer<FocusedWheelFilter> shared;
    if (!shared)
        shared = new FocusedWheelFilter(QCoreApplication::instance());
    control.setFocusPolicy(Qt::StrongFocus);
    control.installEventFilter(shared);
}

bool FocusedWheelFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    const auto* control = qobject_cast<QWidget*>(watched);
    if (control == nullptr || control->hasFocus())
        return false;
    // Handled here but not accepted: the application offers the wheel to the
    // control's parents in turn, up to the scroll area, which scrolls.
    event->ignore();
    return true;
}

} // namespace veltrane::direct
