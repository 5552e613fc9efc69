#include "VeltraneDirect/platform/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace veltrane::direct {

namespace {

// Marks a message as a launch's request, so a bare connection (the probe of a
// launch deciding who is first) opens nothing.
constexpr const char* openHeader = "veltrane-open";
constexpr int connectTimeoutMs = 1000;
constexpr int transferTimeoutMs = 5000;

bool fromOurUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
        0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

} // namespace

QString SingleInstance::defaultSocketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/veltrane.socket");
}

QByteArray SingleInstance::encode(const std::vector<std::filesystem::path>& paths)
{
    QByteArray message(openHeader);
    message.append('\0');
    for (const auto& path : paths) {
        message.append(path.native().data(), static_cast<qsizetype>(path.native().size()));
        message.append('\0');
    }
    return message;
}

std::optional<std::vector<std::filesystem::path>> SingleInstance::decode(const QByteArray& message)
{
    const QByteArray header = QByteArray(openHeader) + '\0';
    if (!message.startsWith(header) || !message.endsWith('\0')) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> paths;
    qsizetype start = header.size();
    while (start < message.size()) {
        const qsizetype end = message.indexOf('\0', start);
        if (end > start) {
            paths.emplace_back(std::string(message.constData() + start, static_cast<std::size_t>(end - start)));
        }
        start = end + 1;
    }
    return paths;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::forward(const std::vector<std::filesystem::path>& paths) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return false;
    }
    const QByteArray message = encode(paths);
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(transferTimeoutMs)) {
            return false;
        }
    }
    // The first launch closes the connection once it has the whole message.
    socket.disconnectFromServer();
    return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(transferTimeoutMs);
}

bool SingleInstance::listen(QLocalServer::SocketOptions access)
{
    // Listening with access options replaces any socket file at the path, so
    // whether a first launch answers there is asked first; only a socket that
    // refuses the connection is stale and may be replaced.
    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    if (probe.waitForConnected(connectTimeoutMs)) {
        probe.abort();
        return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(access);
    if (!server_->listen(socketPath_)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (auto* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromOurUser(*socket)) {
            socket->abort();
            emit refused(QStringLiteral("another user"));
            continue;
        }
        auto received = std::make_shared<QByteArray>();
        auto dropped = std::make_shared<bool>(false);
        // A sender that stalls is dropped, whatever it has sent, rather than held open.
        QTimer::singleShot(transferTimeoutMs, socket, [socket, dropped] {
            *dropped = true;
            socket->abort();
        });
        const auto read = [this, socket, received, dropped] {
            if (*dropped) {
                return;
            }
            received->append(socket->readAll());
            if (static_cast<std::size_t>(received->size()) > maximumMessageBytes) {
                *dropped = true;
                received->clear();
                socket->abort();
                emit refused(QStringLiteral("message too long"));
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, this, [this, received, dropped, read] {
            read();
            // A connection that sent nothing is another launch's probe.
            if (*dropped || received->isEmpty()) {
                return;
            }
            if (auto paths = decode(*received)) {
                emit opened(*paths);
            } else {
                emit refused(QStringLiteral("incomplete message"));
            }
        });
        read();
    }
}

} // namespace veltrane::direct
