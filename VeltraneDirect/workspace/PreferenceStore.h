#pragma once
// The application's stored preferences, behind one interface so that the rules
// that read and write them run headless. The application's store is
// platform/Preferences over QSettings; tests use a store in memory. Every key
// the application stores is listed in preferenceKeys. Main thread only.

#include <optional>

#include <QByteArray>
#include <QLatin1String>
#include <QObject>
#include <QString>

namespace veltrane::direct {

namespace preferenceKeys {
// "system", "light" or "dark".
inline constexpr QLatin1String appearance{"appearance"};
// An integer: 0 or less is automatic, n > 0 at most n images at once.
inline constexpr QLatin1String processingLimit{"processingLimit"};
// "workflow" or a DefaultQuality.
inline constexpr QLatin1String defaultQuality{"defaultQuality"};
// "workflow" or a MetadataPolicy.
inline constexpr QLatin1String defaultMetadata{"defaultMetadata"};
// Bytes: the bookmark of the default export folder.
inline constexpr QLatin1String defaultExportFolderBookmark{"defaultExportFolderBookmark"};
// The standard path of the default export folder when it was remembered.
inline constexpr QLatin1String defaultExportFolderPath{"defaultExportFolderPath"};
// A former key, never written or read: only removed by a reset.
inline constexpr QLatin1String concurrency{"concurrency"};
} // namespace preferenceKeys

// What the reset notification is called; PreferenceStore::didReset stands for it.
inline constexpr QLatin1String preferencesDidResetNotification{"app.veltrane.preferencesDidReset"};

class PreferenceStore : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PreferenceStore() override;

    // Typed reads: a missing key and a value of another type both give nothing.
    // Integers are also read from their decimal text (INI files store them so).
    virtual std::optional<QString> string(const QString& key) const = 0;
    virtual std::optional<qint64> integer(const QString& key) const = 0;
    virtual std::optional<QByteArray> bytes(const QString& key) const = 0;
    virtual bool contains(const QString& key) const = 0;

    // Writes, each kept at once; changed(key) is told when the stored value changed.
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setInteger(const QString& key, qint64 value) = 0;
    virtual void setBytes(const QString& key, const QByteArray& value) = 0;
    virtual void remove(const QString& key) = 0;

    // Posts the reset notification: tells didReset.
    void announceReset();

signals:
    void changed(const QString& key);
    void didReset();
};

// Removes every preference (appearance, processing limit, default folder,
// default quality and metadata, and the former "concurrency"), then posts the
// reset notification once. Re-applies nothing; recipes and exports stay.
void resetPreferences(PreferenceStore& store);

} // namespace veltrane::direct
