#include "Platform/vision/VisionBackend.h"

#include <limits>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

MaskBuffer::MaskBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint32_t pixelFormat,
                       std::shared_ptr<const std::vector<std::uint8_t>> bytes)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixelFormat_(pixelFormat), bytes_(std::move(bytes))
{
    if (width < 0 || height < 0 || bytesPerRow < 0)
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer with a negative size");
    std::int64_t sampleSize = 0;
    if (pixelFormat == oneComponent8)
        sampleSize = 1;
    else if (pixelFormat == oneComponent32Float)
        sampleSize = 4;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    if (sampleSize > 0 && (width > largest / sampleSize || bytesPerRow < width * sampleSize))
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer rows shorter than a row of samples");
    if (bytes_ && (bytesPerRow > 0 && height > largest / bytesPerRow))
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer too large");
    if (bytes_ && static_cast<std::int64_t>(bytes_->size()) < height * bytesPerRow)
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer bytes shorter than its rows");
}

} // namespace veltrane::platform
