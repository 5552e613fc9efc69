#pragma once
// The window manager's request to close a window (its close button, Alt+F4)
// while a window-modal sheet blocks that window. Qt drops such a request
// without a word, so the window never hears that the user wanted it gone; a
// window that must answer (an export is running: stop it and quit?) hears it
// here first. On X11 only: the request is the WM_DELETE_WINDOW message of the
// WM_PROTOCOLS the window takes part in. Elsewhere nothing is heard, and the
// window's own close event serves whenever no sheet blocks it.

#include <cstdint>
#include <functional>

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

namespace veltrane::direct {

class WindowCloseRequests : public QAbstractNativeEventFilter {
public:
    // requested runs on the GUI thread, after the event that told of the request.
    WindowCloseRequests(QWidget* window, std::function<void()> requested);
    ~WindowCloseRequests() override;
    WindowCloseRequests(const WindowCloseRequests&) = delete;
    WindowCloseRequests& operator=(const WindowCloseRequests&) = delete;

    // Whether requests can be heard here (an X11 session).
    [[nodiscard]] bool listening() const noexcept { return deleteWindow_ != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> requested_;
    std::uint32_t protocols_ = 0;
    std::uint32_t deleteWindow_ = 0;
};

} // namespace veltrane::direct
