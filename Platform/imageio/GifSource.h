#pragma once
// GIF, recognised and counted but not decoded: its headers give the logical
// screen's size, whether the first frame is transparent and the number of frames.

#include <cstdint>
#include <span>

#include "Platform/imageio/HeaderSupport.h"

namespace veltrane::platform::gifSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);

} // namespace veltrane::platform::gifSource
