#pragma once
// Byte counts as people read them, written without the locale: memory in powers
// of 1,024 ("152.6 MB", "6.12 GB"), files in powers of 1,000 ("5 MB", "4.2 MB").

#include <cstdint>
#include <string>

namespace veltrane::platform::byteCountFormat {

// Below 1,024: "N bytes" ("1 byte"). Above, the largest unit that keeps the
// number at least 1: KB whole, MB with one decimal, GB and beyond with two,
// rounded half away from zero, trailing zeros dropped. Negative counts keep their sign.
std::string memory(std::int64_t bytes);

// Decimal multiples (1 KB = 1,000 bytes): "1 byte", "999 bytes", whole kilobytes
// below a megabyte ("12 KB"), then one fraction digit with a trailing ".0"
// dropped ("5 MB", "4.2 MB", "1.5 GB").
std::string file(std::int64_t bytes);

} // namespace veltrane::platform::byteCountFormat
