#pragma once
#include <string>
#include <string_view>

namespace veltrane::applicationServicesInfo {

inline constexpr std::string_view version = "1.0.0";

} // namespace veltrane::applicationServicesInfo

namespace veltrane::services {
// The engine and libwebp versions this build links, for reports and the about box.
std::string versionSummary();
} // namespace veltrane::services
