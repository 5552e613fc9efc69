/*
 * Keeps a missing key, which means system, apart from a key whose value yields no string or no
 * known name, which gives nothing.
 */
#include "VeltraneDirect/workspace/AppearanceSetting.h"

namespace veltrane::direct {

std::optional<AppearanceSetting> storedAppearance(const PreferenceStore& store)
{
    if (!store.contains(preferenceKeys::appearance))
        return AppearanceSetting::system;
    const std::optional<QString> stored = store.string(preferenceKeys::appearance);
    if (!stored)
        return std::nullopt;
    return appearanceSettingNames.parse(stored->toStdString());
}

} // namespace veltrane::direct
