#pragma once
// WebP frame 0 over libwebp: RGB, or RGBA with straight alpha; an animation's first frame is
// composed on its canvas by the demux library.

#include <cstdint>
#include <functional>
#include <span>

#include "Platform/imageio/PlatformDecoder.h"

namespace veltrane::platform {

class WebPDecoder {
public:
    static PlatformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
    static PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
};

} // namespace veltrane::platform
