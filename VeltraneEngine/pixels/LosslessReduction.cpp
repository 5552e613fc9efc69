/*
 * Decides whether a raster can be stored in fewer bits or channels without losing a sample, and
 * compares such a file with its reference. The two reducers scan first and build a new raster only
 * once every row has passed, so a failing sample costs no copy. The comparison goes the other way:
 * it rebuilds a narrower decoded image in the reference's depth and channels, then hands both to
 * the pixel comparison. The row scans poll for cancellation as they go.
 */
#include "VeltraneEngine/pixels/LosslessReduction.h"

#include <algorithm>
#include <cstring>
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
    // Two bytes per sample. Rows are taken as packed, so row y starts at y × rowBytes.
    const std::size_t rowBytes = static_cast<std::size_t>(raster.width * raster.channels() * 2);
    const std::span<const std::uint8_t> samples(raster.samples);
    for (std::int64_t y = 0; y < raster.height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        const std::span<const std::uint8_t> row = samples.subspan(static_cast<std::size_t>(y) * rowBytes, rowBytes);
        // A 16-bit sample is v × 257 exactly when its two bytes match: 171 gives 43947, or 0xABAB,
        // while 0xABAC has no 8-bit equal. The test gives the same answer in either byte order.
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
    // Both bytes of every sample are known to be equal here, so keeping the first of each pair is
    // exact and needs no rounding.
    narrow.samples.resize(raster.samples.size() / 2);
    for (std::size_t i = 0; i < narrow.samples.size(); ++i)
        narrow.samples[i] = raster.samples[2 * i];
    return narrow;
}

std::optional<CanonicalRaster> grey(const CanonicalRaster& raster)
{
    if (raster.model != CanonicalRaster::ColourModel::rgb)
        return std::nullopt;
    const std::size_t sampleBytes = static_cast<std::size_t>(raster.bytesPerSample());
    const std::size_t pixelBytes = sampleBytes * static_cast<std::size_t>(raster.channels());
    const std::size_t rowBytes = pixelBytes * static_cast<std::size_t>(raster.width);
    const std::uint8_t* samples = raster.samples.data();
    for (std::int64_t y = 0; y < raster.height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        const std::uint8_t* row = samples + static_cast<std::size_t>(y) * rowBytes;
        // Comparing bytes tests equality at either depth without assembling samples. Red is held
        // against green and then blue, so one coloured pixel ends the scan.
        for (const std::uint8_t* pixel = row; pixel < row + rowBytes; pixel += pixelBytes)
            if (std::memcmp(pixel, pixel + sampleBytes, sampleBytes) != 0 ||
                std::memcmp(pixel, pixel + 2 * sampleBytes, sampleBytes) != 0)
                return std::nullopt;
    }
    CanonicalRaster narrow;
    narrow.width = raster.width;
    narrow.height = raster.height;
    narrow.model = CanonicalRaster::ColourModel::grey;
    narrow.hasAlpha = raster.hasAlpha;
    narrow.bitDepth = raster.bitDepth;
    // One colour sample stays, plus alpha where present: a 16-bit RGB pixel with alpha shrinks
    // from 8 bytes to 4.
    const std::size_t kept = sampleBytes * (raster.hasAlpha ? 2 : 1);
    narrow.samples.resize(static_cast<std::size_t>(raster.width * raster.height) * kept);
    std::uint8_t* out = narrow.samples.data();
    for (const std::uint8_t* pixel = samples; pixel < samples + raster.samples.size(); pixel += pixelBytes) {
        out = std::copy_n(pixel, sampleBytes, out);
        // Alpha follows the three colour samples, so it is the pixel's fourth sample.
        if (raster.hasAlpha)
            out = std::copy_n(pixel + 3 * sampleBytes, sampleBytes, out);
    }
    return narrow;
}

namespace {

bool hasModel(const platform::PlatformImage& image, platform::ColourModel model)
{
    platform::ColourSpace::Ptr space = image.colourSpace();
    // A palette image is judged by the space of its entries, so an indexed image over RGB counts
    // as RGB.
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace();
    return space && space->model() == model;
}

// The decoded image in the reference's form: each 8-bit sample widened to 16 bits
// (v × 257, most significant byte first) when widen is set, and each grey sample
// repeated as red, green and blue in the reference's RGB space when neutrals is
// set; no value when the image's samples cannot be read exactly.
std::optional<platform::PlatformImage> inReferenceForm(const platform::PlatformImage& decoded, bool widen,
                                                       bool neutrals, const platform::ColourSpace::Ptr& referenceSpace)
{
    const std::optional<CanonicalRaster::RowReader> reader = CanonicalRaster::RowReader::fromImage(decoded);
    // Widening needs samples read as 8 bits, and repeating needs a single grey sample. Otherwise
    // there is no value, and the caller compares the image as it came.
    if (!reader || (widen && reader->shape().bitDepth != 8) ||
        (neutrals && reader->shape().model != CanonicalRaster::ColourModel::grey))
        return std::nullopt;
    const CanonicalRaster& shape = reader->shape();
    platform::ColourSpace::Ptr space = neutrals ? referenceSpace : decoded.colourSpace();
    // The new image holds colour samples, not palette indices, so an indexed space gives way to
    // the space of its entries.
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace();

    const int sampleBytes = widen ? 2 : shape.bytesPerSample();
    const int colourSamples = neutrals ? 3 : shape.colourChannels();
    const int channels = colourSamples + (shape.hasAlpha ? 1 : 0);
    platform::PlatformImage::Layout layout;
    layout.width = shape.width;
    layout.height = shape.height;
    layout.bitsPerComponent = 8 * sampleBytes;
    layout.bitsPerPixel = 8 * sampleBytes * channels;
    layout.bytesPerRow = static_cast<std::int64_t>(sampleBytes) * channels * shape.width;
    // Two-byte samples are declared most significant byte first. Widened ones read the same either
    // way, but 16-bit samples copied unchanged rely on the reader delivering that order.
    layout.bitmapInfo = {shape.hasAlpha ? platform::AlphaInfo::last : platform::AlphaInfo::none,
                         sampleBytes == 2 ? platform::ByteOrder::order16Big : platform::ByteOrder::defaultOrder,
                         false};
    auto pixels = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(layout.bytesPerRow * shape.height));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(reader->bytesPerRow()));
    const std::size_t readBytes = static_cast<std::size_t>(shape.bytesPerSample());
    const std::size_t readColour = readBytes * static_cast<std::size_t>(shape.colourChannels());
    const std::size_t readPixel = readBytes * static_cast<std::size_t>(shape.channels());
    // One sample as read, written widened or not.
    const auto put = [&](const std::uint8_t* sample, std::uint8_t*& out) {
        // Writing the byte twice is v × 257: 0x80 becomes 0x8080, which is 32896.
        if (widen) {
            *out++ = *sample;
            *out++ = *sample;
        } else {
            out = std::copy_n(sample, readBytes, out);
        }
    };
    for (std::int64_t y = 0; y < shape.height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        reader->read(y, row);
        std::uint8_t* out = pixels->data() + y * layout.bytesPerRow;
        for (const std::uint8_t* pixel = row.data(); pixel < row.data() + readPixel * shape.width;
             pixel += readPixel) {
            if (neutrals) {
                for (int i = 0; i < 3; ++i)
                    put(pixel, out);
            } else {
                for (std::size_t at = 0; at < readColour; at += readBytes)
                    put(pixel + at, out);
            }
            // Alpha is written once, not repeated as the grey is, but it is widened like the
            // colours.
            if (shape.hasAlpha)
                put(pixel + readColour, out);
        }
    }
    return platform::PlatformImage(layout, std::move(space), std::move(pixels));
}

} // namespace

PixelComparison compare(const platform::PlatformImage& reference, const platform::PlatformImage& decoded)
{
    // Float references are left out: their 16 bits are not integers, so v × 257 would not be the
    // matching value.
    const bool widen = reference.bitsPerComponent() == 16 && decoded.bitsPerComponent() == 8 &&
                       !reference.layout().bitmapInfo.floatComponents;
    // Independent of widen: an 8-bit grey file for a 16-bit RGB reference needs both, and one pass
    // does both.
    const bool neutrals =
        hasModel(reference, platform::ColourModel::rgb) && hasModel(decoded, platform::ColourModel::monochrome);
    if (widen || neutrals) {
        std::optional<platform::PlatformImage> readAgain;
        try {
            readAgain = inReferenceForm(decoded, widen, neutrals, reference.colourSpace());
        } catch (const platform::PlatformError&) {
            // No room for the copy: compared as it is, the depths or channel counts differ.
        }
        if (readAgain)
            return PixelComparison::compare(reference, *readAgain);
    }
    return PixelComparison::compare(reference, decoded);
}

} // namespace veltrane::losslessReduction
