#pragma once
// The user's choice of appearance, stored under "appearance" by its raw value.

#include <optional>

#include "VeltraneDirect/workspace/PreferenceStore.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane::direct {

enum class AppearanceSetting { system, light, dark };

inline constexpr json::EnumNames<AppearanceSetting, 3> appearanceSettingNames{{{
    {AppearanceSetting::system, "system"},
    {AppearanceSetting::light, "light"},
    {AppearanceSetting::dark, "dark"},
}}};

// The stored setting: system when none is stored, nothing when the stored value
// names no setting (the appearance is then left as it is).
std::optional<AppearanceSetting> storedAppearance(const PreferenceStore& store);

} // namespace veltrane::direct
