#pragma once
// JPEG frame 0 over libjpeg-turbo: grey, RGB (from YCbCr or RGB) and CMYK/YCCK.

#include <cstdint>
#include <functional>
#include <span>

#include "Platform/imageio/PlatformDecoder.h"

namespace veltrane::platform {

class JpegDecoder {
public:
    static PlatformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
    static PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
};

} // namespace veltrane::platform
