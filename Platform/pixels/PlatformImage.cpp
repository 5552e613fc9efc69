/*
 * Packs and unpacks the bitmap flags of an image, and ties a layout to shared pixel bytes once the
 * two are shown to fit. The PlatformImage constructor does all the checking, and bytes, row and
 * cropped index the pixels on the strength of it. Images share their buffer through a shared
 * pointer, while cropped copies its rectangle into a new buffer and passes through the same
 * constructor.
 */
#include "Platform/pixels/PlatformImage.h"

#include <cstring>
#include <new>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

std::uint32_t BitmapInfo::rawValue() const noexcept
{
    // The three fields occupy separate bits, so OR loses nothing: premultipliedFirst with
    // order32Little is 2 | 8192 = 8194.
    return static_cast<std::uint32_t>(alphaInfo) | static_cast<std::uint32_t>(byteOrder) |
           (floatComponents ? floatComponentsFlag : 0);
}

std::optional<BitmapInfo> BitmapInfo::fromRawValue(std::uint32_t raw) noexcept
{
    const std::uint32_t alpha = raw & alphaInfoMask;
    const std::uint32_t order = raw & byteOrderMask;
    // The alpha mask admits values up to 31 but only 0 to 7 have names. Bits outside the three
    // fields are refused too, so an accepted value comes back unchanged from rawValue.
    if (alpha > 7 || (raw & ~(alphaInfoMask | byteOrderMask | floatComponentsFlag)) != 0)
        return std::nullopt;
    // The mask also lets 20480, 24576 and 28672 through, which name no byte order.
    if (order != 0 && order != 4096 && order != 8192 && order != 12288 && order != 16384)
        return std::nullopt;
    return BitmapInfo{static_cast<AlphaInfo>(alpha), static_cast<ByteOrder>(order), (raw & floatComponentsFlag) != 0};
}

bool BitmapInfo::hasAlpha() const noexcept
{
    switch (alphaInfo) {
    case AlphaInfo::premultipliedLast:
    case AlphaInfo::premultipliedFirst:
    case AlphaInfo::last:
    case AlphaInfo::first:
    case AlphaInfo::alphaOnly:
        return true;
    // The skip kinds land here: they have room for a fourth component, but it carries no alpha.
    default:
        return false;
    }
}

bool BitmapInfo::isPremultiplied() const noexcept
{
    // alphaOnly is not counted, although hasAlpha is true for it.
    return alphaInfo == AlphaInfo::premultipliedLast || alphaInfo == AlphaInfo::premultipliedFirst;
}

PixelBuffer::PixelBuffer(std::size_t size) : memory_(size) { }

PixelBuffer::PixelBuffer(PixelMemory memory) noexcept : memory_(std::move(memory)) { }

PlatformImage::PlatformImage(Layout layout, std::shared_ptr<const ColourSpace> colourSpace,
                             std::shared_ptr<const PixelBuffer> pixels, std::size_t offset)
    : layout_(layout), colourSpace_(std::move(colourSpace)), pixels_(std::move(pixels)), base_(nullptr)
{
    using Kind = PlatformError::Kind;
    if (layout_.width <= 0 || layout_.height <= 0)
        throw PlatformError(Kind::invalidArgument, "Image size must be positive.");
    if (layout_.bitsPerComponent <= 0 || layout_.bitsPerPixel <= 0 || layout_.bitsPerPixel < layout_.bitsPerComponent)
        throw PlatformError(Kind::invalidArgument, "Image bit sizes are invalid.");
    if (!pixels_)
        throw PlatformError(Kind::invalidArgument, "Image has no pixel data.");
    // Computed in 128 bits so that huge sizes cannot overflow, and rounded up to whole bytes: 3
    // pixels of 1 bit need 1 byte.
    __int128 minimumRow = (static_cast<__int128>(layout_.width) * layout_.bitsPerPixel + 7) / 8;
    if (layout_.bytesPerRow < minimumRow)
        throw PlatformError(Kind::invalidArgument, "Bytes per row are shorter than one row of pixels.");
    const __int128 needed = static_cast<__int128>(layout_.height) * layout_.bytesPerRow;
    // The offset is tested first, because the unsigned subtraction would wrap if it lay beyond the
    // end.
    if (offset > pixels_->size() || static_cast<__int128>(pixels_->size() - offset) < needed)
        throw PlatformError(Kind::invalidArgument, "Pixel data is shorter than height × bytes per row.");
    // Points into the buffer that pixels_ keeps alive, so copies of the image stay valid.
    base_ = pixels_->data() + offset;
}

std::span<const std::uint8_t> PlatformImage::bytes() const noexcept
{
    return {base_, static_cast<std::size_t>(layout_.height * layout_.bytesPerRow)};
}

std::optional<PlatformImage> PlatformImage::cropped(std::int64_t x, std::int64_t y, std::int64_t width,
                                                    std::int64_t height) const
{
    // Subtracting avoids the overflow that x + width could cause. In an image 100 wide, a crop of
    // 30 may start at 70 at most.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > layout_.width - width || y > layout_.height - height)
        return std::nullopt;
    if (layout_.bitsPerPixel % 8 != 0)
        return std::nullopt;
    // Copied into a tight buffer, so the sub-image keeps the rule that every row
    // holds bytesPerRow readable bytes.
    Layout sub = layout_;
    sub.width = width;
    sub.height = height;
    // Source row padding is dropped: 10 pixels of 32 bits take 40 bytes.
    sub.bytesPerRow = width * (layout_.bitsPerPixel / 8);
    auto buffer = std::make_shared<PixelBuffer>(static_cast<std::size_t>(sub.bytesPerRow * height));
    for (std::int64_t r = 0; r < height; ++r)
        std::memcpy(buffer->data() + r * sub.bytesPerRow, row(y + r) + x * (layout_.bitsPerPixel / 8),
                    static_cast<std::size_t>(sub.bytesPerRow));
    return PlatformImage(sub, colourSpace_, std::move(buffer));
}

} // namespace veltrane::platform
