#pragma once
// PNG over libpng and a walk of its chunks. Its headers: the size, depth,
// colour type, transparency, stated profile and the number of frames of an
// animation. Its frame 0 decoded: grey, grey with alpha, RGB and RGBA at 8 or 16
// bits; palettes and low bit depths are expanded, a transparency chunk becomes
// an alpha channel (PngFrameDecoder).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::pngSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// The stream condensed to its chunks, each run of image data as one empty chunk.
void extract(FileParts& parts);

// The XMP packet (the iTXt chunk "XML:com.adobe.xmp", compressed or not) and the
// EXIF block (eXIf), found by our own walk to IEND for a file whose other chunks
// the metadata library refuses (a tEXt chunk without its zero byte is enough).
// None when a chunk of either kind is there but cannot be read.
std::optional<headerReading::MetadataBlocks> metadataBlocks(std::span<const std::uint8_t> bytes);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::pngSource
