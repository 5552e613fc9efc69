/*
 * Checks area scaling on a 3 by 2 RGB image, first at its own size and then reduced to a single
 * pixel. The target format decides the channels of the result, and the samples come back as floats
 * still on the 0 to 255 scale, row after row without padding.
 */
#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/AreaScaler.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane::platform;

namespace {

PixelFormat format(std::int64_t bitsPerPixel, ColourSpace::Ptr space, AlphaInfo alpha)
{
    PixelFormat f;
    f.bitsPerComponent = 8;
    f.bitsPerPixel = bitsPerPixel;
    f.colourSpace = std::move(space);
    f.bitmapInfo.alphaInfo = alpha;
    return f;
}

} // namespace

TEST(AreaScaler, SameSizeGivesEachPixelsSamples)
{
    veltrane::testing::ImageDescription rgb;
    rgb.width = 3;
    rgb.height = 2;
    rgb.bitsPerPixel = 24;
    rgb.alpha = AlphaInfo::none;
    rgb.bytes = {1, 2, 3, 40, 50, 60, 7, 8, 9, 100, 110, 120, 13, 14, 15, 255, 0, 128};
    const PlatformImage image = veltrane::testing::makeImage(rgb);

    // Converted: the canvas's premultiplied RGBA gains an opaque alpha.
    const auto canvas =
        areaScaler::scale(image, format(32, ColourSpace::sRGB(), AlphaInfo::premultipliedLast), 4, 3, 2);
    // 3 × 2 pixels of 4 channels make 24 floats.
    ASSERT_EQ(canvas.size(), 24u);
    for (std::size_t pixel = 0; pixel < 6; ++pixel) {
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(canvas[pixel * 4 + c], rgb.bytes[pixel * 3 + c]) << pixel;
        EXPECT_EQ(canvas[pixel * 4 + 3], 255);
    }
    // As stored.
    const auto same = areaScaler::scale(image, format(24, ColourSpace::sRGB(), AlphaInfo::none), 3, 3, 2);
    EXPECT_EQ(same, std::vector<float>(rgb.bytes.begin(), rgb.bytes.end()));

    // Halving averages the footprints.
    const auto half = areaScaler::scale(image, format(24, ColourSpace::sRGB(), AlphaInfo::none), 3, 1, 1);
    // The one target pixel covers all six source pixels equally, so its red is 416 / 6, about
    // 69.33; the tolerance allows for float rounding.
    EXPECT_NEAR(half[0], (1 + 40 + 7 + 100 + 13 + 255) / 6.0, 1e-4);
}
