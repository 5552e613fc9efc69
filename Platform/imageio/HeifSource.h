#pragma once
// HEIC/HEIF over libheif. Its type, told from the brands of the leading ftyp
// box. Its headers: the primary image's size, depth, alpha and colour profile,
// its Exif and XMP items, a gain map among its auxiliary images, and the number
// of top-level images. Its primary image decoded: RGB or RGBA at 8 or 16 bits;
// the file's own rotation and mirror are applied here, once, and the description
// reports them.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::heifSource {

// "public.heic", "public.avif" or "public.heif" for a stream that begins with
// these bytes, or none when they are not a HEIF container's.
std::optional<std::string> typeIdentifierOf(std::span<const std::uint8_t> leadingBytes);
headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// Every box but the media data at its offset, and the items that are not coded image data.
void extract(FileParts& parts);
platformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::heifSource
