#pragma once
// HEIC/HEIF primary image over libheif: RGB or RGBA at 8 or 16 bits. The file's own rotation
// and mirror are applied here, once; the description reports them.

#include <cstdint>
#include <functional>
#include <span>

#include "Platform/imageio/PlatformDecoder.h"

namespace veltrane::platform {

class HeifDecoder {
public:
    // Registers libheif's codecs and plugins, once for the process; everything
    // that reads a HEIF file calls it first.
    static void initialiseLibrary();
    static PlatformDecoder::FrameDescription describe(std::span<const std::uint8_t> bytes);
    static PlatformImage decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll);
};

} // namespace veltrane::platform
