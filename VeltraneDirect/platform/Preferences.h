#pragma once
// The application's preferences in QSettings, the one place they are read and
// written: organisation and application "Veltrane", so the file is
// ~/.config/Veltrane/Veltrane.conf. Every write is synchronised at once, so a
// choice survives however the application ends. Main thread only.

#include <memory>

#include <QSettings>

#include "VeltraneDirect/workspace/PreferenceStore.h"

namespace veltrane::direct {

class Preferences final : public PreferenceStore {
    Q_OBJECT

public:
    // The application's own settings.
    explicit Preferences(QObject* parent = nullptr);
    // Settings kept in one INI file of the caller's choosing (tests, veltrane-bench).
    explicit Preferences(const QString& fileName, QObject* parent = nullptr);
    ~Preferences() override;

    // The handle the application shares, made on first use. It is never destroyed:
    // QSettings must not outlive Qt's own globals, and nothing is left unwritten.
    static std::shared_ptr<Preferences> shared();

    std::optional<QString> string(const QString& key) const override;
    std::optional<qint64> integer(const QString& key) const override;
    std::optional<QByteArray> bytes(const QString& key) const override;
    bool contains(const QString& key) const override;

    void setString(const QString& key, const QString& value) override;
    void setInteger(const QString& key, qint64 value) override;
    void setBytes(const QString& key, const QByteArray& value) override;
    void remove(const QString& key) override;

    // Whether the last synchronisation could read and write the file.
    [[nodiscard]] bool healthy() const;
    QString fileName() const;

private:
    void write(const QString& key, const QVariant& value, bool unchanged);

    std::unique_ptr<QSettings> settings_;
};

} // namespace veltrane::direct
