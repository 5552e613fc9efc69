#pragma once
// The one way the window writes a file size: decimal multiples (1 KB = 1,000
// bytes), written without the locale. "1 byte", "999 bytes", whole kilobytes
// below a megabyte ("12 KB"), then one fraction digit with a trailing ".0"
// dropped ("5 MB", "4.2 MB", "1.5 GB").

#include <cstdint>
#include <string>

namespace veltrane::direct {

std::string byteCountText(std::int64_t bytes);

} // namespace veltrane::direct
