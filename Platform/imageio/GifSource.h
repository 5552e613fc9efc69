#pragma once
// GIF, recognised and counted but not decoded: its headers give the logical
// screen's size, whether the first frame is transparent and the number of frames.

#include <cstdint>
#include <span>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::gifSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// The stream condensed to its blocks, without the image data.
void extract(FileParts& parts);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::gifSource
