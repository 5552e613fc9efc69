#pragma once
// GIF, recognised and counted but not decoded: its headers give the logical
// screen's size, whether the first frame is transparent and the number of frames.

#include <cstdint>
#include <span>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::gifSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::gifSource
