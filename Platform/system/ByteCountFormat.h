#pragma once
// Byte counts as people read them, written without the locale: memory in powers
// of 1,024 ("152.6 MB", "6.12 GB").

#include <cstdint>
#include <string>

namespace veltrane::platform::byteCountFormat {

// Below 1,024: "N bytes" ("1 byte"). Above, the largest unit that keeps the
// number at least 1: KB whole, MB with one decimal, GB and beyond with two,
// rounded half away from zero, trailing zeros dropped. Negative counts keep their sign.
std::string memory(std::int64_t bytes);

} // namespace veltrane::platform::byteCountFormat
