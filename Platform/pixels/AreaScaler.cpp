/*
 * Scales an image into float samples in two separable passes: each source row is first averaged
 * across into one row of the wanted width, which is then added, weighted, to the destination rows
 * it overlaps. Rows are taken in bands and go through a reused conversion buffer unless the stored
 * bytes already have the wanted layout. Because the output accumulates, a destination row is
 * complete only once the last source row that feeds it has been added. A request at the image's
 * own size skips the weights and just copies samples to float.
 */
#include "Platform/pixels/AreaScaler.h"

#include <algorithm>
#include <cmath>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

// Bounds the conversion buffer and sets how often poll runs: 600 rows go through as bands of 256,
// 256 and 88.
constexpr std::int64_t bandRows = 256;

// For each destination index, the source indices it covers and the share of
// its footprint each one takes; the shares of one index sum to one.
struct AreaWeights {
    std::vector<std::int64_t> first;
    std::vector<std::vector<float>> shares;

    // Index d covers the stretch from d to d + 1 steps of the source. Five pixels into two give a
    // step of 2.5: index 0 takes pixels 0, 1, 2 with shares 0.4, 0.4, 0.2, and index 1 takes
    // pixels 2, 3, 4 with 0.2, 0.4, 0.4.
    AreaWeights(std::int64_t sourceLength, std::int64_t destinationLength)
        : first(static_cast<std::size_t>(destinationLength)), shares(static_cast<std::size_t>(destinationLength))
    {
        const double step = static_cast<double>(sourceLength) / static_cast<double>(destinationLength);
        for (std::int64_t d = 0; d < destinationLength; ++d) {
            const double begin = static_cast<double>(d) * step, end = static_cast<double>(d + 1) * step;
            const auto low = static_cast<std::int64_t>(std::floor(begin));
            // Rounding can put the last end just above sourceLength, and its ceiling would then
            // name a pixel past the edge.
            const auto high = std::min(sourceLength, static_cast<std::int64_t>(std::ceil(end)));
            first[static_cast<std::size_t>(d)] = low;
            for (std::int64_t s = low; s < high; ++s) {
                const double overlap =
                    std::min(end, static_cast<double>(s + 1)) - std::max(begin, static_cast<double>(s));
                // One entry is pushed for each s, so entry k belongs to source index first + k;
                // scale relies on that in both directions.
                shares[static_cast<std::size_t>(d)].push_back(static_cast<float>(std::max(0.0, overlap) / step));
            }
        }
    }
};

} // namespace

std::vector<float> areaScaler::scale(const PlatformImage& image, const PixelFormat& format, std::int64_t channels,
                                     std::int64_t width, std::int64_t height, const std::function<void()>& poll)
{
    const auto sourceFormat = PixelFormat::of(image);
    if (!sourceFormat)
        throw PlatformError(PlatformError::Kind::unsupported, "drawing an image the converter cannot read");
    // Pixels already in the wanted format are read where they lie.
    const bool asStored = *sourceFormat == format && image.bitsPerPixel() == channels * 8;
    const auto converter = asStored ? nullptr : PixelConverter::make(*sourceFormat, format);
    if (width == image.width() && height == image.height()) {
        // Every footprint is one source pixel: the samples as they are, row by row.
        std::vector<float> out(static_cast<std::size_t>(width * height * channels));
        // Samples are one byte each, so this is also the stride in bytes of the converted rows.
        const std::int64_t rowSamples = width * channels;
        std::vector<std::uint8_t> converted(
            asStored ? 0 : static_cast<std::size_t>(rowSamples * std::min(bandRows, height)));
        for (std::int64_t top = 0; top < height; top += bandRows) {
            if (poll)
                poll();
            const std::int64_t rows = std::min(bandRows, height - top);
            if (converter)
                converter->convert(ConstPixels{image.row(top), width, rows, image.bytesPerRow()},
                                   MutablePixels{converted.data(), width, rows, rowSamples});
            // The buffer holds only the current band and is indexed by r, while the image and the
            // output are indexed by top + r.
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::uint8_t* source = converter ? converted.data() + r * rowSamples : image.row(top + r);
                float* destination = out.data() + (top + r) * rowSamples;
                for (std::int64_t i = 0; i < rowSamples; ++i)
                    destination[i] = source[i];
            }
        }
        return out;
    }
    const AreaWeights across(image.width(), width), down(image.height(), height);
    // Which destination rows each source row feeds, and with what share.
    std::vector<std::vector<std::pair<std::int64_t, float>>> feeds(static_cast<std::size_t>(image.height()));
    // Turns the weights round, from sources per destination row to destinations per source row, so
    // that the image can be read once from top to bottom. With five rows into two, source row 2
    // feeds rows 0 and 1 with 0.2 each.
    for (std::int64_t d = 0; d < height; ++d) {
        const auto& shares = down.shares[static_cast<std::size_t>(d)];
        for (std::size_t k = 0; k < shares.size(); ++k)
            feeds[static_cast<std::size_t>(down.first[static_cast<std::size_t>(d)] + static_cast<std::int64_t>(k))]
                .emplace_back(d, shares[k]);
    }
    std::vector<float> out(static_cast<std::size_t>(width * height * channels), 0.0f);
    const std::int64_t rowBytes = image.width() * channels;
    std::vector<std::uint8_t> band(asStored ? 0
                                            : static_cast<std::size_t>(rowBytes * std::min(bandRows, image.height())));
    // Reused for every source row without clearing, since each element is assigned before it is
    // read.
    std::vector<float> acrossRow(static_cast<std::size_t>(width * channels));
    for (std::int64_t top = 0; top < image.height(); top += bandRows) {
        if (poll)
            poll();
        const std::int64_t rows = std::min(bandRows, image.height() - top);
        if (converter)
            converter->convert(ConstPixels{image.row(top), image.width(), rows, image.bytesPerRow()},
                               MutablePixels{band.data(), image.width(), rows, rowBytes});
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* source = converter ? band.data() + r * rowBytes : image.row(top + r);
            for (std::int64_t d = 0; d < width; ++d) {
                const auto& shares = across.shares[static_cast<std::size_t>(d)];
                const std::int64_t first = across.first[static_cast<std::size_t>(d)];
                for (std::int64_t c = 0; c < channels; ++c) {
                    float sum = 0;
                    for (std::size_t k = 0; k < shares.size(); ++k)
                        sum += shares[k] * source[(first + static_cast<std::int64_t>(k)) * channels + c];
                    acrossRow[static_cast<std::size_t>(d * channels + c)] = sum;
                }
            }
            // The row is averaged across once, however many destination rows it feeds; when
            // enlarging, that can be several.
            for (const auto& [d, share] : feeds[static_cast<std::size_t>(top + r)]) {
                float* destination = out.data() + d * width * channels;
                for (std::int64_t i = 0; i < width * channels; ++i)
                    destination[i] += share * acrossRow[static_cast<std::size_t>(i)];
            }
        }
    }
    // Shares sum to one both ways, so samples stay within 0…255 but for float rounding, which a
    // caller storing bytes has to clamp.
    return out;
}

} // namespace veltrane::platform
