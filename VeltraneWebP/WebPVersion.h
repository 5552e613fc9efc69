#pragma once
#include <string>

namespace veltrane::webp {
// The version of the libwebp actually linked, as "major.minor.patch".
std::string linkedLibraryVersion();
} // namespace veltrane::webp
