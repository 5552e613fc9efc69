/*
 * Sends the items as file URIs in one session bus call and returns without waiting. The reply
 * comes through a watcher, and an error there, like a missing bus at the start, leads to the
 * fallback folder.
 */
#include "VeltraneDirect/platform/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace veltrane::direct {

namespace {

QString textOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

class DesktopFileManager final : public FileManagerReveal {
public:
    void showItems(const std::vector<std::filesystem::path>& items) override
    {
        if (items.empty())
            return;
        QStringList uris;
        for (const std::filesystem::path& item : items)
            uris.push_back(QUrl::fromLocalFile(textOf(item)).toString(QUrl::FullyEncoded));
        // front() relies on the empty check above. The handler below captures this URL by value,
        // because items may be gone when the reply arrives.
        const QUrl fallback = QUrl::fromLocalFile(textOf(items.front().parent_path()));
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QDesktopServices::openUrl(fallback);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString(); // no startup notification id
        // Asynchronous: starting a file manager through bus activation can take
        // seconds, and the window must not wait for it.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [fallback](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<> reply = *finished;
            if (reply.isError())
                QDesktopServices::openUrl(fallback);
        });
    }
};

} // namespace

std::shared_ptr<FileManagerReveal> FileManagerReveal::system() { return std::make_shared<DesktopFileManager>(); }

} // namespace veltrane::direct
