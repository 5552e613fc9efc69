#pragma once
// The desktop's appearance preferences from the freedesktop portal's settings
// of "org.freedesktop.appearance": "color-scheme" (0 no preference, 1 dark,
// 2 light) and "contrast" (1 higher). Each is read once without waiting for the
// answer, then followed through the portal's SettingChanged signal. Without a
// bus or a portal the desktop states no preference and normal contrast.

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>

#include "VeltraneDirect/platform/Appearance.h"

namespace veltrane::direct {

class PortalColourScheme final : public SystemColourScheme {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";
    static constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* colourSchemeKey = "color-scheme";
    static constexpr const char* contrastKey = "contrast";

    explicit PortalColourScheme(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalColourScheme() override;

    std::optional<ColourScheme> preferred() const override { return preferred_; }
    bool increasedContrast() const override { return increasedContrast_; }

private slots:
    // SettingChanged(namespace, key, value); the whole message, so no argument type needs registering.
    void settingChanged(const QDBusMessage& message);

private:
    void read(const char* key);
    void adopt(const QString& key, const QVariant& value);

    QDBusConnection connection_;
    std::optional<ColourScheme> preferred_;
    bool increasedContrast_ = false;
    // Keys whose change was signalled: a first answer arriving later is older.
    QStringList changed_;
};

} // namespace veltrane::direct
