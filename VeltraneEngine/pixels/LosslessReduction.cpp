#include "VeltraneEngine/pixels/LosslessReduction.h"

#include <memory>
#include <span>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/Cancellation.h"

namespace veltrane::losslessReduction {

std::optional<CanonicalRaster> eightBits(const CanonicalRaster& raster)
{
    if (raster.bitDepth != 16)
        return std::nullopt;
    const std::size_t rowBytes = static_cast<std::size_t>(raster.width * raster.channels() * 2);
    const std::span<const std::uint8_t> samples(raster.samples);
    for (std::int64_t y = 0; y < raster.height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        const std::span<const std::uint8_t> row = samples.subspan(static_cast<std::size_t>(y) * rowBytes, rowBytes);
        for (std::size_t at = 0; at + 1 < row.size(); at += 2)
            if (row[at] != row[at + 1])
                return std::nullopt;
    }
    CanonicalRaster narrow;
    narrow.width = raster.width;
    narrow.height = raster.height;
    narrow.model = raster.model;
    narrow.hasAlpha = raster.hasAlpha;
    narrow.bitDepth = 8;
    narrow.samples.resize(raster.samples.size() / 2);
    for (std::size_t i = 0; i < narrow.samples.size(); ++i)
        narrow.samples[i] = raster.samples[2 * i];
    return narrow;
}

namespace {

// The decoded image with each 8-bit sample widened to 16 bits (v × 257, most
// significant byte first), in the decoded image's colour space (a palette's base
// space); no value when the image's samples cannot be read exactly.
std::optional<platform::PlatformImage> widened(const platform::PlatformImage& decoded)
{
    const std::optional<CanonicalRaster::RowReader> reader = CanonicalRaster::RowReader::fromImage(decoded);
    if (!reader || reader->shape().bitDepth != 8)
        return std::nullopt;
    const CanonicalRaster& shape = reader->shape();
    platform::ColourSpace::Ptr space = decoded.colourSpace();
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace();

    platform::PlatformImage::Layout layout;
    layout.width = shape.width;
    layout.height = shape.height;
    layout.bitsPerComponent = 16;
    layout.bitsPerPixel = 16 * shape.channels();
    layout.bytesPerRow = 2 * reader->bytesPerRow();
    layout.bitmapInfo = {shape.hasAlpha ? platform::AlphaInfo::last : platform::AlphaInfo::none,
                         platform::ByteOrder::order16Big, false};
    auto pixels = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(layout.bytesPerRow * shape.height));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(reader->bytesPerRow()));
    for (std::int64_t y = 0; y < shape.height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        reader->read(y, row);
        std::uint8_t* out = pixels->data() + y * layout.bytesPerRow;
        for (const std::uint8_t sample : row) {
            *out++ = sample;
            *out++ = sample;
        }
    }
    return platform::PlatformImage(layout, std::move(space), std::move(pixels));
}

} // namespace

PixelComparison compare(const platform::PlatformImage& reference, const platform::PlatformImage& decoded)
{
    if (reference.bitsPerComponent() == 16 && decoded.bitsPerComponent() == 8 &&
        !reference.layout().bitmapInfo.floatComponents) {
        std::optional<platform::PlatformImage> wide;
        try {
            wide = widened(decoded);
        } catch (const platform::PlatformError&) {
            // No room for the widened copy: compared as it is, the depths differ.
        }
        if (wide)
            return PixelComparison::compare(reference, *wide);
    }
    return PixelComparison::compare(reference, decoded);
}

} // namespace veltrane::losslessReduction
