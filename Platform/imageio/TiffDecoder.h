#pragma once
// TIFF first page over libtiff: grey, RGB, palette and CMYK samples at 1 to 16 bits or 32-bit
// float, chunky or planar, strips or tiles.

#include <cstdint>
#include <functional>
#include <span>

#include "Platform/imageio/PlatformDecoder.h"

namespace veltrane::platform {

class TiffDecoder {
public:
    static PlatformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
    static PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
};

} // namespace veltrane::platform
