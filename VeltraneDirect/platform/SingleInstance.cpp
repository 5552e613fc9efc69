#include "VeltraneDirect/platform/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

namespace veltrane::direct {

namespace {

// Marks a message as a launch's request, so a bare connection (the probe of a
// launch deciding who is first) opens nothing.
constexpr const char* openHeader = "veltrane-open";
constexpr int connectTimeoutMs = 1000;
constexpr int transferTimeoutMs = 5000;

// Owns one file descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) { }
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) { }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const noexcept { return descriptor_; }
    int release() noexcept { return std::exchange(descriptor_, -1); }
    void reset() noexcept
    {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = -1;
    }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

// None for a path too long for a socket address.
std::optional<sockaddr_un> addressOf(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || static_cast<std::size_t>(native.size()) >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    return address;
}

// Bounds how long a connect or a send may block.
bool limitSending(int socket, int milliseconds)
{
    const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// A connection to whoever listens at the path; none when nobody answers.
Descriptor connectTo(const QString& path)
{
    const auto address = addressOf(path);
    if (!address) {
        return {};
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || !limitSending(socket.get(), connectTimeoutMs) ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return {};
    }
    return socket;
}

bool fromOurUser(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

} // namespace

// One later launch's connection: its bytes until it closes, dropped whole past
// the size cap or when the sender stalls.
class SingleInstance::Connection : public QObject {
public:
    Connection(Descriptor peer, SingleInstance* instance)
        : QObject(instance), instance_(instance), peer_(std::move(peer)), readable_(peer_.get(), QSocketNotifier::Read)
    {
        connect(&readable_, &QSocketNotifier::activated, this, &Connection::read);
        // A sender that stalls is dropped, whatever it has sent, rather than held open.
        QTimer::singleShot(transferTimeoutMs, this, [this] { finish(); });
        read();
    }

private:
    void read()
    {
        char chunk[64 * 1024];
        while (peer_) {
            const ssize_t count = ::read(peer_.get(), chunk, sizeof chunk);
            if (count > 0) {
                received_.append(chunk, count);
                if (static_cast<std::size_t>(received_.size()) > maximumMessageBytes) {
                    received_.clear();
                    finish();
                    emit instance_->refused(QStringLiteral("message too long"));
                }
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            // The sender closed: its message is whole, or as whole as it will get.
            const QByteArray message = std::exchange(received_, {});
            finish();
            // A connection that sent nothing is another launch's probe.
            if (!message.isEmpty()) {
                instance_->received(message);
            }
        }
    }

    void finish()
    {
        readable_.setEnabled(false);
        peer_.reset();
        deleteLater();
    }

    SingleInstance* instance_;
    Descriptor peer_;
    QSocketNotifier readable_;
    QByteArray received_;
};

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

SingleInstance::~SingleInstance()
{
    if (listening_ < 0) {
        return;
    }
    delete incoming_;
    ::close(listening_);
    // The file is ours while we listened: a later launch then starts as the first.
    ::unlink(QFile::encodeName(socketPath_).constData());
}

bool SingleInstance::forward(const std::vector<std::filesystem::path>& paths) const
{
    const Descriptor socket = connectTo(socketPath_);
    if (!socket || !limitSending(socket.get(), transferTimeoutMs)) {
        return false;
    }
    const QByteArray message = encode(paths);
    qsizetype sent = 0;
    while (sent < message.size()) {
        const ssize_t count =
            ::send(socket.get(), message.constData() + sent, static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += count;
    }
    // Closing the connection ends the message; the first launch then opens it.
    return true;
}

bool SingleInstance::listen(Access access)
{
    // Whether a first launch answers at the path is asked first; only a socket
    // that refuses the connection is stale and may be replaced.
    if (connectTo(socketPath_)) {
        return false;
    }
    const auto address = addressOf(socketPath_);
    if (!address) {
        return false;
    }
    struct stat existing {};
    if (::lstat(address->sun_path, &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        ::unlink(address->sun_path);
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return false;
    }
    // The file's access is set before listening, so no connection arrives while it is wider.
    const mode_t mode = access == Access::ownerOnly ? S_IRWXU : (S_IRWXU | S_IRWXG | S_IRWXO);
    if (::chmod(address->sun_path, mode) != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
        ::unlink(address->sun_path);
        return false;
    }
    listening_ = socket.release();
    incoming_ = new QSocketNotifier(listening_, QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (true) {
        Descriptor peer(::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer) {
            return;
        }
        if (!fromOurUser(peer.get())) {
            // Closed unread.
            emit refused(QStringLiteral("another user"));
            continue;
        }
        new Connection(std::move(peer), this);
    }
}

void SingleInstance::received(const QByteArray& message)
{
    if (auto paths = decode(message)) {
        emit opened(*paths);
    } else {
        emit refused(QStringLiteral("incomplete message"));
    }
}

} // namespace veltrane::direct
