/*
 * Stores typed preferences in QSettings and announces real changes. Getters return nothing when
 * the stored type doesn't fit, and setters compare through those same getters before they go to
 * write(), which saves, synchronises and then emits.
 */
#include "VeltraneDirect/platform/Preferences.h"

namespace veltrane::direct {

Preferences::Preferences(QObject* parent)
    : PreferenceStore(parent),
      settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltrane"),
                                            QStringLiteral("Veltrane")))
{
}

Preferences::Preferences(const QString& fileName, QObject* parent)
    : PreferenceStore(parent), settings_(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
}

Preferences::~Preferences() = default;

std::shared_ptr<Preferences> Preferences::shared()
{
    // Each call wraps this one object in a new handle whose deleter does nothing, so dropping the
    // last handle leaves it alive.
    static Preferences* const preferences = new Preferences();
    return std::shared_ptr<Preferences>(preferences, [](Preferences*) { });
}

std::optional<QString> Preferences::string(const QString& key) const
{
    const QVariant value = settings_->value(key);
    // A missing key gives an invalid variant and ends here too, as does an unquoted comma list in
    // the file, which QSettings reads as a string list.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> Preferences::integer(const QString& key) const
{
    const QVariant value = settings_->value(key);
    bool isInteger = false;
    qint64 number = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        number = value.toLongLong(&isInteger);
        break;
    case QMetaType::QString:
        // INI files keep every number as its text.
        number = value.toString().toLongLong(&isInteger, 10);
        break;
    default:
        break;
    }
    return isInteger ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<QByteArray> Preferences::bytes(const QString& key) const
{
    const QVariant value = settings_->value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

bool Preferences::contains(const QString& key) const { return settings_->contains(key); }

void Preferences::setString(const QString& key, const QString& value) { write(key, value, string(key) == value); }

// The old value is read before write() replaces it. Text "7" from the file equals 7 and stays
// silent; an absent key equals no value, so its first write is announced.
void Preferences::setInteger(const QString& key, qint64 value) { write(key, value, integer(key) == value); }

void Preferences::setBytes(const QString& key, const QByteArray& value) { write(key, value, bytes(key) == value); }

void Preferences::remove(const QString& key)
{
    // Asked before the removal, since afterwards the answer would be no.
    const bool present = settings_->contains(key);
    settings_->remove(key);
    settings_->sync();
    if (present)
        emit changed(key);
}

bool Preferences::healthy() const { return settings_->status() == QSettings::NoError; }

QString Preferences::fileName() const { return settings_->fileName(); }

void Preferences::write(const QString& key, const QVariant& value, bool unchanged)
{
    settings_->setValue(key, value);
    settings_->sync();
    if (!unchanged)
        emit changed(key);
}

} // namespace veltrane::direct
