#pragma once
// How hard pressed the system's memory is. The order of the cases is the order of
// severity: the budget keeps the highest level it has seen.

#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

enum class MemoryPressureLevel { normal, warning, critical };

inline constexpr json::EnumNames<MemoryPressureLevel, 3> memoryPressureLevelNames{{{
    {MemoryPressureLevel::normal, "normal"},
    {MemoryPressureLevel::warning, "warning"},
    {MemoryPressureLevel::critical, "critical"},
}}};

inline std::string_view rawValue(MemoryPressureLevel level) { return memoryPressureLevelNames.name(level); }

namespace memoryPressureLevel {

Json toJson(MemoryPressureLevel level);
// Any string but the three names fails.
MemoryPressureLevel fromJson(const Json& value);

} // namespace memoryPressureLevel
} // namespace veltrane
