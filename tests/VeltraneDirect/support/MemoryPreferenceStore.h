#pragma once
// Preferences kept in memory, for the rules that read and write them: reads
// are typed like the application's store (integers also from their decimal
// text), and storeRaw puts any value under a key, as a hand-edited file might.

#include <QMap>
#include <QStringList>
#include <QVariant>

#include "VeltraneDirect/workspace/PreferenceStore.h"

namespace veltrane::direct::testing {

class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<QString> string(const QString& key) const override;
    std::optional<qint64> integer(const QString& key) const override;
    std::optional<QByteArray> bytes(const QString& key) const override;
    bool contains(const QString& key) const override { return values_.contains(key); }

    void setString(const QString& key, const QString& value) override { store(key, value); }
    void setInteger(const QString& key, qint64 value) override { store(key, value); }
    void setBytes(const QString& key, const QByteArray& value) override { store(key, value); }
    void remove(const QString& key) override;

    void storeRaw(const QString& key, const QVariant& value) { values_[key] = value; }
    QStringList keys() const { return values_.keys(); }
    // Every write and removal in order, as "set KEY" or "remove KEY".
    QStringList writes;

private:
    void store(const QString& key, const QVariant& value);

    QMap<QString, QVariant> values_;
};

} // namespace veltrane::direct::testing
