#pragma once
// Pickers, spin boxes and sliders take the mouse wheel only once they have the
// keyboard's focus, which a click or Tab gives them, never the wheel itself: a
// wheel turned over one that has not is left to the scroll area around it, so
// scrolling a form never changes a setting on the way, as in KDE and GNOME.

#include <QObject>

class QWidget;

namespace veltrane::direct {

class FocusedWheelFilter : public QObject {
    Q_OBJECT
public:
    // The control takes focus by click and Tab only, and its wheel events pass
    // through the one filter the application shares.
    static void apply(QWidget& control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusedWheelFilter(QObject* parent);
};

} // namespace veltrane::direct
