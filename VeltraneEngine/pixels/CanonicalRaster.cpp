#include "VeltraneEngine/pixels/CanonicalRaster.h"

#include <algorithm>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/pixels/PixelLayout.h"

namespace veltrane {

namespace {

// The layout of an image without a colour space, its model guessed from the
// number of colour components (1 grey, 3 RGB), as the system encoders take it.
std::optional<PixelLayout> layoutWithoutColourSpace(const platform::PlatformImage& image)
{
    const auto& layout = image.layout();
    if (layout.bitsPerComponent <= 0)
        return std::nullopt;
    const platform::AlphaInfo alpha = layout.bitmapInfo.alphaInfo;
    const bool extraChannel = alpha != platform::AlphaInfo::none && alpha != platform::AlphaInfo::alphaOnly;
    const std::int64_t colours = layout.bitsPerPixel / layout.bitsPerComponent - (extraChannel ? 1 : 0);
    PixelLayout::ColourFacts facts;
    if (colours == 1)
        facts.model = platform::ColourModel::monochrome;
    else if (colours == 3)
        facts.model = platform::ColourModel::rgb;
    else
        return std::nullopt;
    return PixelLayout::of(layout, facts);
}

std::optional<CanonicalRaster> copySamples(const platform::PlatformImage& image, bool acceptPremultiplied)
{
    using ColourModel = CanonicalRaster::ColourModel;
    const std::optional<PixelLayout> layout =
        image.colourSpace() || !acceptPremultiplied ? PixelLayout::of(image) : layoutWithoutColourSpace(image);
    if (!layout || (layout->premultiplied && !acceptPremultiplied))
        return std::nullopt;
    const std::span<const std::uint8_t> bytes = image.bytes();
    const auto needed = checked::multiply(layout->height, layout->bytesPerRow);
    if (!needed || static_cast<std::uint64_t>(*needed) > bytes.size())
        return std::nullopt;

    CanonicalRaster raster;
    raster.width = layout->width;
    raster.height = layout->height;
    const std::int64_t colourChannels = layout->resolvedColourChannels();
    raster.model = colourChannels == 1 ? ColourModel::grey : ColourModel::rgb;
    raster.hasAlpha = layout->alphaOffset.has_value();
    raster.bitDepth = static_cast<int>(8 * layout->bytesPerComponent);
    const std::int64_t channels = colourChannels + (raster.hasAlpha ? 1 : 0);
    const auto total = checked::multiply(checked::multiply(checked::multiply(raster.width, raster.height), channels),
                                         layout->bytesPerComponent);
    if (!total)
        return std::nullopt;
    raster.samples.assign(static_cast<std::size_t>(*total), 0);

    const bool sixteen = layout->bytesPerComponent == 2;
    auto store = [&](std::uint8_t*& out, std::uint32_t value) {
        if (sixteen)
            *out++ = static_cast<std::uint8_t>(value >> 8);
        *out++ = static_cast<std::uint8_t>(value);
    };
    std::uint8_t* out = raster.samples.data();
    const std::vector<std::uint8_t>* palette = layout->palette ? &*layout->palette : nullptr;
    for (std::int64_t y = 0; y < raster.height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        const std::uint8_t* row = bytes.data() + y * layout->bytesPerRow;
        for (std::int64_t x = 0; x < raster.width; ++x) {
            const std::uint8_t* pixel = row + x * layout->bytesPerPixel;
            if (palette) {
                const std::size_t index = pixel[layout->colourOffsets.front()];
                for (std::size_t i = 0; i < 3; ++i) {
                    const std::size_t at = 3 * index + i;
                    *out++ = at < palette->size() ? (*palette)[at] : 0;
                }
            } else {
                for (std::int64_t offset : layout->colourOffsets)
                    store(out, layout->sample(pixel + offset));
            }
            if (layout->alphaOffset)
                store(out, layout->sample(pixel + *layout->alphaOffset));
        }
    }
    return raster;
}

// Divides premultiplied colour samples by their alpha, rounding to nearest;
// colour under alpha 0 becomes 0.
void unpremultiply(CanonicalRaster& raster)
{
    const int colours = raster.colourChannels();
    const int channels = raster.channels();
    const bool sixteen = raster.bitDepth == 16;
    const std::uint64_t full = sixteen ? 65535 : 255;
    const std::size_t pixelBytes = static_cast<std::size_t>(channels * raster.bytesPerSample());
    auto read = [&](const std::uint8_t* at) -> std::uint64_t {
        return sixteen ? (std::uint64_t(at[0]) << 8) | at[1] : at[0];
    };
    auto write = [&](std::uint8_t* at, std::uint64_t v) {
        if (sixteen) {
            at[0] = static_cast<std::uint8_t>(v >> 8);
            at[1] = static_cast<std::uint8_t>(v);
        } else {
            at[0] = static_cast<std::uint8_t>(v);
        }
    };
    for (std::size_t pixel = 0; pixel + pixelBytes <= raster.samples.size(); pixel += pixelBytes) {
        std::uint8_t* p = raster.samples.data() + pixel;
        const std::uint64_t alpha = read(p + colours * raster.bytesPerSample());
        if (alpha == full)
            continue;
        for (int c = 0; c < colours; ++c) {
            std::uint8_t* at = p + c * raster.bytesPerSample();
            write(at, alpha == 0 ? 0 : std::min(full, (read(at) * full + alpha / 2) / alpha));
        }
    }
}

} // namespace

std::optional<CanonicalRaster> CanonicalRaster::fromImage(const platform::PlatformImage& image)
{
    return copySamples(image, false);
}

std::optional<CanonicalRaster> CanonicalRaster::straightCopy(const platform::PlatformImage& image)
{
    std::optional<CanonicalRaster> raster = copySamples(image, true);
    const std::optional<PixelLayout> layout =
        image.colourSpace() ? PixelLayout::of(image) : layoutWithoutColourSpace(image);
    if (raster && layout && layout->premultiplied)
        unpremultiply(*raster);
    return raster;
}

bool CanonicalRaster::isAlphaOpaque() const noexcept
{
    if (!hasAlpha)
        return false;
    const std::size_t sampleBytes = static_cast<std::size_t>(bytesPerSample());
    const std::size_t pixelBytes = static_cast<std::size_t>(channels()) * sampleBytes;
    const std::size_t alphaStart = pixelBytes - sampleBytes;
    for (std::size_t pixel = alphaStart; pixel < samples.size(); pixel += pixelBytes)
        for (std::size_t b = 0; b < sampleBytes; ++b)
            if (samples[pixel + b] != 255)
                return false;
    return true;
}

CanonicalRaster CanonicalRaster::removingAlpha() const
{
    CanonicalRaster result;
    result.width = width;
    result.height = height;
    result.model = model;
    result.hasAlpha = false;
    result.bitDepth = bitDepth;
    const std::size_t sampleBytes = static_cast<std::size_t>(bytesPerSample());
    const std::size_t pixelBytes = static_cast<std::size_t>(channels()) * sampleBytes;
    const std::size_t keptBytes = static_cast<std::size_t>(colourChannels()) * sampleBytes;
    if (!hasAlpha) {
        result.samples = samples;
        return result;
    }
    result.samples.reserve(samples.size() / pixelBytes * keptBytes);
    for (std::size_t pixel = 0; pixel + pixelBytes <= samples.size(); pixel += pixelBytes)
        result.samples.insert(result.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(pixel),
                              samples.begin() + static_cast<std::ptrdiff_t>(pixel + keptBytes));
    return result;
}

} // namespace veltrane
