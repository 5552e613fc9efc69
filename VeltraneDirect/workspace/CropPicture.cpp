/*
 * Decodes an image file and shrinks it by a whole-number factor into a small premultiplied sRGB
 * picture that fits the given bounds. load derives the factor with reduction and the size with
 * reducedSize, then takes one of two paths: 8-bit sources are averaged by blockMeans and converted
 * afterwards, others go through the area scaler, which does both. Cancellation is checked after
 * decoding and during the averaging or scaling, and the decode and scale times are recorded apart.
 */
#include "VeltraneDirect/workspace/CropPicture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include "Platform/pixels/AreaScaler.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/MonotonicClock.h"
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

// The mean of each by × by block of 8-bit samples (narrower at the right and
// bottom edges), rounded to nearest. Whole rows are summed first, which the
// compiler turns into vector additions (this file is built at -O3 for that).
std::vector<std::uint8_t> blockMeans(const platform::PlatformImage& image, std::int64_t channels, std::int64_t by,
                                     PixelSize size)
{
    // Every sample of a pixel counts as a channel, alpha or padding included, so the output keeps
    // the source's pixel layout.
    const std::int64_t rowSamples = image.width() * channels;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size.width * size.height * channels));
    // One 32-bit sum per sample column. A block's total plus its rounding term fits 32 bits for
    // blocks of up to 4100 pixels a side.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(rowSamples));
    for (std::int64_t outRow = 0; outRow < size.height; ++outRow) {
        Cancellation::check();
        const std::int64_t top = outRow * by;
        // The last block takes what is left: a height of 10 with by 4 gives 4, 4 and 2 rows.
        const std::int64_t rows = std::min(by, image.height() - top);
        std::fill(sums.begin(), sums.end(), 0u);
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* __restrict source = image.row(top + r);
            std::uint32_t* __restrict sum = sums.data();
            for (std::int64_t i = 0; i < rowSamples; ++i)
                sum[i] += source[i];
        }
        std::uint8_t* destination = out.data() + outRow * size.width * channels;
        for (std::int64_t column = 0; column < size.width; ++column) {
            const std::int64_t left = column * by;
            const std::int64_t columns = std::min(by, image.width() - left);
            // Divides by the pixels really summed; by times by would darken the narrower edge
            // blocks.
            const auto count = static_cast<std::uint32_t>(rows * columns);
            for (std::int64_t c = 0; c < channels; ++c) {
                std::uint32_t total = 0;
                for (std::int64_t k = 0; k < columns; ++k)
                    total += sums[static_cast<std::size_t>((left + k) * channels + c)];
                // Adding half the count rounds to nearest: a total of 7 over 4 pixels gives (7 +
                // 2) / 4 = 2, where plain division gives 1.
                destination[column * channels + c] = static_cast<std::uint8_t>((total + count / 2) / count);
            }
        }
    }
    return out;
}

} // namespace

// The smallest whole factor that brings both sides within bounds, never below 1, so nothing is
// enlarged. For 4001 × 3000 in 1000 × 1000, across is 5 and down is 3, so the factor is 5 and the
// reduced size 801 × 600. Zero sides count as 1, which avoids a division by zero.
std::int64_t CropPicture::reduction(PixelSize source, PixelSize bounds)
{
    const auto ceilDiv = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    const std::int64_t across = ceilDiv(std::max<std::int64_t>(source.width, 1), std::max<std::int64_t>(bounds.width, 1));
    const std::int64_t down =
        ceilDiv(std::max<std::int64_t>(source.height, 1), std::max<std::int64_t>(bounds.height, 1));
    return std::max<std::int64_t>({1, across, down});
}

// Rounds up so that a partial block at an edge gets its own pixel; blockMeans relies on this to
// cover the whole image.
PixelSize CropPicture::reducedSize(PixelSize source, std::int64_t reduction)
{
    const std::int64_t by = std::max<std::int64_t>(reduction, 1);
    return PixelSize{std::max<std::int64_t>(1, (source.width + by - 1) / by),
                     std::max<std::int64_t>(1, (source.height + by - 1) / by)};
}

CropPicture CropPicture::load(const std::filesystem::path& file, PixelSize bounds, const ResourceLimits& limits)
{
    using Clock = platform::MonotonicClock;
    // A FIFO or a device would keep the worker waiting for ever.
    std::error_code error;
    // The overload with an error code reports a failed lookup as false, so a missing file ends in
    // the same EngineError instead of a filesystem exception.
    if (!std::filesystem::is_regular_file(file, error))
        throw EngineError(EngineError::Category::invalidInput, std::string(fileNotReadMessage));
    auto started = Clock::now();
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    const DecodedImage decoded = decoder.decode(file, limits, OrientationPolicy::normalize);
    Cancellation::check();

    CropPicture picture;
    picture.seconds.decode = Clock::secondsSince(started);
    started = Clock::now();
    const std::int64_t by = reduction(decoded.pixelSize, bounds);
    const PixelSize size = reducedSize(decoded.pixelSize, by);
    picture.width = size.width;
    picture.height = size.height;
    picture.sourceSize = decoded.pixelSize;
    const platform::PlatformImage& image = decoded.image;
    const std::optional<platform::PixelFormat> own = platform::PixelFormat::of(image);
    // Sized before destination takes the data pointer; a later resize could leave that pointer
    // dangling.
    picture.pixels.resize(static_cast<std::size_t>(size.width * size.height * 4));
    const platform::MutablePixels destination{picture.pixels.data(), size.width, size.height, size.width * 4};
    // blockMeans reads one byte per sample and whole bytes per pixel, so packed or deeper formats,
    // and those without a known pixel format, take the other path.
    if (own && image.bitsPerComponent() == 8 && image.bitsPerPixel() % 8 == 0) {
        // Most sources: averaged in their own 8-bit samples, so that only the
        // small picture goes through the colour conversion.
        const std::int64_t channels = image.bitsPerPixel() / 8;
        const std::vector<std::uint8_t> reduced = blockMeans(image, channels, by, size);
        platform::PixelConverter::make(*own, premultipliedRGBA())
            ->convert(platform::ConstPixels{reduced.data(), size.width, size.height, size.width * channels},
                      destination);
    } else {
        const std::vector<float> samples = platform::areaScaler::scale(image, premultipliedRGBA(), 4, size.width,
                                                                       size.height, [] { Cancellation::check(); });
        std::transform(samples.begin(), samples.end(), picture.pixels.begin(), [](float sample) {
            // Adding 0.5 before the truncating cast rounds to nearest, so 99.6 becomes 100. The
            // clamp comes first because casting a float outside the byte's range is undefined.
            return static_cast<std::uint8_t>(std::clamp(sample + 0.5f, 0.0f, 255.0f));
        });
    }
    picture.seconds.scale = Clock::secondsSince(started);
    return picture;
}

} // namespace veltrane::direct
