#pragma once
// One window for every launch. The first launch listens on a per-user local
// socket; a later one sends it the absolute paths it was given and exits.
//
// The socket is reachable by its owner only; a connection from another uid
// (SO_PEERCRED) is refused unread, a message over 1 MiB is dropped whole, and
// a socket left by a process that has gone is removed only after connecting to
// it has failed, so a live first launch is never displaced.
//
// Plain AF_UNIX sockets watched by QSocketNotifier rather than QLocalServer:
// Qt Network and what it loads (Kerberos, GSSAPI, libproxy) would cost every
// launch its start-up time for one socket.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace veltrane::direct {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t maximumMessageBytes = 1024 * 1024;

    // Who may connect to the listening socket's file.
    enum class Access { ownerOnly, everyone };

    // $XDG_RUNTIME_DIR/veltrane.socket (Qt's private fallback when unset).
    static QString defaultSocketPath();

    // The paths as one message: a header, then each path's bytes followed by a zero byte.
    static QByteArray encode(const std::vector<std::filesystem::path>& paths);
    // Nothing for a message without the header or whose last path is unterminated.
    static std::optional<std::vector<std::filesystem::path>> decode(const QByteArray& message);

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands the paths to the running first launch; true when it took them.
    // False when none runs; the caller then becomes the first launch.
    [[nodiscard]] bool forward(const std::vector<std::filesystem::path>& paths) const;

    // Starts listening; false when another launch answered meanwhile. Only the
    // owner may connect unless a test widens the socket's access.
    [[nodiscard]] bool listen(Access access = Access::ownerOnly);

    const QString& socketPath() const noexcept { return socketPath_; }

signals:
    // A later launch's paths, in its order; empty when it was given none.
    void opened(const std::vector<std::filesystem::path>& paths);
    // A connection was refused (another uid, or an oversized or broken message).
    void refused(const QString& why);

private:
    class Connection;

    void accept();
    void received(const QByteArray& message);

    QString socketPath_;
    int listening_ = -1;
    QSocketNotifier* incoming_ = nullptr;
};

} // namespace veltrane::direct
