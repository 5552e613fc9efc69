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
#include "Platform/imageio/TiffDirectoryWalker.h"

namespace veltrane::platform::tiffSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// Copies [offset, offset + count) of the file, cut at its end, to the same
// offsets of a copy, and gives what was copied, which may be amended.
using PlacePart = std::function<std::span<std::uint8_t>(std::uint64_t offset, std::uint64_t count)>;
// A value larger than this (a Photoshop layer stack, say) is left out of the
// parts placed, and its entry emptied so that no reader takes it for zeros.
inline constexpr std::uint64_t largestValue = std::uint64_t{16} << 20;
// The parts libtiff and the metadata library read, placed: the directories and
// their values at their offsets, the EXIF thumbnail and the opening of the first
// strip or tile. onEntry sees each entry once its value is placed.
void placeParts(const PlacePart& place, const std::function<void(const TiffDirectoryWalker::Entry&)>& onEntry = {});
// placeParts into the parts read of a file.
void extract(FileParts& parts);
platformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
// The same page row by row; the bytes must outlive the rows.
std::unique_ptr<FrameRows> rows(std::span<const std::uint8_t> bytes, std::function<void()> poll);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::tiffSource
