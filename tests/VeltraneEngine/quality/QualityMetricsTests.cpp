/*
 * Exercises the image quality measurements by comparing them with slower, independent
 * recomputations, with hand-worked numbers and with values that must come out neutral. The helpers
 * build repeatable planes and images from a seed, and recompute one similarity window or a whole
 * set of measurements step by step. Tests of single functions work on bare planes, while tests of
 * measure go through images, so they also cover colour conversion, magnification and splitting
 * into row bands. Many comparisons are exact rather than approximate, so a change in the order of
 * floating-point operations on either side can fail them. The tests that set a worker limit or a
 * cancellation token undo that before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include "Platform/system/RowBands.h"
#include "VeltraneEngine/colour/ColourScience.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/quality/QualityMetrics.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ColourSpace;
using platform::PlatformImage;
using Plane = std::vector<std::uint8_t>;

namespace {

// The fixed seed makes a plane repeatable within one standard library, but the numbers a
// uniform_int_distribution yields are not the same in all of them, so no test should expect
// particular values. Equal low and high bounds give a constant plane.
Plane randomPlane(std::int64_t width, std::int64_t height, unsigned seed, int low = 0, int high = 255)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(low, high);
    Plane plane(static_cast<std::size_t>(width * height));
    for (auto& p : plane)
        p = static_cast<std::uint8_t>(value(random));
    return plane;
}

// A photograph-like opaque image: smooth gradients, a few hard edges and noise.
std::vector<std::uint32_t> photoColours(std::int64_t width, std::int64_t height, unsigned seed, int noise)
{
    // One generator serves all pixels and all three channels, so a pixel's noise depends on every
    // draw before it. Changing the loop order or the order in which r, g and b are made changes
    // the whole image.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    std::vector<std::uint32_t> colours;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            auto channel = [&](double base) {
                // The clamp comes before the conversion to unsigned: a negative sum would
                // otherwise turn into a huge number and spill into the neighbouring channels once
                // shifted.
                return static_cast<std::uint32_t>(std::clamp(static_cast<int>(base) + jitter(random), 0, 255));
            };
            // Squares of 24 pixels alternate along diagonals. Pixel (0, 0) gives 0 and is inside,
            // (24, 0) gives 1 and is outside, and (48, 24) gives 2 + 1 = 3 and is inside again.
            // The jumps in red and blue at the borders of these squares are the hard edges.
            const bool inside = (x / 24 + y / 24) % 3 == 0;
            const std::uint32_t r = channel(inside ? 220 : 40 + 150.0 * x / width);
            const std::uint32_t g = channel(60 + 120.0 * y / height);
            const std::uint32_t b = channel(inside ? 30 : 128 + 60 * std::sin(x * 0.05));
            // Red is in the highest byte and alpha, here fully opaque, in the lowest. Every packed
            // colour in these tests has this layout.
            colours.push_back(r << 24 | g << 16 | b << 8 | 0xFF);
        }
    return colours;
}

PlatformImage photo(std::int64_t width, std::int64_t height, unsigned seed = 1, int noise = 3)
{
    return veltrane::testing::rgbaImage(width, height, photoColours(width, height, seed, noise));
}

// The window formula straight from the pixels, for one 8 × 8 window.
double directWindow(const Plane& x, const Plane& y, std::int64_t width, std::int64_t left, std::int64_t top)
{
    // The sums are kept as integers, so they are exact whatever order the pixels are visited in.
    // The largest, q, is at most 64 × 2 × 255², far below the limits of both int64 and double.
    std::int64_t n = 0, o = 0, p = 0, q = 0;
    for (std::int64_t r = top; r < top + 8; ++r)
        for (std::int64_t c = left; c < left + 8; ++c) {
            const std::int64_t a = x[r * width + c], b = y[r * width + c];
            n += a;
            o += b;
            p += a * b;
            q += a * a + b * b;
        }
    // This is the standard formula multiplied through to avoid dividing by the pixel count. N × O
    // is 64² times the product of the means, and 64P − NO is 64 × 63 times the sample covariance.
    // The constants scale alike: 4096 × 2.55² = 26634.24 becomes 26634, and 4032 × 7.65² =
    // 235962.72 becomes 235963. Rounding starts only at the products of the two brackets, and a
    // test compares the result exactly, so keep the grouping.
    const double N = double(n), O = double(o), P = double(p), Q = double(q);
    return ((2 * N * O + 26634) * (2 * (64 * P - N * O) + 235963)) /
           ((N * N + O * O + 26634) * (64 * Q - N * N - O * O + 235963));
}

// The textbook structural similarity of one 8 × 8 window, from its means,
// sample variances and covariance, with the unscaled constants (0.01 × 255)²
// and (0.03 × 255)².
double standardWindow(const Plane& x, const Plane& y, std::int64_t width, std::int64_t left, std::int64_t top)
{
    // Two passes are needed, since the deviations in the second loop are taken from the finished
    // means. Dividing by 63 rather than 64 gives the sample variance, which is what the scaled
    // constants in directWindow assume.
    double meanX = 0, meanY = 0;
    for (std::int64_t r = top; r < top + 8; ++r)
        for (std::int64_t c = left; c < left + 8; ++c) {
            meanX += x[r * width + c] / 64.0;
            meanY += y[r * width + c] / 64.0;
        }
    double varianceX = 0, varianceY = 0, covariance = 0;
    for (std::int64_t r = top; r < top + 8; ++r)
        for (std::int64_t c = left; c < left + 8; ++c) {
            const double a = x[r * width + c] - meanX, b = y[r * width + c] - meanY;
            varianceX += a * a / 63;
            varianceY += b * b / 63;
            covariance += a * b / 63;
        }
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    return ((2 * meanX * meanY + c1) * (2 * covariance + c2)) /
           ((meanX * meanX + meanY * meanY + c1) * (varianceX + varianceY + c2));
}

// Both arguments are copies, so clearing the elapsed time does not touch the caller's values.
// Every other field must match exactly, and a mismatch prints both sides as JSON.
void expectEqualButSeconds(QualityMeasurements a, QualityMeasurements b)
{
    a.seconds = b.seconds = 0;
    EXPECT_EQ(a, b) << a.toJson().dump() << "\n" << b.toJson().dump();
}

// The measurement from the whole-plane functions, one after another, of the
// images as measured: magnified when smaller than a window.
QualityMeasurements wholePlaneMeasure(const PlatformImage& givenCandidate, const PlatformImage& givenReference)
{
    // The factors come from the reference alone and are applied to both images, so the two must
    // have the same dimensions. A side of 8 or more has the factor 1.
    const std::int64_t across = qualityMetrics::magnification(givenReference.width());
    const std::int64_t down = qualityMetrics::magnification(givenReference.height());
    const PlatformImage candidate = qualityMetrics::magnified(givenCandidate, across, down);
    const PlatformImage reference = qualityMetrics::magnified(givenReference, across, down);
    // Both images are converted to the space chosen from the reference. Giving each its own space
    // would compare numbers that do not mean the same colour.
    const auto space = qualityMetrics::measurementColourSpace(reference);
    const auto r = qualityMetrics::makePlanes(reference, space), c = qualityMetrics::makePlanes(candidate, space);
    EXPECT_TRUE(r && c);
    // A fatal ASSERT cannot be used in a function that returns a value, so the failed expectation
    // is recorded above and the function leaves here before it dereferences an empty result.
    if (!r || !c)
        return {};
    const std::int64_t width = r->width, height = r->height;
    QualityMeasurements m;
    const auto map = qualityMetrics::ssimMap(r->luma, c->luma, width, height);
    double sum = 0;
    // The values are added in map order. The sum depends on that order in its last bits, and the
    // result is later compared exactly with the banded measurement.
    for (const double value : map.values)
        sum += value;
    m.ssim = sum / static_cast<double>(map.values.size());
    // The worse of the two chroma planes counts, so damage to one of them is not averaged away by
    // the other.
    m.chromaSSIM = std::min(qualityMetrics::ssimMean(r->cb, c->cb, width, height),
                            qualityMetrics::ssimMean(r->cr, c->cr, width, height));
    const auto edges = qualityMetrics::edgeAnalysis(r->luma, width, height);
    // The flags let the first tile found set the minimum, rather than whatever the field held
    // before. If no tile reaches the edge limit, worstEdgeTileSSIM keeps its default value.
    bool anyTile = false, anyEdgeTile = false;
    for (const auto& tile : qualityMetrics::tileMeans(qualityMetrics::tileSize, width, height, map)) {
        m.worstTileSSIM = anyTile ? std::min(m.worstTileSSIM, tile.mean) : tile.mean;
        anyTile = true;
        // tile.tile is the index in the full tile grid, which is how tileFractions is laid out.
        // The position in the list from tileMeans differs from it as soon as a tile without
        // windows has been left out.
        if (edges.tileFractions[static_cast<std::size_t>(tile.tile)] >= qualityMetrics::edgeTileFraction) {
            m.worstEdgeTileSSIM = anyEdgeTile ? std::min(m.worstEdgeTileSSIM, tile.mean) : tile.mean;
            anyEdgeTile = true;
        }
    }
    m.psnr = qualityMetrics::psnr(r->luma, c->luma);
    const auto colour = qualityMetrics::colourDifference(*r, *c);
    m.deltaE2000Mean = colour.mean;
    m.deltaE2000P99 = colour.p99;
    m.deltaE2000WorstTile = colour.worstTile;
    m.colourCast = colour.cast;
    const auto alpha = qualityMetrics::alphaErrors(*r, *c);
    m.alphaMaxError = alpha.maximum;
    m.alphaMeanError = alpha.mean;
    m.alphaChangedFraction = alpha.changedFraction;
    const auto smoothTiles = qualityMetrics::smoothTileMeasures(*r, *c);
    // Blockiness is taken as candidate minus reference, so steps already present in the original
    // cancel out and the difference may be negative. The smooth tile measures are computed once
    // and serve both blocking and the two banding fields.
    m.blocking = qualityMetrics::blocking(qualityMetrics::blockiness(c->luma, width, height) -
                                              qualityMetrics::blockiness(r->luma, width, height),
                                          smoothTiles);
    // The edges are those of the reference, so false edges that the candidate has gained do not
    // move the zone in which errors are counted.
    m.ringing = qualityMetrics::ringing(r->luma, c->luma, edges.edges, width, height);
    m.banding = smoothTiles.banding;
    m.worstTileBanding = smoothTiles.worstTileBanding;
    const auto detail = qualityMetrics::detailRetention(r->luma, c->luma, width, height);
    m.detailRetention = detail.overall;
    m.worstTileDetailRetention = detail.worstTile;
    // The reported size is that of the image as given, not of its magnified form: a 13 × 7 image
    // reports a height of 7 although its planes are 14 high. The seconds field is left alone,
    // which is why comparisons go through expectEqualButSeconds.
    m.width = givenReference.width();
    m.height = givenReference.height();
    return m;
}

// opaque and none show the same colours but differ in pixel format: the first has an alpha channel
// filled with 255, the second has no such channel.
enum class Alpha { none, opaque, varying };

// photo() without an alpha channel, with an opaque one, or with alpha that
// varies from pixel to pixel.
PlatformImage photoWith(Alpha alpha, std::int64_t width, std::int64_t height, unsigned seed, int noise)
{
    std::vector<std::uint32_t> colours = photoColours(width, height, seed, noise);
    // Alpha runs from 166 to 255 and never reaches transparency. The seed shifts the pattern, so
    // reference and candidate made with seeds 1 and 7 differ in alpha: at pixel 0 they have 254
    // and 248.
    if (alpha == Alpha::varying)
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = (colours[i] & 0xFFFFFF00u) | (0xFFu - (i * 7 + seed) % 90);
    if (alpha != Alpha::none)
        return veltrane::testing::rgbaImage(width, height, colours);
    veltrane::testing::ImageDescription imageDescription;
    imageDescription.width = width;
    imageDescription.height = height;
    imageDescription.bitsPerPixel = 24;
    imageDescription.alpha = AlphaInfo::none;
    // The shifts take red, green and blue from the top down and drop the alpha byte. Three bytes
    // per pixel follow one another without padding between rows, matching the 24 bits per pixel
    // set above.
    for (const std::uint32_t colour : colours)
        for (const int shift : {24, 16, 8})
            imageDescription.bytes.push_back(static_cast<std::uint8_t>(colour >> shift));
    return veltrane::testing::makeImage(imageDescription);
}

} // namespace

TEST(QualityMeasurementsJson, RoundTripsAndLeavesOutAnAbsentPSNR)
{
    // Only a few fields are given values that differ from one another, and the negative blocking
    // checks that the sign survives. psnr stays empty, which must show as a missing key and not as
    // a null.
    QualityMeasurements m;
    m.ssim = 0.97;
    m.blocking = -0.25;
    m.width = 4;
    m.height = 3;
    m.seconds = 0.5;
    Json written = m.toJson();
    EXPECT_FALSE(written.contains("psnr"));
    // The worst region's banding is left out where it equals the mean, so a
    // measurement stored before it was kept reads and writes back unchanged.
    EXPECT_EQ(written.size(), 19u);
    EXPECT_EQ(QualityMeasurements::fromJson(written), m);
    // This stands for a stored measurement that has banding but no value for its worst region.
    // Reading must fill the worst region with the same 0.5, and writing must drop it again, or the
    // stored form would change.
    Json older = written;
    older["banding"] = 0.5;
    const QualityMeasurements read = QualityMeasurements::fromJson(older);
    EXPECT_EQ(read.banding, 0.5);
    EXPECT_EQ(read.worstTileBanding, 0.5);
    EXPECT_EQ(read.toJson(), older);
    QualityMeasurements worse = m;
    worse.worstTileBanding = 0.75;
    // The one extra key is the worst region's banding, written now because 0.75 differs from the
    // mean.
    EXPECT_EQ(worse.toJson().size(), 20u);
    EXPECT_EQ(QualityMeasurements::fromJson(worse.toJson()), worse);
    // A null is accepted on reading and means the same as a missing key, although toJson does not
    // write one.
    written["psnr"] = nullptr;
    EXPECT_EQ(QualityMeasurements::fromJson(written), m);
    m.psnr = 41.5;
    EXPECT_EQ(QualityMeasurements::fromJson(m.toJson()), m);
    // Unlike psnr, ssim is required: without it decoding throws instead of falling back to a
    // default.
    written.erase("ssim");
    EXPECT_THROW(QualityMeasurements::fromJson(written), JsonDecodingError);
}

// Odd sizes make sure that windows which would run over the right or bottom border are dropped.
// Windows start every 4 pixels, so a width of 37 gives (37 − 8) / 4 + 1 = 8 of them and a height
// of 29 gives (29 − 8) / 4 + 1 = 6.
TEST(QualityMetricsSSIM, WindowsUseTheIntegerConstantsOnTheSumsAsWritten)
{
    const std::int64_t width = 37, height = 29;
    const Plane x = randomPlane(width, height, 1), y = randomPlane(width, height, 2);
    const auto map = qualityMetrics::ssimMap(x, y, width, height);
    ASSERT_EQ(map.width, 8);
    ASSERT_EQ(map.height, 6);
    for (std::int64_t j = 0; j < map.height; ++j)
        for (std::int64_t i = 0; i < map.width; ++i)
            EXPECT_EQ(map.values[j * map.width + i], directWindow(x, y, width, 4 * i, 4 * j)) << i << "," << j;
    // The expected mean is summed in the map's own order so that it can be compared bit for bit.
    double sum = 0;
    for (double v : map.values)
        sum += v;
    EXPECT_EQ(qualityMetrics::ssimMean(x, y, width, height), sum / double(map.values.size()));
    // Identical planes give exactly 1, not just nearly: with x equal to y, the numerator and the
    // denominator of the window formula are the same number.
    EXPECT_EQ(qualityMetrics::ssimMean(x, x, width, height), 1.0);
}

// Whatever the windows' means, near black as in a night sky or bright, each
// window is the standard structural similarity (up to the rounding of the
// scaled constants): a window of mean 0.5 against one of 0 is nearly alike, not
// a third alike, and black against luma 1 is 0.87 alike, not 0.09.
TEST(QualityMetricsSSIM, WindowsAreTheStandardSimilarityAtEveryMean)
{
    struct Case {
        const char* name;
        int referenceLow, referenceHigh, candidateLow, candidateHigh;
        double atLeast; // the standard value's floor (-1, the least any window can be, where none is shown)
    };
    // The first two floors can be worked out by hand. For a mean of 0.5 against black, 6.5025 /
    // 6.7525 times about 0.996 for the variances gives 0.959. For black against 1, 6.5025 / 7.5025
    // gives 0.867.
    const Case cases[] = {
        {"mean 0.5 against black", 0, 1, 0, 0, 0.95},
        {"black against luma 1 throughout", 0, 0, 1, 1, 0.85},
        {"night sky against a smoothed one", 0, 6, 2, 3, -1},
        {"near black against near black", 0, 3, 0, 3, -1},
        {"mid grey with noise", 100, 140, 110, 130, -1},
        {"bright against a shade darker", 245, 255, 235, 245, -1},
        {"black against white", 0, 0, 255, 255, -1},
        {"anything", 0, 255, 0, 255, -1},
    };
    const std::int64_t width = 24, height = 16;
    // The seed moves on for each plane, so the two planes of a case are not copies of one another
    // even where their value ranges are equal.
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plane x = randomPlane(width, height, seed++, c.referenceLow, c.referenceHigh);
        const Plane y = randomPlane(width, height, seed++, c.candidateLow, c.candidateHigh);
        // This condition matches the first case alone. Random values would give a mean that only
        // comes near 0.5, so they are replaced by a checkerboard: the row number i / width shifts
        // the pattern by one on each row, and every 8 × 8 window then holds exactly 32 ones.
        if (c.referenceHigh == 1)
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<std::uint8_t>((i + i / width) % 2); // exactly half the pixels at 1
        const auto map = qualityMetrics::ssimMap(x, y, width, height);
        // A 24 × 16 plane has 5 windows across and 3 down.
        ASSERT_EQ(map.values.size(), 15u);
        for (std::int64_t j = 0; j < map.height; ++j)
            for (std::int64_t i = 0; i < map.width; ++i) {
                const double standard = standardWindow(x, y, width, 4 * i, 4 * j);
                // The relative part covers the rounded constants: 26634 in place of 26634.24 is
                // off by about 9 parts in a million. The small absolute part is for windows whose
                // similarity is close to 0, where a relative limit alone would shrink to nothing.
                EXPECT_NEAR(map.values[j * map.width + i], standard, 2e-5 * std::abs(standard) + 1e-7)
                    << i << "," << j;
                EXPECT_GE(standard, c.atLeast);
            }
    }
}

// Sizes passed to ssimMap, ssimMean and tileMeans are those of the plane as given, and the
// magnification happens behind them. The map, however, counts the windows of the magnified plane:
// 14 × 20 gives 2 across and 4 down.
TEST(QualityMetricsSSIM, PlanesUnderEightPixelsAreMeasuredMagnified)
{
    // 7 × 20 is magnified to 14 × 20: each value twice across.
    const Plane x = randomPlane(7, 20, 3);
    Plane y = x;
    auto map = qualityMetrics::ssimMap(x, y, 7, 20);
    EXPECT_EQ(map.width, 2);
    EXPECT_EQ(map.height, 4);
    EXPECT_EQ(map.values, std::vector<double>(8, 1.0));
    // Flipping the lowest bit changes the value by exactly 1 in either direction and cannot wrap,
    // which adding 1 to a random byte could.
    y[50] ^= 1;
    map = qualityMetrics::ssimMap(x, y, 7, 20);
    const Plane wideX = qualityMetrics::magnifiedPlane(x, 7, 20, 2, 1), wideY = qualityMetrics::magnifiedPlane(y, 7, 20, 2, 1);
    ASSERT_EQ(wideX.size(), 280u);
    // Pixel 50 is row 7, column 1: columns 2 and 3 of row 7 when magnified.
    EXPECT_EQ(wideX[7 * 14 + 2], x[50]);
    EXPECT_EQ(wideX[7 * 14 + 3], x[50]);
    EXPECT_EQ(map.values, qualityMetrics::ssimMap(wideX, wideY, 14, 20).values);
    // One code value in one pixel is a small difference, not a different image.
    const double mean = qualityMetrics::ssimMean(x, y, 7, 20);
    EXPECT_GT(mean, 0.99);
    EXPECT_LT(mean, 1.0);
    // The tile grid is also described by the unmagnified size, while the map comes from the
    // magnified plane. All 8 windows fall in the one tile, so its mean must be the overall mean.
    const auto tiles = qualityMetrics::tileMeans(32, 7, 20, map);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].tile, 0);
    EXPECT_DOUBLE_EQ(tiles[0].mean, mean);
}

// The factor is the smallest whole number that brings a side to at least 8. A side of 3 needs 3
// and becomes 9, and a side of 5 needs 2 and becomes 10. A side that is long enough already is
// left as it is.
TEST(QualityMetricsSSIM, MagnificationRepeatsEveryPixelToAWindowsSide)
{
    struct Case {
        std::int64_t side;
        std::int64_t factor;
    };
    for (const Case c : {Case{1, 8}, Case{2, 4}, Case{3, 3}, Case{5, 2}, Case{7, 2}, Case{8, 1}, Case{100, 1}})
        EXPECT_EQ(qualityMetrics::magnification(c.side), c.factor) << c.side;

    // A 3 × 1 image of three colours becomes 9 × 8, each colour three columns wide on every row.
    const PlatformImage image =
        veltrane::testing::rgbaImage(3, 1, {0xFF000080u, 0x00FF00FFu, 0x0000FF40u});
    const PlatformImage large = qualityMetrics::magnified(image, 3, 8);
    ASSERT_EQ(large.width(), 9);
    ASSERT_EQ(large.height(), 8);
    const std::vector<std::uint8_t> rows = veltrane::testing::packedRows(large);
    const std::vector<std::uint8_t> original = veltrane::testing::packedRows(image);
    // x / 3 is a whole-number division that finds the source column: x = 5 gives column 1, whose
    // four bytes start at offset 4. The row does not enter the source index, as the original has
    // just one row. Alpha is repeated along with the colours.
    for (std::int64_t y = 0; y < 8; ++y)
        for (std::int64_t x = 0; x < 9; ++x)
            for (std::int64_t c = 0; c < 4; ++c)
                ASSERT_EQ(rows[static_cast<std::size_t>((y * 9 + x) * 4 + c)], original[static_cast<std::size_t>(x / 3 * 4 + c)])
                    << x << "," << y;
}

TEST(QualityMetricsTiles, NarrowLastColumnsReceiveNoWindowsWhileEdgeFractionsListThem)
{
    struct Case {
        std::int64_t width;
        std::size_t tilesPerRow;
    };
    // All three widths have 32 tile columns, the last starting at pixel 992. At 1000 wide the last
    // window starts at 992 and falls into that column. At 999 the last start is 988, and at 993 it
    // is 984, so the column stays empty and is left out of the list.
    for (const Case c : {Case{1000, 32}, Case{999, 31}, Case{993, 31}}) {
        const std::int64_t height = 64;
        const Plane x = randomPlane(c.width, height, 4), y = randomPlane(c.width, height, 5);
        const auto map = qualityMetrics::ssimMap(x, y, c.width, height);
        const auto tiles = qualityMetrics::tileMeans(32, c.width, height, map);
        EXPECT_EQ(tiles.size(), 2 * c.tilesPerRow) << c.width;
        // Tile indices count every column of the grid, so the second row starts at 32.
        EXPECT_EQ(tiles[c.tilesPerRow].tile, 32) << c.width;
        const auto edges = qualityMetrics::edgeAnalysis(x, c.width, height);
        // Edge fractions are per pixel area, not per window, so both rows list all 32 columns at
        // each of these widths.
        EXPECT_EQ(edges.tileFractions.size(), 64u) << c.width;
        // The windows of a tile are those whose top-left pixel lies in it.
        double sum = 0;
        int count = 0;
        // These are the windows of the second tile in the second row. Window starts are 4 × i and
        // 4 × j, so i from 8 to 15 means columns 32 to 60. j stops at 14, because a window at row
        // 60 would run past the height of 64, leaving 7 × 8 = 56 windows.
        for (std::int64_t j = 8; j < 15; ++j)
            for (std::int64_t i = 8; i < 16; ++i) {
                sum += map.values[j * map.width + i];
                ++count;
            }
        EXPECT_EQ(tiles[c.tilesPerRow + 1].mean, sum / count);
    }
}

TEST(QualityMetricsMeasure, EdgeTilesArePairedWithTheirOwnTilesWhenALastColumnHasNoWindow)
{
    // 993 wide: the last tile column is one pixel wide. Edges only in the last two
    // full columns of the second tile row; a mistaken pairing by position would
    // pick other tiles.
    const std::int64_t width = 993, height = 64;
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height), 0x808080FF);
    for (std::int64_t y = 32; y < 64; ++y)
        for (std::int64_t x = 29 * 32; x < 31 * 32; ++x)
            colours[y * width + x] = (x / 3 + y / 3) % 2 ? 0xFFFFFFFF : 0x000000FF;
    const PlatformImage reference = veltrane::testing::rgbaImage(width, height, colours);
    auto damaged = colours;
    // The grey patch starts 4 pixels into its tile and 8 rows down, which keeps it clear of all
    // windows of the neighbouring tiles: the last window of the tile to the left ends at pixel
    // 963, and the patch begins at 964. The damage therefore belongs to grid tile 62 alone, which
    // is at position 61 in the list.
    for (std::int64_t y = 40; y < 56; ++y)
        for (std::int64_t x = 30 * 32 + 4; x < 30 * 32 + 20; ++x)
            damaged[y * width + x] = 0x808080FF;
    const PlatformImage candidate = veltrane::testing::rgbaImage(width, height, damaged);
    const auto m = qualityMetrics::measure(candidate, reference);
    const auto space = qualityMetrics::measurementColourSpace(reference);
    const auto r = qualityMetrics::makePlanes(reference, space), c = qualityMetrics::makePlanes(candidate, space);
    const auto tiles =
        qualityMetrics::tileMeans(32, width, height, qualityMetrics::ssimMap(r->luma, c->luma, width, height));
    const auto edges = qualityMetrics::edgeAnalysis(r->luma, width, height);
    double worstEdge = 1;
    // The expected value is looked up by grid index. The limit is written out here, whereas
    // wholePlaneMeasure reads edgeTileFraction, so a change of that constant has to be carried
    // over by hand.
    for (const auto& tile : tiles)
        if (edges.tileFractions[tile.tile] >= 0.08)
            worstEdge = std::min(worstEdge, tile.mean);
    EXPECT_LT(m.worstEdgeTileSSIM, 0.9);
    EXPECT_EQ(m.worstEdgeTileSSIM, worstEdge);
    // The overall worst tile must be this same edge tile, since no window outside it sees a
    // changed pixel.
    EXPECT_EQ(m.worstTileSSIM, m.worstEdgeTileSSIM);
}

TEST(QualityMetricsPlanes, FollowTheBT709FormulasOverMidGreyWithHalvesAwayFromZero)
{
    // A transparent pixel is mid-grey whatever its colour; red at half alpha is
    // composited before the luma and chroma are formed.
    const PlatformImage image = veltrane::testing::rgbaImage(3, 1, {0xFF000000, 0xFF000080, 0x336699FF});
    const auto planes = qualityMetrics::makePlanes(image, ColourSpace::sRGB());
    ASSERT_TRUE(planes);
    // The whole computation is in float and in a fixed order, because a value close to a half
    // could round to another byte if it were worked out more precisely. The chroma divisors 1.8556
    // and 1.5748 are 2 × (1 − 0.0722) and 2 × (1 − 0.2126), which bring each difference into the
    // range −0.5 to 0.5 before the offset.
    auto expected = [](float r, float g, float b, float a) {
        const float red = r * a + (1 - a) * 0.5f, green = g * a + (1 - a) * 0.5f, blue = b * a + (1 - a) * 0.5f;
        const float y = 0.2126f * red + 0.7152f * green + 0.0722f * blue;
        auto byte = [](float v) { return static_cast<int>(std::round(std::clamp(v, 0.0f, 255.0f))); };
        return std::array<int, 3>{byte(y * 255), byte(((blue - y) / 1.8556f + 0.5f) * 255),
                                  byte(((red - y) / 1.5748f + 0.5f) * 255)};
    };
    // The third pixel has round values because 0x33, 0x66 and 0x99 are 51, 102 and 153, which are
    // 0.2, 0.4 and 0.6 of 255. The alpha of the second is 128 / 255, slightly more than one half.
    const std::array<std::array<int, 3>, 3> wanted = {expected(1, 0, 0, 0), expected(1, 0, 0, 128 / 255.0f),
                                                      expected(0.2f, 0.4f, 0.6f, 1)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(planes->luma[i], wanted[i][0]) << i;
        EXPECT_EQ(planes->cb[i], wanted[i][1]) << i;
        EXPECT_EQ(planes->cr[i], wanted[i][2]) << i;
    }
    EXPECT_EQ(planes->luma[0], 128);
    EXPECT_EQ(planes->cb[0], 128); // 127.5 rounds away from zero
    // The linear values are composited over the same grey: an encoded 0.5 is about 0.214 in linear
    // light. Alpha itself is kept as it was in the image, so differences in it can be measured
    // separately.
    EXPECT_FLOAT_EQ(planes->linear[0], 0.21404f);
    EXPECT_FLOAT_EQ(planes->alpha[1], 128 / 255.0f);
}

TEST(QualityMetricsPlanes, MeasurementSpaceIsTheReferencesRGBSpaceElseSRGB)
{
    auto imageIn = [](ColourSpace::Ptr space, AlphaInfo alpha, std::int64_t bitsPerPixel) {
        veltrane::testing::ImageDescription imageDescription;
        imageDescription.width = 1;
        imageDescription.height = 1;
        imageDescription.space = std::move(space);
        imageDescription.alpha = alpha;
        imageDescription.bitsPerPixel = bitsPerPixel;
        // One pixel of zero bytes is enough, since these checks depend on the image's colour space
        // and not on its contents.
        imageDescription.bytes.assign(static_cast<std::size_t>(bitsPerPixel / 8), 0);
        return veltrane::testing::makeImage(imageDescription);
    };
    EXPECT_EQ(qualityMetrics::measurementColourSpace(imageIn(ColourSpace::displayP3(), AlphaInfo::last, 32)),
              ColourSpace::displayP3());
    EXPECT_EQ(qualityMetrics::measurementColourSpace(imageIn(ColourSpace::genericGrayGamma2_2(), AlphaInfo::none, 8)),
              ColourSpace::sRGB());
    // For an indexed space the answer is the space its palette is written in, so the image is not
    // treated like the grey one, which falls back to sRGB.
    const auto palette = ColourSpace::indexed(ColourSpace::displayP3(), {1, 2, 3});
    EXPECT_EQ(qualityMetrics::measurementColourSpace(imageIn(palette, AlphaInfo::none, 8)), ColourSpace::displayP3());
}

// The three pixels are off by 0, 1 and 2 steps of 1/255. The one-step error still counts towards
// the mean, (0 + 1 + 2) / 3 steps, but not towards the changed fraction, which is one pixel in
// three.
TEST(QualityMetricsAlpha, ExactlyOneEightBitStepIsNotAChange)
{
    const PlatformImage reference = veltrane::testing::rgbaImage(3, 1, {0x808080FF, 0x808080FF, 0x808080FF});
    const PlatformImage candidate = veltrane::testing::rgbaImage(3, 1, {0x808080FF, 0x808080FE, 0x808080FD});
    const auto m = qualityMetrics::measure(candidate, reference);
    EXPECT_NEAR(m.alphaMaxError, 2 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(m.alphaChangedFraction, 1.0 / 3);
    EXPECT_NEAR(m.alphaMeanError, (1 / 255.0 + 2 / 255.0) / 3, 1e-6);
    const auto opaque = qualityMetrics::measure(reference, reference);
    EXPECT_EQ(opaque.alphaMaxError, 0);
    EXPECT_EQ(opaque.alphaChangedFraction, 0);
}

// These are exact comparisons, so each measure must cancel completely when both inputs are the
// same. PSNR is the exception: with no error it would be infinite, so it is left empty.
TEST(QualityMetricsMeasure, AnIdenticalCandidateHasTheNeutralValues)
{
    const PlatformImage reference = photo(150, 90);
    const auto m = qualityMetrics::measure(reference, reference);
    EXPECT_EQ(m.ssim, 1);
    EXPECT_EQ(m.chromaSSIM, 1);
    EXPECT_EQ(m.worstTileSSIM, 1);
    EXPECT_EQ(m.worstEdgeTileSSIM, 1);
    EXPECT_FALSE(m.psnr);
    EXPECT_EQ(m.deltaE2000Mean, 0);
    EXPECT_EQ(m.deltaE2000P99, 0);
    EXPECT_EQ(m.deltaE2000WorstTile, 0);
    EXPECT_EQ(m.colourCast, 0);
    EXPECT_EQ(m.blocking, 0);
    EXPECT_EQ(m.ringing, 0);
    EXPECT_EQ(m.banding, 0);
    EXPECT_EQ(m.worstTileBanding, 0);
    EXPECT_EQ(m.detailRetention, 1);
    EXPECT_EQ(m.worstTileDetailRetention, 1);
    EXPECT_EQ(m.width, 150);
    EXPECT_EQ(m.height, 90);
    EXPECT_GE(m.seconds, 0);
}

TEST(QualityMetricsMeasure, APreparedReferenceMeasuresLikeTheOneShotMeasure)
{
    // Prepared for one candidate (rendered again as it is measured) or for many
    // (its CIELAB kept), field for field.
    using Use = qualityMetrics::Reference::Use;
    const PlatformImage reference = photo(301, 170, 1, 2);
    const auto prepared = qualityMetrics::Reference::prepare(reference);
    const auto kept = qualityMetrics::Reference::prepare(reference, Use::manyCandidates);
    // The stored CIELAB is what tells the two uses apart, and a reference prepared without it
    // returns a null pointer that must not be followed. Here each pixel is a sample, at 12 bytes
    // apiece, which makes 614,040 bytes.
    EXPECT_EQ(prepared->sampleLab(), nullptr);
    ASSERT_NE(kept->sampleLab(), nullptr);
    EXPECT_EQ(kept->sampleLab()->l.size(), std::size_t{301 * 170});
    EXPECT_EQ(qualityMetrics::Reference::keptSampleLabBytes(301, 170), 301 * 170 * 12);
    // Both prepared references are used for three candidates in turn, so a measurement that left
    // something behind in its reference would show in the next round.
    for (unsigned seed : {7u, 8u, 9u}) {
        const PlatformImage candidate = photo(301, 170, seed, 6);
        const auto oneShot = qualityMetrics::measure(candidate, reference);
        // Makes sure that the candidate really differs. Two sets of neutral values would agree
        // even if the prepared path did nothing.
        EXPECT_LT(oneShot.ssim, 1);
        expectEqualButSeconds(qualityMetrics::measure(candidate, *prepared), oneShot);
        expectEqualButSeconds(qualityMetrics::measure(candidate, *kept), oneShot);
    }
}

TEST(QualityMetricsMeasure, RowBandsGiveTheWholePlaneNumbers)
{
    // The candidate is measured band by band as it is rendered; heights that
    // are not multiples of the band (nor of the 4-row blocks), planes under 8
    // pixels, alpha on either side, and a size above the colour sample budget
    // (every second row and column sampled).
    struct Case {
        std::int64_t width, height;
        Alpha reference, candidate;
    };
    const Case cases[] = {
        {301, 170, Alpha::varying, Alpha::varying}, {97, 33, Alpha::none, Alpha::varying},
        {64, 64, Alpha::varying, Alpha::none},      {40, 95, Alpha::opaque, Alpha::opaque},
        {13, 7, Alpha::none, Alpha::none},          {5, 40, Alpha::varying, Alpha::opaque},
        {2001, 2003, Alpha::none, Alpha::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const PlatformImage reference = photoWith(c.reference, c.width, c.height, 1, 2);
        const PlatformImage candidate = photoWith(c.candidate, c.width, c.height, 7, 6);
        // The expected values are worked out once, before the worker limit is changed, and all
        // worker counts and all three ways of measuring are held against that one result.
        const QualityMeasurements expected = wholePlaneMeasure(candidate, reference);
        EXPECT_LT(expected.ssim, 1);
        // Bands are made over the row workers and summed in order: their number
        // changes nothing.
        for (int workers : {1, 3, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            platform::rowBands::setWorkerLimit(workers);
            expectEqualButSeconds(qualityMetrics::measure(candidate, reference), expected);
            expectEqualButSeconds(qualityMetrics::measure(candidate, *qualityMetrics::Reference::prepare(reference)),
                                  expected);
            expectEqualButSeconds(
                qualityMetrics::measure(candidate, *qualityMetrics::Reference::prepare(
                                                       reference, qualityMetrics::Reference::Use::manyCandidates)),
                expected);
        }
        // The limit outlives the call that sets it, so it is put back to 0. Otherwise later tests
        // in the same process would run with the last value, 8.
        platform::rowBands::setWorkerLimit(0);
    }
    // Above the budget the kept CIELAB holds the sample points only.
    EXPECT_EQ(qualityMetrics::Reference::keptSampleLabBytes(2001, 2003), 1001 * 1002 * 12);

    // Above the budget only the sampled pixels' linear light is made: it equals
    // the whole linear rendering at those pixels (opaque, so nothing to composite).
    const PlatformImage large = photoWith(Alpha::none, 2001, 2003, 3, 4);
    const auto planes = qualityMetrics::makePlanes(large, ColourSpace::sRGB());
    const auto whole =
        qualityMetrics::floatPixels(large, ColourSpace::named(platform::colourSpaceNames::extendedLinearSRGB));
    ASSERT_TRUE(planes && whole);
    ASSERT_EQ(planes->sampleStep, 2);
    ASSERT_EQ(planes->linear.size(), std::size_t{1001 * 1002 * 3});
    // Mismatches are counted and checked once, as an expectation for each of about three million
    // values would be slow and could flood the output.
    std::size_t mismatches = 0;
    for (std::int64_t y = 0; y < 2003; y += 2)
        for (std::int64_t x = 0; x < 2001; x += 2)
            for (std::int64_t c = 0; c < 3; ++c)
                mismatches += planes->linear[static_cast<std::size_t>(((y / 2) * 1001 + x / 2) * 3 + c)] !=
                              (*whole)[static_cast<std::size_t>((y * 2001 + x) * 4 + c)];
    EXPECT_EQ(mismatches, 0u);
}

TEST(QualityMetricsMeasure, RefusesDifferentSizesAndEndsOnCancellation)
{
    const PlatformImage reference = photo(40, 30);
    for (const auto& other : {photo(41, 30), photo(40, 29)}) {
        // The whole error is compared, with its category, message and details, which a check on
        // the thrown type alone would not do. ADD_FAILURE is reached only if nothing was thrown.
        try {
            (void)qualityMetrics::measure(other, reference);
            ADD_FAILURE();
        } catch (const EngineError& error) {
            EXPECT_EQ(error,
                      EngineError(EngineError::Category::invalidRequest,
                                  "Quality can only be measured at identical dimensions.", {{"issue", "dimensions"}}));
        }
    }
    // The stop is requested before measuring begins, so this covers a token that is already
    // stopped. The scope is opened after the size checks, which must fail for their own reason and
    // not as cancelled.
    std::stop_source stop;
    stop.request_stop();
    Cancellation::Scope scope(stop.get_token());
    try {
        (void)qualityMetrics::measure(reference, reference);
        ADD_FAILURE();
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
    }
}

// A 24-megapixel reference takes long enough to prepare (planes backed,
// rendered over the row workers, then analysed) that a Cancel must reach it on
// the way, not only before it starts.
TEST(QualityMetricsMeasure, AStopRequestedWhileAReferenceIsPreparedEndsItCancelled)
{
    veltrane::testing::ImageDescription description;
    description.width = 6000;
    description.height = 4000;
    std::vector<std::uint8_t> row;
    // The divisions keep both ramps inside a byte: at the last column, 5999 / 24 is 249, and the
    // falling ramp ends at 6. One row is built and then repeated, which is much cheaper than
    // computing all 24 million pixels.
    for (std::int64_t x = 0; x < description.width; ++x)
        row.insert(row.end(), {static_cast<std::uint8_t>(x / 24), 90, static_cast<std::uint8_t>(255 - x / 24), 255});
    description.bytes.reserve(row.size() * static_cast<std::size_t>(description.height));
    for (std::int64_t y = 0; y < description.height; ++y)
        description.bytes.insert(description.bytes.end(), row.begin(), row.end());
    const PlatformImage reference = veltrane::testing::makeImage(description);

    std::stop_source stop;
    std::atomic<bool> started = false;
    // Written by the preparing thread and read by the test after join. The join orders the two
    // accesses, so no lock is needed.
    std::optional<EngineError> failure;
    std::thread preparing([&] {
        // The scope is opened inside the thread that does the work, and before started is set.
        // Once the main thread sees the flag, the token is therefore already in place.
        const Cancellation::Scope scope(stop.get_token());
        started = true;
        // The error has to be caught within the thread, because an exception leaving a thread's
        // function ends the whole process.
        try {
            (void)qualityMetrics::Reference::prepare(reference, qualityMetrics::Reference::Use::manyCandidates);
        } catch (const EngineError& error) {
            failure = error;
        }
    });
    // Without this wait the stop could come before the thread runs at all, and the test would only
    // repeat the case of a token stopped beforehand. The pause that follows lets the preparation
    // get under way. It must still be running 20 ms later, which is why the image is so large.
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    preparing.join();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
}

TEST(QualityMetricsMeasure, AFloatImageHoldingNaNMeasures)
{
    veltrane::testing::ImageDescription imageDescription;
    imageDescription.width = 16;
    imageDescription.height = 16;
    imageDescription.bitsPerComponent = 32;
    imageDescription.bitsPerPixel = 128;
    imageDescription.order = platform::ByteOrder::order32Little;
    imageDescription.floatComponents = true;
    imageDescription.space = ColourSpace::named(platform::colourSpaceNames::extendedSRGB);
    std::vector<float> values(16 * 16 * 4, 0.5f);
    // The bad values hit different channels of different pixels: red of pixel 20, alpha of pixel
    // 30 and green of pixel 40, the last with infinity, which can turn into NaN once it is
    // subtracted from itself or multiplied by 0.
    values[4 * 20] = std::numeric_limits<float>::quiet_NaN();
    values[4 * 30 + 3] = std::numeric_limits<float>::quiet_NaN();
    values[4 * 40 + 1] = std::numeric_limits<float>::infinity();
    imageDescription.bytes.resize(values.size() * 4);
    // The floats are copied as they lie in memory, so the little-endian order declared above
    // describes them correctly on a little-endian machine.
    std::memcpy(imageDescription.bytes.data(), values.data(), imageDescription.bytes.size());
    const PlatformImage withNaN = veltrane::testing::makeImage(imageDescription);
    std::vector<std::uint32_t> grey(256, 0x808080FF);
    const PlatformImage plain = veltrane::testing::rgbaImage(16, 16, grey);
    // Both directions are measured because the two roles are not treated alike: the reference
    // decides the measurement space and the edges. The pairs hold pointers so that the images are
    // not copied.
    for (const auto& [candidate, reference] : {std::pair{&withNaN, &plain}, std::pair{&plain, &withNaN}}) {
        const auto m = qualityMetrics::measure(*candidate, *reference);
        for (double v : {m.ssim, m.chromaSSIM, m.deltaE2000Mean, m.deltaE2000P99, m.deltaE2000WorstTile, m.colourCast,
                         m.alphaMaxError, m.blocking, m.ringing})
            EXPECT_FALSE(std::isnan(v)) << m.toJson().dump();
    }
}

TEST(QualityMetricsColourDifference, SamplingStepFollowsTheFourMillionPixelBudget)
{
    struct Case {
        std::int64_t width, height, step;
    };
    // The step applies to both axes, so it divides the number of samples by its square. 16000 ×
    // 1000 at step 2 is exactly 4 million and still fits, while one more column needs step 3. 4001
    // × 1000 is the first width past the budget at step 1.
    for (const Case c : {Case{4000, 1000, 1}, Case{4001, 1000, 2}, Case{8000, 2000, 2}, Case{1, 1, 1},
                         Case{16000, 1000, 2}, Case{16001, 1000, 3}})
        EXPECT_EQ(qualityMetrics::colourSampleStep(c.width, c.height), c.step) << c.width << "×" << c.height;
}

TEST(QualityMetricsColourDifference, AgreesWithAPlainPerSampleComputation)
{
    // A sampling step of 1 (every pixel); the 99th percentile is the element a full sort puts there.
    const std::int64_t width = 97, height = 61;
    qualityMetrics::Planes reference, candidate;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> component(0.0f, 1.0f);
    for (auto* planes : {&reference, &candidate}) {
        planes->width = width;
        planes->height = height;
        planes->sampleStep = 1;
        planes->linear.resize(width * height * 3);
    }
    for (std::size_t i = 0; i < reference.linear.size(); ++i) {
        reference.linear[i] = component(random);
        // Sharing every fifth component gives some pixels that differ in two components instead of
        // three. Three neighbouring components hold at most one multiple of five, so no pixel is
        // made equal by this.
        candidate.linear[i] = i % 5 == 0 ? reference.linear[i] : component(random);
    }
    std::vector<double> differences;
    // 97 × 61 needs 4 tiles across and 2 down. The last column is one pixel wide, with 32 and 29
    // samples, so each tile has to be divided by its own count and not by 1024.
    std::vector<double> tileSums(4 * 2), tileCounts(4 * 2);
    double sum = 0, dl = 0, da = 0, db = 0;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * width + x) * 3;
            const auto r = colourScience::lab(reference.linear[i], reference.linear[i + 1], reference.linear[i + 2]);
            const auto c = colourScience::lab(candidate.linear[i], candidate.linear[i + 1], candidate.linear[i + 2]);
            const double d = r == c ? 0 : colourScience::deltaE2000(r, c);
            differences.push_back(d);
            sum += d;
            tileSums[(y / 32) * 4 + x / 32] += d;
            tileCounts[(y / 32) * 4 + x / 32] += 1;
            // The signed differences are summed, so shifts in opposite directions cancel. The cast
            // is the length of the average shift, whereas the mean above adds up sizes and cannot
            // cancel.
            dl += c.l - r.l;
            da += c.a - r.a;
            db += c.b - r.b;
        }
    const double n = double(differences.size());
    std::sort(differences.begin(), differences.end());
    double worst = 0;
    for (int t = 0; t < 8; ++t)
        worst = std::max(worst, tileSums[t] / tileCounts[t]);
    const auto result = qualityMetrics::colourDifference(reference, candidate);
    // The single-precision kernels agree with the double-precision libm forms
    // to about 1e-5 relative (see ColourDifferenceKernelTests); the sums are double.
    const double p99 = differences[std::min<std::size_t>(differences.size() - 1, std::size_t(0.99 * n))];
    EXPECT_NEAR(result.mean, sum / n, 1e-4 * sum / n);
    EXPECT_NEAR(result.p99, p99, 1e-4 * p99);
    EXPECT_NEAR(result.worstTile, worst, 1e-4 * worst);
    // The limit is absolute here, as the random shifts nearly cancel and a relative limit on a
    // value close to 0 would be too strict.
    EXPECT_NEAR(result.cast, std::sqrt((dl / n) * (dl / n) + (da / n) * (da / n) + (db / n) * (db / n)), 1e-4);
}

TEST(QualityMetricsColourDifference, OneSampleIsMeanPercentileAndWorstTile)
{
    qualityMetrics::Planes reference, candidate;
    for (auto* planes : {&reference, &candidate}) {
        planes->width = 1;
        planes->height = 1;
    }
    reference.linear = {0.2f, 0.3f, 0.4f};
    candidate.linear = {0.25f, 0.3f, 0.4f};
    // With one sample the percentile index, 0.99 cut to 0, has to pick that sample, and its tile
    // holds nothing else, so all three numbers must be identical.
    const auto result = qualityMetrics::colourDifference(reference, candidate);
    EXPECT_GT(result.mean, 0);
    EXPECT_EQ(result.p99, result.mean);
    EXPECT_EQ(result.worstTile, result.mean);
}

TEST(QualityMetricsColourDifference, AUniformLightnessShiftIsACast)
{
    // Linear grey levels whose CIELAB lightness differs by 2.
    auto greyForL = [](double l) {
        const double f = (l + 16) / 116;
        return static_cast<float>(f * f * f);
    };
    qualityMetrics::Planes reference, candidate;
    for (auto* planes : {&reference, &candidate}) {
        planes->width = 10;
        planes->height = 10;
    }
    // 300 values are 100 pixels of three equal components. Equal components are neutral, so the a
    // and b shifts vanish and the cast is the lightness step of 2.
    reference.linear.assign(300, greyForL(50));
    candidate.linear.assign(300, greyForL(52));
    EXPECT_NEAR(qualityMetrics::colourDifference(reference, candidate).cast, 2, 1e-3);
}

TEST(QualityMetricsArtefacts, GridLinesNeedTheColumnOrRowAfterThem)
{
    // A step at every grid line of the candidate; blockiness is 0 where no line exists.
    auto stepped = [](std::int64_t width, std::int64_t height) {
        Plane p(static_cast<std::size_t>(width * height));
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x)
                p[y * width + x] = static_cast<std::uint8_t>(10 * (x / 8) + 10 * (y / 8));
        return p;
    };
    EXPECT_EQ(qualityMetrics::blockiness(stepped(9, 8), 9, 8), 0);
    EXPECT_EQ(qualityMetrics::blockiness(stepped(10, 8), 10, 8), 10); // one vertical line, 8 rows
    EXPECT_EQ(qualityMetrics::blockiness(stepped(9, 10), 9, 10), 10); // one horizontal line, 9 columns
    // A reference with steps inside blocks is blockier than a flat candidate: blocking is negative.
    const Plane busy = randomPlane(64, 64, 12);
    const Plane flat(64 * 64, 100);
    EXPECT_LT(qualityMetrics::blockiness(flat, 64, 64) - qualityMetrics::blockiness(busy, 64, 64), 0);
}

TEST(QualityMetricsArtefacts, RingingIsTheErrorWithinThreePixelsOfAnEdge)
{
    const std::int64_t width = 30, height = 20;
    Plane reference(width * height, 50);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 15; x < width; ++x)
            reference[y * width + x] = 250;
    const auto edges = qualityMetrics::edgeAnalysis(reference, width, height);
    // Every pixel off by 4 far from the edge, by 8 near it.
    Plane candidate = reference;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // The step lies between columns 14 and 15, and three pixels to either side reach from
            // 11 to 18. The errors point away from both ends of the range, 50 + 8 and 250 − 8, so
            // no byte wraps. A result of exactly 8 shows that none of the 4s outside were averaged
            // in.
            const bool near = x >= 11 && x <= 18;
            candidate[y * width + x] =
                static_cast<std::uint8_t>(reference[y * width + x] + (near ? 4 : 2) * (x < 15 ? 2 : -2));
        }
    EXPECT_DOUBLE_EQ(qualityMetrics::ringing(reference, candidate, edges.edges, width, height), 8);
    EXPECT_EQ(qualityMetrics::ringing(reference, reference, edges.edges, width, height), 0);
    // Empty planes have no pixel near an edge, and the result must be 0 rather than a division of
    // zero by zero.
    EXPECT_EQ(qualityMetrics::ringing({}, {}, {}, 0, 0), 0);
}

TEST(QualityMetricsArtefacts, RingingZoneFollowsEachEdgeDownTheImage)
{
    // Isolated edge pixels on different rows: each one's 7 × 7 square (clipped at
    // the borders) is the zone, wherever the row lies. Candidate values: +9 outside
    // every zone, the square's own offset inside it, edge pixels excluded.
    struct Square {
        // right and bottom are inclusive: the square around (4, 10) spans columns 1 to 7 and rows
        // 7 to 13. The squares of one case must not overlap, as the later one would overwrite the
        // offsets of the earlier and upset the expected average.
        std::int64_t left, top, right, bottom, offset;
    };
    struct Case {
        std::vector<std::pair<std::int64_t, std::int64_t>> edges;
        std::vector<Square> zones;
        double expected;
    };
    const std::int64_t width = 9, height = 16;
    const Case cases[] = {
        // 24 pixels at +2 around (1, 1), 48 at +4 around (4, 10): 240 / 72.
        {{{1, 1}, {4, 10}}, {{0, 0, 4, 4, 2}, {1, 7, 7, 13, 4}}, 240.0 / 72.0},
        // 41 pixels at +1 around (2, 3), 24 at +6 around (7, 14): 185 / 65.
        {{{2, 3}, {7, 14}}, {{0, 0, 5, 6, 1}, {4, 11, 8, 15, 6}}, 185.0 / 65.0},
        // One edge far below the top rows: 48 pixels at +5.
        {{{4, 12}}, {{1, 9, 7, 15, 5}}, 5.0},
    };
    for (const Case& c : cases) {
        const Plane reference(width * height, 100);
        Plane candidate(width * height, 109), edges(width * height, 0);
        for (const Square& zone : c.zones)
            for (std::int64_t y = zone.top; y <= zone.bottom; ++y)
                for (std::int64_t x = zone.left; x <= zone.right; ++x)
                    candidate[y * width + x] = static_cast<std::uint8_t>(100 + zone.offset);
        // This has to come after the zones are filled, as the edge pixel lies in the middle of its
        // square. Its error of 100 is far above the others, so counting it by mistake would move
        // the average visibly: 340 / 73 instead of 240 / 72 in the first case.
        for (const auto& [x, y] : c.edges) {
            edges[y * width + x] = 1;
            candidate[y * width + x] = 200;
        }
        EXPECT_DOUBLE_EQ(qualityMetrics::ringing(reference, candidate, edges, width, height), c.expected)
            << "first edge at row " << c.edges.front().second;
    }
}

TEST(QualityMetricsArtefacts, DetailRetentionComparesDetailedTilesOnly)
{
    const std::int64_t size = 64;
    const Plane flat(size * size, 90);
    const Plane noise = randomPlane(size, size, 6);
    // A flat reference has no detailed tile to compare, so the result is the neutral 1 even though
    // the candidate is full of noise. Added noise is not rewarded or punished here.
    EXPECT_EQ(qualityMetrics::detailRetention(flat, noise, size, size).overall, 1);
    EXPECT_EQ(qualityMetrics::detailRetention(flat, noise, size, size).worstTile, 1);
    const auto blurred = qualityMetrics::detailRetention(noise, flat, size, size);
    EXPECT_EQ(blurred.overall, 0);
    EXPECT_EQ(blurred.worstTile, 0);
    Plane half = noise;
    // The first tile row flat, including the row below it that its Laplacian reads.
    for (std::int64_t y = 0; y < 33; ++y)
        for (std::int64_t x = 0; x < size; ++x)
            half[y * size + x] = 90;
    // Of the four tiles, the upper two lose all their detail and the lower two keep nearly all of
    // it, so the overall value lies around one half while the worst tile is exactly 0. Without the
    // extra flat row, the Laplacian at row 31 would still pick up noise from row 32.
    const auto partial = qualityMetrics::detailRetention(noise, half, size, size);
    EXPECT_GT(partial.overall, 0.3);
    EXPECT_LT(partial.overall, 0.7);
    EXPECT_EQ(partial.worstTile, 0);
}
