/*
 * Keeps the desktop's colour scheme and contrast in step with the settings portal over D-Bus. Two
 * asynchronous reads and a change signal all end in adopt(), which stores the value and tells
 * listeners when it differs. Since an answer and a signal can cross, a key that has been signalled
 * no longer takes its first answer.
 */
#include "VeltraneDirect/platform/PortalColourScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace veltrane::direct {

namespace {

// Read answers the value's variant inside a variant; the signal one level less.
QVariant unwrapped(QVariant value)
{
    // A loop strips however many layers there are, so both sources share one path; a value that
    // was never wrapped passes straight through.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

std::optional<uint> numberIn(const QVariant& value)
{
    bool isNumber = false;
    const uint number = unwrapped(value).toUInt(&isNumber);
    return isNumber ? std::optional<uint>(number) : std::nullopt;
}

} // namespace

PortalColourScheme::PortalColourScheme(QDBusConnection connection, QObject* parent)
    : SystemColourScheme(parent), connection_(std::move(connection))
{
    if (!connection_.isConnected())
        return;
    // Subscribing comes before the reads, so a change made while they are under way is still
    // heard.
    connection_.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                        QStringLiteral("SettingChanged"), this,
                        SLOT(settingChanged(QDBusMessage)));
    read(colourSchemeKey);
    read(contrastKey);
}

PortalColourScheme::~PortalColourScheme()
{
    if (connection_.isConnected())
        connection_.disconnect(QString::fromLatin1(service), QString::fromLatin1(path),
                               QString::fromLatin1(interface), QStringLiteral("SettingChanged"), this,
                               SLOT(settingChanged(QDBusMessage)));
}

void PortalColourScheme::read(const char* key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("Read"));
    call << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(key);
    // As a child of this object the watcher goes with it, so an answer that comes after
    // destruction never reaches the lambda.
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name = QString::fromLatin1(key)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                // No portal, or one without the setting, states nothing.
                if (!reply.isError() && !changed_.contains(name))
                    adopt(name, reply.argumentAt<0>().variant());
            });
}

void PortalColourScheme::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3 || arguments.at(0).toString() != QLatin1String(appearanceNamespace))
        return;
    const QString key = arguments.at(1).toString();
    if (key != QLatin1String(colourSchemeKey) && key != QLatin1String(contrastKey))
        return;
    // Recorded even when the value turns out the same, because the signal is still newer than a
    // pending first answer.
    changed_.append(key);
    adopt(key, arguments.at(2));
}

// The field is set before the signal goes out, so a slot that asks preferred() sees the new value.
// A first answer of 0 is silent, as preferred_ starts empty.
void PortalColourScheme::adopt(const QString& key, const QVariant& value)
{
    const std::optional<uint> number = numberIn(value);
    if (key == QLatin1String(contrastKey)) {
        // An empty optional equals no number, so a value that can't be read counts as normal
        // contrast.
        const bool increased = number == 1U;
        if (increased == increasedContrast_)
            return;
        increasedContrast_ = increased;
    } else {
        // Stays empty for 0, unknown numbers and unreadable values, so going from 1 to 0 withdraws
        // the dark preference.
        std::optional<ColourScheme> preferred;
        if (number == 1U)
            preferred = ColourScheme::dark;
        else if (number == 2U)
            preferred = ColourScheme::light;
        if (preferred == preferred_)
            return;
        preferred_ = preferred;
    }
    emit preferenceChanged();
}

} // namespace veltrane::direct
