/*
 * Sizes and allocates the pixel store for a decoded image and raises the decoders' errors.
 * tightLayout turns declared dimensions into a layout without row padding, and allocatePixels
 * relies on the overflow check made there, so a layout passed to it must have come through
 * tightLayout.
 */
#include "DecoderSupport.h"

#include <limits>

namespace veltrane::platform::decoding {

void throwCorrupt(const std::string& what)
{
    throw PlatformError(PlatformError::Kind::corruptData, what);
}

void throwUnsupported(const std::string& what)
{
    throw PlatformError(PlatformError::Kind::unsupported, what);
}

PlatformImage::Layout tightLayout(std::int64_t width, std::int64_t height, int channels, int bitsPerComponent,
                                  AlphaInfo alphaInfo, bool floatComponents)
{
    if (width < 1 || height < 1)
        throwCorrupt("Image declares an empty size.");
    PlatformImage::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerComponent = bitsPerComponent;
    layout.bitsPerPixel = static_cast<std::int64_t>(channels) * bitsPerComponent;
    std::int64_t rowBits = 0;
    std::int64_t total = 0;
    // total exists only for this check: once it fits in 64 bits, so does the product
    // allocatePixels takes. A 100×50 image of 3 channels at 8 bits gives 24 bits a pixel, 2400
    // bits or 300 bytes a row, and 15000 bytes in all.
    if (__builtin_mul_overflow(width, layout.bitsPerPixel, &rowBits) ||
        __builtin_mul_overflow(rowBits / 8, height, &total))
        throwUnsupported("Image is too large to lay out.");
    layout.bytesPerRow = rowBits / 8;
    layout.bitmapInfo.alphaInfo = alphaInfo;
    layout.bitmapInfo.floatComponents = floatComponents;
    // 16-bit floats fall through to the 16-bit branch. 8-bit components keep the layout's default
    // order, since a single byte has none.
    if (floatComponents && bitsPerComponent == 32)
        layout.bitmapInfo.byteOrder = ByteOrder::order32Little;
    else if (bitsPerComponent == 16)
        layout.bitmapInfo.byteOrder = ByteOrder::order16Little;
    return layout;
}

std::shared_ptr<PixelBuffer> allocatePixels(const PlatformImage::Layout& layout)
{
    const std::int64_t size = layout.bytesPerRow * layout.height; // checked by tightLayout
    // Matters where size_t is narrower than 64 bits: the cast below would cut the size short.
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max())
        throw PlatformError(PlatformError::Kind::outOfMemory, "Pixel buffer allocation failed.");
    return std::make_shared<PixelBuffer>(static_cast<std::size_t>(size));
}

std::shared_ptr<const ColourSpace> colourSpaceFor(std::span<const std::uint8_t> iccProfile, int colourChannels)
{
    (void)iccProfile;
    (void)colourChannels;
    return nullptr;
}

std::shared_ptr<const ColourSpace> colourSpaceWithCodePoints(const CodePoints& codePoints,
                                                             std::shared_ptr<const ColourSpace> embedded,
                                                             int colourChannels)
{
    (void)codePoints;
    (void)colourChannels;
    return embedded;
}

} // namespace veltrane::platform::decoding
