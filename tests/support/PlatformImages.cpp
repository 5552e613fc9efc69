#include "tests/support/PlatformImages.h"

#include <algorithm>
#include <memory>

namespace veltrane::testing {

platform::PlatformImage makeImage(const ImageSpec& imageSpec)
{
    platform::PlatformImage::Layout layout;
    layout.width = imageSpec.width;
    layout.height = imageSpec.height;
    layout.bitsPerComponent = imageSpec.bitsPerComponent;
    layout.bitsPerPixel = imageSpec.bitsPerPixel;
    layout.bytesPerRow = static_cast<std::int64_t>(imageSpec.bytes.size()) / imageSpec.height;
    layout.bitmapInfo = {imageSpec.alpha, imageSpec.order, imageSpec.floatComponents};
    auto buffer = std::make_shared<platform::PixelBuffer>(imageSpec.bytes.size());
    std::copy(imageSpec.bytes.begin(), imageSpec.bytes.end(), buffer->data());
    return platform::PlatformImage(layout, imageSpec.space, std::move(buffer));
}

platform::PlatformImage rgbaImage(std::int64_t width, std::int64_t height, const std::vector<std::uint32_t>& colours,
                                  platform::ColourSpace::Ptr space)
{
    ImageSpec imageSpec;
    imageSpec.width = width;
    imageSpec.height = height;
    imageSpec.space = std::move(space);
    for (std::uint32_t colour : colours)
        for (int shift : {24, 16, 8, 0})
            imageSpec.bytes.push_back(static_cast<std::uint8_t>(colour >> shift));
    return makeImage(imageSpec);
}

std::vector<std::uint8_t> packedRows(const platform::PlatformImage& image)
{
    std::vector<std::uint8_t> pixels;
    const auto rowBytes = static_cast<std::size_t>(image.width() * image.bitsPerPixel() / 8);
    for (std::int64_t y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.row(y), image.row(y) + rowBytes);
    return pixels;
}

} // namespace veltrane::testing
