#pragma once
#include <string>

namespace veltrane::services {
// The engine and libwebp versions this build links, for reports and the about box.
std::string versionSummary();
} // namespace veltrane::services
