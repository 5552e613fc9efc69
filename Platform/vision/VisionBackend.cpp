/*
 * Builds mask buffers over pixel bytes that are either shared or owned, and lets a sole holder
 * move owned bytes out. Both constructors end in check, so the size product that takeBytes
 * computes is already known not to overflow.
 */
#include "Platform/vision/VisionBackend.h"

#include <limits>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

MaskBuffer::MaskBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint32_t pixelFormat,
                       std::shared_ptr<const std::vector<std::uint8_t>> bytes)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixelFormat_(pixelFormat), bytes_(std::move(bytes))
{
    check();
}

MaskBuffer::MaskBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint32_t pixelFormat,
                       std::vector<std::uint8_t> bytes)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixelFormat_(pixelFormat),
      owned_(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)))
{
    check();
}

std::optional<std::vector<std::uint8_t>> MaskBuffer::takeBytes() noexcept
{
    // The constructor accepts a vector longer than the rows, but such a one is not handed over,
    // since the taker would get trailing bytes.
    if (!owned_ || owned_.use_count() != 1 || static_cast<std::int64_t>(owned_->size()) != height_ * bytesPerRow_)
        return std::nullopt;
    std::vector<std::uint8_t> bytes = std::move(*owned_);
    // With both pointers now null, baseAddress returns null and a second call returns nothing.
    owned_.reset();
    return bytes;
}

void MaskBuffer::check() const
{
    if (width_ < 0 || height_ < 0 || bytesPerRow_ < 0)
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer with a negative size");
    std::int64_t sampleSize = 0;
    if (pixelFormat_ == oneComponent8)
        sampleSize = 1;
    else if (pixelFormat_ == oneComponent32Float)
        sampleSize = 4;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // An unknown format has sample size 0 and skips this test. The division comes first to keep
    // the product from overflowing; 5 float samples need at least 20 bytes per row.
    if (sampleSize > 0 && (width_ > largest / sampleSize || bytesPerRow_ < width_ * sampleSize))
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer rows shorter than a row of samples");
    const std::vector<std::uint8_t>* bytes = bytes_ ? bytes_.get() : owned_.get();
    // Must precede the size comparison, whose product it keeps within 64 bits.
    if (bytes && (bytesPerRow_ > 0 && height_ > largest / bytesPerRow_))
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer too large");
    if (bytes && static_cast<std::int64_t>(bytes->size()) < height_ * bytesPerRow_)
        throw PlatformError(PlatformError::Kind::invalidArgument, "mask buffer bytes shorter than its rows");
}

} // namespace veltrane::platform
