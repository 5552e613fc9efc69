#pragma once
// Small platform images made in code for the tests of readers and encoders.

#include <cstdint>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"

namespace veltrane::testing {

struct ImageDescription {
    std::int64_t width = 1;
    std::int64_t height = 1;
    std::int64_t bitsPerComponent = 8;
    std::int64_t bitsPerPixel = 32;
    platform::AlphaInfo alpha = platform::AlphaInfo::last;
    platform::ByteOrder order = platform::ByteOrder::defaultOrder;
    platform::ColourSpace::Ptr space = platform::ColourSpace::sRGB();
    std::vector<std::uint8_t> bytes; // memory order, rows packed
    bool floatComponents = false;
};

platform::PlatformImage makeImage(const ImageDescription& imageDescription);

// 8-bit RGBA (straight alpha last) from 0xRRGGBBAA colours, row by row.
platform::PlatformImage rgbaImage(std::int64_t width, std::int64_t height, const std::vector<std::uint32_t>& colours,
                                  platform::ColourSpace::Ptr space = platform::ColourSpace::sRGB());

// Photograph-like 8-bit RGBA for images of any size down to one pixel: a warm
// ramp along the image with a cooler band, or their negative.
platform::PlatformImage tinyPhoto(std::int64_t width, std::int64_t height, bool inverted);

// The pixel bytes row by row, without any padding at the ends of rows.
std::vector<std::uint8_t> packedRows(const platform::PlatformImage& image);

} // namespace veltrane::testing
