#include "VeltraneDirect/workspace/CropPicture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include "Platform/pixels/AreaScaler.h"
#include "Platform/pixels/PixelConverter.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneDirect/workspace/SourceFileReading.h"

namespace veltrane::direct {

namespace {

platform::PixelFormat premultipliedRGBA()
{
    platform::PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 32;
    format.colourSpace = platform::ColourSpace::sRGB();
    format.bitmapInfo.alphaInfo = platform::AlphaInfo::premultipliedLast;
    return format;
}

} // namespace

PixelSize CropPicture::scaledSize(PixelSize source, PixelSize bounds)
{
    if (source.width <= 0 || source.height <= 0)
        return PixelSize{1, 1};
    const double w = static_cast<double>(source.width);
    const double h = static_cast<double>(source.height);
    const double scale = std::min({1.0, static_cast<double>(std::max<std::int64_t>(bounds.width, 1)) / w,
                                   static_cast<double>(std::max<std::int64_t>(bounds.height, 1)) / h});
    return PixelSize{std::max<std::int64_t>(1, std::llround(w * scale)),
                     std::max<std::int64_t>(1, std::llround(h * scale))};
}

CropPicture CropPicture::load(const std::filesystem::path& file, PixelSize bounds, const ResourceLimits& limits)
{
    // A FIFO or a device would keep the worker waiting for ever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw EngineError(EngineError::Category::invalidInput, std::string(fileNotReadMessage));
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    const DecodedImage decoded = decoder.decode(file, limits, OrientationPolicy::normalize);
    Cancellation::check();

    const PixelSize size = scaledSize(decoded.pixelSize, bounds);
    const std::vector<float> samples = platform::AreaScaler::scale(decoded.image, premultipliedRGBA(), 4, size.width,
                                                                    size.height, [] { Cancellation::check(); });
    CropPicture picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.sourceSize = decoded.pixelSize;
    picture.pixels.resize(samples.size());
    std::transform(samples.begin(), samples.end(), picture.pixels.begin(), [](float sample) {
        return static_cast<std::uint8_t>(std::clamp(sample + 0.5f, 0.0f, 255.0f));
    });
    return picture;
}

} // namespace veltrane::direct
