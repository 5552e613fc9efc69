#pragma once
// JPEG over libjpeg-turbo and a walk of its markers. Its headers: the frame's
// size, depth and colour model, the ICC profile from its chunks, the extended
// XMP parts and whether it carries a gain map. Its frame 0 decoded: grey, RGB
// (from YCbCr or RGB) and CMYK/YCCK.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::jpegSource {

headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// The marker segments up to the first scan, of every picture a multi-picture index lists.
void extract(FileParts& parts);
platformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
// The frame decoded as far as finding its damage takes, keeping no pixel:
// throws as decode does for a stream it refuses.
void check(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
// The same frame row by row; the bytes must outlive the rows.
std::unique_ptr<FrameRows> rows(std::span<const std::uint8_t> bytes, std::function<void()> poll);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::jpegSource
