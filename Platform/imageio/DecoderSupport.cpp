/*
 * Gives image decoders common ways to fail, to lay out and allocate pixels, and to choose a colour
 * space. allocatePixels expects a layout from tightLayout, because it relies on the overflow
 * checks made there. Both colour space functions judge a profile by modelOf and fall back on
 * defaultSpace, so the channel count decides in the same way with or without code points.
 */
#include "Platform/imageio/DecoderSupport.h"

#include <limits>

namespace veltrane::platform::decoding {

void throwCorrupt(const std::string& what, ImageStatus status) { throw CorruptImageError(status, what); }

void throwUnsupported(const std::string& what) { throw PlatformError(PlatformError::Kind::unsupported, what); }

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
    // The first product is in bits, and the second runs only if the first did not overflow. At 100
    // by 10 pixels with 3 channels of 16 bits, a row is 4800 bits or 600 bytes and the total is
    // 6000. The total is not stored; computing it proves that allocatePixels can multiply again
    // unchecked.
    if (__builtin_mul_overflow(width, layout.bitsPerPixel, &rowBits) ||
        __builtin_mul_overflow(rowBits / 8, height, &total))
        throwUnsupported("Image is too large to lay out.");
    layout.bytesPerRow = rowBits / 8;
    layout.bitmapInfo.alphaInfo = alphaInfo;
    layout.bitmapInfo.floatComponents = floatComponents;
    // 8-bit samples match neither branch and keep the layout's default byte order; 16-bit float
    // samples take the second.
    if (floatComponents && bitsPerComponent == 32)
        layout.bitmapInfo.byteOrder = ByteOrder::order32Little;
    else if (bitsPerComponent == 16)
        layout.bitmapInfo.byteOrder = ByteOrder::order16Little;
    return layout;
}

std::shared_ptr<PixelBuffer> allocatePixels(const PlatformImage::Layout& layout)
{
    const std::int64_t size = layout.bytesPerRow * layout.height; // checked by tightLayout
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max())
        throw PlatformError(PlatformError::Kind::outOfMemory, "Pixel buffer allocation failed.");
    return std::make_shared<PixelBuffer>(static_cast<std::size_t>(size));
}

namespace {

ColourModel modelOf(int colourChannels)
{
    switch (colourChannels) {
    case 1:
        return ColourModel::monochrome;
    case 3:
        return ColourModel::rgb;
    case 4:
        return ColourModel::cmyk;
    default:
        return ColourModel::unknown;
    }
}

std::shared_ptr<const ColourSpace> defaultSpace(int colourChannels)
{
    switch (colourChannels) {
    case 1:
        return ColourSpace::deviceGrey();
    case 3:
        return ColourSpace::sRGB();
    default:
        return nullptr;
    }
}

} // namespace

std::shared_ptr<const ColourSpace> colourSpaceFor(std::span<const std::uint8_t> iccProfile, int colourChannels)
{
    if (!iccProfile.empty()) {
        // A profile whose model does not match the pixels (a grey profile in an
        // RGB file) cannot describe them; the file is read as untagged.
        auto space = ColourSpace::fromICCData(iccProfile);
        if (space && space->model() == modelOf(colourChannels))
            return space;
    }
    return defaultSpace(colourChannels);
}

std::shared_ptr<const ColourSpace> colourSpaceWithCodePoints(const CICP& codePoints,
                                                             std::shared_ptr<const ColourSpace> embedded,
                                                             int colourChannels)
{
    // Dropped before withCICP runs, so a profile of the wrong model cannot become the base for the
    // code points.
    if (embedded && embedded->model() != modelOf(colourChannels))
        embedded = nullptr;
    // For RGB the base stays null here, and sRGB comes in only at the end, when the code points
    // build nothing.
    if (!embedded && colourChannels != 3)
        embedded = defaultSpace(colourChannels);
    if (auto space = ColourSpace::withCICP(codePoints, embedded))
        return space;
    return embedded ? embedded : defaultSpace(colourChannels);
}

} // namespace veltrane::platform::decoding
