#pragma once
// TIFF over libtiff. Its headers: the first page's size, samples, colour model,
// profile and orientation, and the number of pages. Its first page decoded:
// grey, RGB, palette and CMYK samples at 1 to 16 bits or 32-bit float, chunky or
// planar, strips or tiles.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::tiffSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// The directories and their values at their offsets, and the opening of the first strip or tile.
void extract(FileParts& parts);
platformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
// The same page row by row; the bytes must outlive the rows.
std::unique_ptr<FrameRows> rows(std::span<const std::uint8_t> bytes, std::function<void()> poll);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::tiffSource
