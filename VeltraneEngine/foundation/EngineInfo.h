/*
 * Holds the engine's version as text, fixed at compile time.
 */
#pragma once

#include <string_view>

namespace veltrane::engineInfo {

inline constexpr std::string_view version = "1.0.0";

} // namespace veltrane::engineInfo
