#pragma once
// PNG frame 0 over libpng: grey, grey with alpha, RGB and RGBA at 8 or 16 bits; palettes and
// low bit depths are expanded, a transparency chunk becomes an alpha channel.

#include <cstdint>
#include <functional>
#include <span>

#include "Platform/imageio/PlatformDecoder.h"

namespace veltrane::platform {

class PngDecoder {
public:
    static PlatformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
    static PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
};

} // namespace veltrane::platform
