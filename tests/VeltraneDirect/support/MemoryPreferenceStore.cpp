/*
 * Answers typed reads from one map of variants, where a value of the wrong type reads as absent.
 * The typed setters share store(), which logs the write even if the value is unchanged but emits
 * changed() only for a difference.
 */
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"

namespace veltrane::direct::testing {

std::optional<QString> MemoryPreferenceStore::string(const QString& key) const
{
    const QVariant value = values_.value(key);
    // A missing key yields an invalid variant, which fails this test too.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> MemoryPreferenceStore::integer(const QString& key) const
{
    const QVariant value = values_.value(key);
    // Stays false for other types and for text that is not wholly a number: "12" reads as 12,
    // "12x" as nothing.
    bool isInteger = false;
    qint64 number = 0;
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        number = value.toLongLong(&isInteger);
    else if (value.typeId() == QMetaType::QString)
        number = value.toString().toLongLong(&isInteger);
    return isInteger ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<QByteArray> MemoryPreferenceStore::bytes(const QString& key) const
{
    const QVariant value = values_.value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void MemoryPreferenceStore::remove(const QString& key)
{
    writes.append("remove " + key);
    if (values_.remove(key) > 0)
        emit changed(key);
}

void MemoryPreferenceStore::store(const QString& key, const QVariant& value)
{
    writes.append("set " + key);
    if (values_.value(key) == value && values_.contains(key))
        return;
    values_[key] = value;
    emit changed(key);
}

} // namespace veltrane::direct::testing
