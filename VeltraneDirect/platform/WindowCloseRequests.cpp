/*
 * Listens to raw X11 events for a close request aimed at one window and passes it to a callback
 * while another modal window is open. The constructor looks up the two atoms and installs the
 * filter only if both are found; otherwise the object stays inert.
 */
#include "VeltraneDirect/platform/WindowCloseRequests.h"

#include <cstdlib>
#include <memory>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

namespace veltrane::direct {

namespace {

// Waits for the server's reply, which xcb allocates with malloc, hence std::free. Returns 0 on
// failure, which is never a valid atom.
std::uint32_t internedAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : 0;
}

} // namespace

WindowCloseRequests::WindowCloseRequests(QWidget* window, std::function<void()> requested)
    : window_(window), requested_(std::move(requested))
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    protocols_ = internedAtom(connection, "WM_PROTOCOLS");
    // Stays 0 if either lookup fails, so listening() vouches for both atoms.
    deleteWindow_ = protocols_ != 0 ? internedAtom(connection, "WM_DELETE_WINDOW") : 0;
    if (listening())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowCloseRequests::~WindowCloseRequests()
{
    // The application object may already be gone at shutdown.
    if (listening() && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !window_)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, so it is masked off before comparing.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // internalWinId() doesn't create a native window, as winId() would.
    if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_ ||
        client->window != static_cast<xcb_window_t>(window_->internalWinId()))
        return false;
    // Unblocked, the window's close event carries the request itself.
    const QWindow* modal = QGuiApplication::modalWindow();
    if (!modal || modal == window_->windowHandle())
        return false;
    // Not from inside the event's delivery: the answer may open a dialog.
    QTimer::singleShot(0, window_.data(), [requested = requested_] { requested(); });
    // Consumes the event, so Qt doesn't process it as well.
    return true;
}

} // namespace veltrane::direct
