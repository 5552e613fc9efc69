#include "PlatformImages.h"

#include <algorithm>
#include <memory>

namespace veltrane::testing {

platform::PlatformImage makeImage(const ImageSpec& spec)
{
    platform::PlatformImage::Layout layout;
    layout.width = spec.width;
    layout.height = spec.height;
    layout.bitsPerComponent = spec.bitsPerComponent;
    layout.bitsPerPixel = spec.bitsPerPixel;
    layout.bytesPerRow = static_cast<std::int64_t>(spec.bytes.size()) / spec.height;
    layout.bitmapInfo = {spec.alpha, spec.order, spec.floatComponents};
    auto buffer = std::make_shared<platform::PixelBuffer>(spec.bytes.size());
    std::copy(spec.bytes.begin(), spec.bytes.end(), buffer->data());
    return platform::PlatformImage(layout, spec.space, std::move(buffer));
}

platform::PlatformImage rgbaImage(std::int64_t width, std::int64_t height, const std::vector<std::uint32_t>& colours,
                                  platform::ColourSpace::Ptr space)
{
    ImageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.space = std::move(space);
    for (std::uint32_t colour : colours)
        for (int shift : {24, 16, 8, 0})
            spec.bytes.push_back(static_cast<std::uint8_t>(colour >> shift));
    return makeImage(spec);
}

} // namespace veltrane::testing
