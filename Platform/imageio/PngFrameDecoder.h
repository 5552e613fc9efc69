#pragma once
// Frame 0 of a PNG over libpng: grey, grey with alpha, RGB and RGBA at 8 or 16
// bits; palettes and low bit depths are expanded, a transparency chunk becomes
// an alpha channel. Apart from the list of formats (PngSource), so that a
// program that only decodes PNG links libpng and none of the other formats'
// decoders and metadata libraries.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/pixels/PlatformImage.h"

namespace veltrane::platform::pngFrameDecoder {

platformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
// The same frame row by row; the bytes must outlive the rows.
std::unique_ptr<FrameRows> rows(std::span<const std::uint8_t> bytes, std::function<void()> poll);

} // namespace veltrane::platform::pngFrameDecoder
