#pragma once

#include <string_view>

namespace veltrane::EngineInfo {

inline constexpr std::string_view version = "1.0.0";

} // namespace veltrane::EngineInfo
