/*
 * Makes small images in memory and reads their pixels back. Colours given as numbers become bytes
 * in rgbaImage, and makeImage copies those into a pixel buffer with a matching layout. tinyPhoto
 * only computes colours and takes the same path, while packedRows goes the other way.
 */
#include "tests/support/PlatformImages.h"

#include <algorithm>
#include <memory>

namespace veltrane::testing {

platform::PlatformImage makeImage(const ImageDescription& imageDescription)
{
    platform::PlatformImage::Layout layout;
    layout.width = imageDescription.width;
    layout.height = imageDescription.height;
    layout.bitsPerComponent = imageDescription.bitsPerComponent;
    layout.bitsPerPixel = imageDescription.bitsPerPixel;
    // The row length follows from the bytes, not the width: 24 bytes over 2 rows give 12. The
    // height must not be 0, and the bytes must divide evenly into rows.
    layout.bytesPerRow = static_cast<std::int64_t>(imageDescription.bytes.size()) / imageDescription.height;
    layout.bitmapInfo = {imageDescription.alpha, imageDescription.order, imageDescription.floatComponents};
    auto buffer = std::make_shared<platform::PixelBuffer>(imageDescription.bytes.size());
    std::copy(imageDescription.bytes.begin(), imageDescription.bytes.end(), buffer->data());
    return platform::PlatformImage(layout, imageDescription.space, std::move(buffer));
}

platform::PlatformImage rgbaImage(std::int64_t width, std::int64_t height, const std::vector<std::uint32_t>& colours,
                                  platform::ColourSpace::Ptr space)
{
    ImageDescription imageDescription;
    imageDescription.width = width;
    imageDescription.height = height;
    imageDescription.space = std::move(space);
    for (std::uint32_t colour : colours)
        for (int shift : {24, 16, 8, 0})
            imageDescription.bytes.push_back(static_cast<std::uint8_t>(colour >> shift));
    return makeImage(imageDescription);
}

std::vector<std::uint8_t> packedRows(const platform::PlatformImage& image)
{
    std::vector<std::uint8_t> pixels;
    const auto rowBytes = static_cast<std::size_t>(image.width() * image.bitsPerPixel() / 8);
    // Each row is found through row(y) and only its pixel bytes are copied, which drops any
    // padding.
    for (std::int64_t y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.row(y), image.row(y) + rowBytes);
    return pixels;
}

platform::PlatformImage tinyPhoto(std::int64_t width, std::int64_t height, bool inverted)
{
    std::vector<std::uint32_t> colours;
    const std::int64_t length = std::max(width, height);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // Using the larger coordinate makes the ramp run along the image whether it is wide or
            // tall.
            const std::int64_t along = std::max(x, y);
            // The band is the middle third: for a length of 9 it covers positions 3, 4 and 5. A
            // single pixel has no band.
            const bool band = length > 1 && along * 3 / length == 1;
            std::uint32_t r = band ? 70 : 190 - static_cast<std::uint32_t>(40 * along / length);
            std::uint32_t g = band ? 130 : 120 + static_cast<std::uint32_t>(30 * (x + y) / (width + height));
            std::uint32_t b = band ? 175 : 80;
            if (inverted)
                r = 255 - r, g = 255 - g, b = 255 - b;
            colours.push_back(r << 24 | g << 16 | b << 8 | 0xFF);
        }
    return rgbaImage(width, height, colours);
}

} // namespace veltrane::testing
