#include "VeltraneEngine/quality/ContentClassification.h"

#include "VeltraneEngine/foundation/RecordFields.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace veltrane {

namespace {

constexpr std::int64_t tileSize = qualityMetrics::tileSize;

// Set membership for at most 4097 keys of 24 bits: open addressing in a table
// twice that size, no allocation per key.
class ColourKeySet {
public:
    std::int64_t size() const noexcept { return size_; }
    void insert(std::uint32_t key) noexcept
    {
        std::uint32_t slot = (key * 2654435761u) >> (32 - bits);
        while (true) {
            std::uint32_t& entry = slots_[slot];
            if (entry == empty) {
                entry = key;
                ++size_;
                return;
            }
            if (entry == key)
                return;
            slot = (slot + 1) & (capacity - 1);
        }
    }

private:
    static constexpr int bits = 14;
    static constexpr std::uint32_t capacity = 1u << bits;
    static constexpr std::uint32_t empty = 0xFFFFFFFFu; // no 24-bit key
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(capacity, empty);
    std::int64_t size_ = 0;
};

std::int64_t countDistinctColours(const qualityMetrics::Planes& planes)
{
    const auto pixels = static_cast<std::int64_t>(planes.luma.size());
    const std::int64_t stride = pixels < ContentClassification::distinctColourSamples
                                    ? 1
                                    : pixels / ContentClassification::distinctColourSamples;
    ColourKeySet keys;
    for (std::int64_t i = 0; i < pixels; i += stride) {
        if (keys.size() > ContentClassification::distinctColourLimit)
            break;
        const auto at = static_cast<std::size_t>(i);
        keys.insert(std::uint32_t(planes.luma[at]) << 16 | std::uint32_t(planes.cb[at]) << 8 | planes.cr[at]);
    }
    return std::min(keys.size(), ContentClassification::distinctColourLimit);
}

} // namespace

namespace {

constexpr auto classificationFields =
    json::fields(json::required("kind", &ContentClassification::kind, ContentClassification::kindNames),
                 json::required("flatFraction", &ContentClassification::flatFraction),
                 json::required("gradientFraction", &ContentClassification::gradientFraction),
                 json::required("texturedFraction", &ContentClassification::texturedFraction),
                 json::required("edgeDenseFraction", &ContentClassification::edgeDenseFraction),
                 json::required("distinctColours", &ContentClassification::distinctColours),
                 json::required("hasTransparency", &ContentClassification::hasTransparency));

} // namespace

Json ContentClassification::toJson() const { return classificationFields.write(*this); }

ContentClassification ContentClassification::fromJson(const Json& value)
{
    return classificationFields.read(value, "ContentClassification");
}

ContentClassification ContentClassification::classify(const qualityMetrics::Planes& planes,
                                                      std::span<const double> tileEdgeFractions)
{
    const std::int64_t width = planes.width, height = planes.height;
    const std::int64_t across = (width + tileSize - 1) / tileSize, down = (height + tileSize - 1) / tileSize;
    const std::int64_t tiles = std::max<std::int64_t>(0, across * down);
    // Per tile: lowest and highest luma, sum of horizontal steps, steps counted;
    // every luma pixel is read once, row by row.
    std::vector<int> lowest(static_cast<std::size_t>(tiles), 255), highest(static_cast<std::size_t>(tiles), 0);
    std::vector<std::int64_t> stepSums(static_cast<std::size_t>(tiles), 0),
        stepCounts(static_cast<std::size_t>(tiles), 0);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = planes.luma.data() + y * width;
        const std::int64_t rowTile = (y / tileSize) * across;
        for (std::int64_t tx = 0; tx < across; ++tx) {
            const std::int64_t first = tx * tileSize, end = std::min(width, first + tileSize);
            int low = row[first], high = row[first];
            std::int64_t steps = 0;
            for (std::int64_t x = first + 1; x < end; ++x) {
                low = std::min<int>(low, row[x]);
                high = std::max<int>(high, row[x]);
                steps += std::abs(row[x] - row[x - 1]);
            }
            const auto t = static_cast<std::size_t>(rowTile + tx);
            lowest[t] = std::min(lowest[t], low);
            highest[t] = std::max(highest[t], high);
            stepSums[t] += steps;
            stepCounts[t] += end - first - 1;
        }
    }
    std::int64_t flat = 0, gradient = 0, textured = 0, edgeDense = 0;
    for (std::size_t t = 0; t < static_cast<std::size_t>(tiles); ++t) {
        const double edgeFraction = t < tileEdgeFractions.size() ? tileEdgeFractions[t] : 0.0;
        if (edgeFraction >= qualityMetrics::edgeTileFraction) {
            ++edgeDense;
        } else if (highest[t] - lowest[t] > 2) {
            const double meanStep =
                static_cast<double>(stepSums[t]) / static_cast<double>(std::max<std::int64_t>(stepCounts[t], 1));
            if (meanStep <= 1.5)
                ++gradient;
            else
                ++textured;
        } else {
            ++flat;
        }
    }
    ContentClassification c;
    const double count = static_cast<double>(std::max<std::int64_t>(tiles, 1));
    c.flatFraction = static_cast<double>(flat) / count;
    c.gradientFraction = static_cast<double>(gradient) / count;
    c.texturedFraction = static_cast<double>(textured) / count;
    c.edgeDenseFraction = static_cast<double>(edgeDense) / count;
    if (c.texturedFraction >= 0.3)
        c.kind = Kind::photographic;
    else if (c.texturedFraction + c.gradientFraction >= 0.4 && c.edgeDenseFraction < 0.3)
        c.kind = Kind::photographic;
    else if (c.edgeDenseFraction >= 0.3 && c.texturedFraction < 0.2)
        c.kind = Kind::text;
    else if (c.texturedFraction < 0.2 && c.flatFraction >= 0.4)
        c.kind = Kind::graphics;
    else
        c.kind = Kind::mixed;
    c.distinctColours = countDistinctColours(planes);
    c.hasTransparency = std::any_of(planes.alpha.begin(), planes.alpha.end(), [](float a) { return a < 1.0f; });
    return c;
}

} // namespace veltrane
