/*
 * Tests how false contours (banding) and visible block edges are measured on smooth image areas.
 * The first tests draw lines and 8-bit planes from formulas, pass them as grey or chroma planes to
 * the tile measures and compare the results with figures worked out by hand. The later ones render
 * colour fields, encode and decode them as JPEG or WebP, and look at the banding and blocking
 * checks of a full quality assessment. The random generators have fixed seeds, so limits and
 * expected verdicts belong to these exact fixtures: a change to a seed, size or colour means
 * working them out again.
 */
#include <gtest/gtest.h>

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/quality/QualityMetrics.h"
#include "VeltraneEngine/quality/SmoothTileArtefacts.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using platform::PlatformImage;
using Plane = std::vector<std::uint8_t>;

namespace {

// A plane from a function of the pixel position, rounded and clamped.
template <typename Value> Plane planeOf(std::int64_t width, std::int64_t height, Value&& value)
{
    Plane plane(static_cast<std::size_t>(width * height));
    // The order, row by row and left to right, matters to callers whose function draws random
    // grain: with a fixed seed it decides which pixel gets which draw.
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            plane[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>(std::clamp<long>(std::lround(value(x, y)), 0, 255));
    return plane;
}

// Wraps a luma plane with chroma held at the neutral 128, at full luma resolution. Two planes
// built this way have identical chroma, so differences between them come from luma alone.
qualityMetrics::Planes greyPlanes(const Plane& luma, std::int64_t width, std::int64_t height)
{
    qualityMetrics::Planes planes;
    planes.width = width;
    planes.height = height;
    planes.luma.assign(luma.begin(), luma.end());
    planes.cb.assign(luma.size(), 128);
    planes.cr.assign(luma.size(), 128);
    return planes;
}

// Takes the reference first and the candidate second. Both must hold width × height values, as the
// planes carry no other size.
smoothTileArtefacts::Result measureGrey(const Plane& reference, const Plane& candidate, std::int64_t width,
                                        std::int64_t height)
{
    return qualityMetrics::smoothTileMeasures(greyPlanes(reference, width, height),
                                              greyPlanes(candidate, width, height));
}

// The fixtures: smooth colour fields as a photographer meets them, 8-bit sRGB.
enum class Field { linear, radial, twoColour, sky };

struct Colour {
    double r, g, b;
};

// Linear blend per channel: t = 0 gives a, t = 1 gives b, and 28 to 168 at t = 0.5 gives 98.
// Nothing clamps t, so callers keep it within 0 to 1.
Colour mix(Colour a, Colour b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Soft value noise: a coarse random grid, smoothly interpolated.
class Clouds {
public:
    // The three extra nodes per axis leave room for the right and lower neighbours that
    // interpolation reads. A width of 512 with cells of 96 gives 5 + 3 = 8 nodes; x = 511 falls in
    // cell 5 and reads nodes 5 and 6.
    Clouds(std::int64_t width, std::int64_t height, double cell, unsigned seed)
        : cell_(cell), across_(static_cast<std::int64_t>(width / cell) + 3)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> value(0, 1);
        grid_.resize(static_cast<std::size_t>(across_ * (static_cast<std::int64_t>(height / cell) + 3)));
        for (double& v : grid_)
            v = value(random);
    }

    // Blends the four grid nodes around the point, first along x on two rows, then along y.
    // Coordinates must be non-negative and within the size given to the constructor, because the
    // cell index is a plain truncation and the grid lookup has no bounds check. The result stays
    // within the 0 to 1 of the nodes.
    double operator()(double x, double y) const
    {
        const double gx = x / cell_, gy = y / cell_;
        const auto ix = static_cast<std::int64_t>(gx), iy = static_cast<std::int64_t>(gy);
        // The curve has zero slope at both ends, so neighbouring cells join without a crease that
        // could count as structure in a smooth field. For example t = 0.25 becomes 0.15625.
        auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double tx = smooth(gx - static_cast<double>(ix)), ty = smooth(gy - static_cast<double>(iy));
        auto at = [&](std::int64_t i, std::int64_t j) { return grid_[static_cast<std::size_t>(j * across_ + i)]; };
        const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
        const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
        return top + (bottom - top) * ty;
    }

private:
    double cell_;
    // Nodes per grid row, the stride used to index the row-major grid.
    std::int64_t across_;
    std::vector<double> grid_;
};

// Renders one field by computing an exact colour per pixel, adding Gaussian grain of the given
// deviation and rounding to 8 bits only at the end. The generators restart on each call, so the
// same arguments give the same image.
PlatformImage fieldImage(Field field, std::int64_t width, std::int64_t height, double noise)
{
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0, noise);
    // Built for whichever field is asked for, though the sky alone reads it.
    const Clouds clouds(width, height, 96, 3);
    std::vector<std::uint32_t> colours;
    colours.reserve(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // Positions are taken at pixel centres, so u and v stay strictly between 0 and 1 and
            // the field is symmetric about the middle of the image.
            const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(width);
            const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(height);
            Colour c{};
            switch (field) {
            case Field::linear:
                // Runs from top to bottom only. Over 384 rows red climbs 140 codes, about one code
                // every 2.7 rows.
                c = mix({28, 63, 110}, {168, 203, 232}, v);
                break;
            case Field::radial:
                // Distance from the centre reaches about 0.707 in the corners, beyond the 0.6
                // where the blend ends. Without the minimum the corners would run past the second
                // colour.
                c = mix({242, 215, 168}, {58, 36, 20}, std::min(1.0, std::hypot(u - 0.5, v - 0.5) / 0.6));
                break;
            case Field::twoColour:
                // The weights add up to 1.37 at the far corner, and 0.5 × 1.37 / 0.685 = 1, so the
                // blend covers the full range from corner to corner without leaving it.
                c = mix({232, 129, 58}, {91, 58, 140}, 0.5 * (u * 0.87 + v * 0.5) / 0.685 + 0.0);
                break;
            case Field::sky: {
                // The exponent below 1 makes the sky lighten faster near the top: v = 0.1 blends
                // by about 0.16.
                const Colour blue = mix({47, 100, 176}, {207, 226, 242}, std::pow(v, 0.8));
                // Squaring the noise holds thin cloud back and keeps the weight at 0.45 or less:
                // noise of 0.5 adds only about 0.11 of the cloud colour.
                c = mix(blue, {236, 240, 246},
                        0.45 * std::pow(clouds(static_cast<double>(x), static_cast<double>(y)), 2));
                break;
            }
            }
            // Grain is drawn separately for each channel and added before rounding, so it dithers
            // the 8-bit steps of the gradient. Clamping before the cast keeps a value such as -3
            // at 0 instead of wrapping to 253.
            auto channel = [&](double value) {
                return static_cast<std::uint32_t>(std::clamp<long>(std::lround(value + grain(random)), 0, 255));
            };
            // Packs red in the top byte down to an opaque alpha in the lowest.
            colours.push_back(channel(c.r) << 24 | channel(c.g) << 16 | channel(c.b) << 8 | 0xFF);
        }
    return veltrane::testing::rgbaImage(width, height, colours);
}

enum class Codec { jpeg, webp };

// The fixture encoded and decoded again.
PlatformImage encodedAgain(const PlatformImage& image, Codec codec, int quality)
{
    std::vector<std::uint8_t> bytes;
    std::string type;
    if (codec == Codec::jpeg) {
        // Quality is given on a scale of 0 to 100 for both codecs; the JPEG settings take a
        // fraction, so 40 becomes 0.4, while libwebp takes the number as it is.
        const EncodedImage encoded = ImageIOEncoder::jpeg()->encode(veltrane::testing::referenceOf(image),
                                                                    EncodingSettings::jpeg(quality / 100.0));
        bytes = encoded.data;
        type = "public.jpeg";
    } else {
        // The stride passed to libwebp is width × 4 bytes, so the rows must be tightly packed.
        const std::vector<std::uint8_t> rgba = veltrane::testing::packedRows(image);
        std::uint8_t* output = nullptr;
        const std::size_t size =
            WebPEncodeRGBA(rgba.data(), static_cast<int>(image.width()), static_cast<int>(image.height()),
                           static_cast<int>(image.width() * 4), static_cast<float>(quality), &output);
        // The output buffer belongs to libwebp's allocator: the bytes are copied out first, then
        // released with WebPFree.
        bytes.assign(output, output + size);
        WebPFree(output);
        type = "org.webmproject.webp";
    }
    return platform::platformDecoder::decodeFrame0(type, bytes, [] {});
}

} // namespace

// The contours of a candidate line against a flat reference line.
smoothTileArtefacts::Contours contoursOnFlat(const std::vector<std::uint8_t>& line)
{
    // A constant reference has no change of its own, so the allowance is the minimum of one code.
    // At 100 it also lies far from the small values in the table, so the exemption for rounding
    // does not apply there.
    const std::vector<std::uint8_t> flat(line.size(), 100);
    const auto length = static_cast<std::int64_t>(line.size());
    return smoothTileArtefacts::contours(line.data(), flat.data(), length, 0, length);
}

TEST(SmoothTileArtefacts, ContoursAreStepsBetweenPlateausBeyondTheReferencesOwn)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> line;
        // Energy, then excess: the sum of squared step heights, and the part of it beyond the
        // reference's own steps. Two steps of 3 give 9 + 9 = 18 and, less 1 for each, 16.
        smoothTileArtefacts::Contours contours;
    };
    // Together the cases fix the two thresholds: four equal pixels make a plateau and three do
    // not, and up to three pixels may lie between two plateaus before the rise counts as a ramp.
    const Case cases[] = {
        {"one-code staircase", {5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7}, {2, 0}},
        {"three-code steps", {5, 5, 5, 5, 8, 8, 8, 8, 11, 11, 11, 11}, {18, 16}},
        {"a step spread over three pixels", {5, 5, 5, 5, 6, 7, 8, 9, 9, 9, 9}, {16, 15}},
        {"a step spread over four pixels is a ramp", {5, 5, 5, 5, 6, 7, 8, 8, 9, 9, 9, 9}, {0, 0}},
        {"runs of three are no plateaus", {5, 5, 5, 7, 7, 7, 9, 9, 9}, {0, 0}},
        {"back to the same value", {5, 5, 5, 5, 7, 5, 5, 5, 5}, {0, 0}},
        {"noise", {5, 6, 5, 4, 5, 6, 6, 5, 4, 4, 5, 6}, {0, 0}},
        {"steps down count as up", {9, 9, 9, 9, 7, 7, 7, 7}, {4, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contoursOnFlat(c.line), c.contours) << c.what;
    // A step no taller than the reference's change across it is no false contour.
    const std::vector<std::uint8_t> steps{5, 5, 5, 5, 8, 8, 8, 8}, ramp{2, 3, 4, 5, 6, 7, 8, 9};
    // The ramp goes from 4 to 7 between pixels 2 and 5, a change of 3 that matches the step of 3.
    // The energy is still 9; only the excess is nothing.
    EXPECT_EQ(smoothTileArtefacts::contours(steps.data(), ramp.data(), 8, 0, 8), (smoothTileArtefacts::Contours{9, 0}));
    // Nor is a taller step across which the candidate stays within one code value
    // of the reference (an 8-bit encode's rounding); one code more is a contour.
    const std::vector<std::uint8_t> rounded{5, 5, 5, 5, 7, 7, 7, 7}, gentle{5, 5, 5, 6, 6, 6, 6, 6};
    EXPECT_EQ(smoothTileArtefacts::contours(rounded.data(), gentle.data(), 8, 0, 8),
              (smoothTileArtefacts::Contours{4, 0}));
    const std::vector<std::uint8_t> beyond{5, 5, 5, 5, 8, 8, 8, 8};
    EXPECT_EQ(smoothTileArtefacts::contours(beyond.data(), gentle.data(), 8, 0, 8),
              (smoothTileArtefacts::Contours{9, 8}));
    // Only contours whose second plateau starts in the counted span.
    const std::vector<std::uint8_t> line{5, 5, 5, 5, 8, 8, 8, 8, 11, 11, 11, 11}, flat(12, 100);
    // Plateaus start at 4 and 8. The span from 5 leaves out the first contour, and the span 4 to 8
    // leaves out the second because its end is exclusive. In the latter case the plateau before
    // the contour lies outside the span and still counts as its first side.
    EXPECT_EQ(smoothTileArtefacts::contours(line.data(), flat.data(), 12, 5, 12),
              (smoothTileArtefacts::Contours{9, 8}));
    EXPECT_EQ(smoothTileArtefacts::contours(line.data(), flat.data(), 12, 4, 8), (smoothTileArtefacts::Contours{9, 8}));
    // The word-at-a-time scan agrees with a plain one, pixel by pixel.
    auto plain = [](const std::vector<std::uint8_t>& line, const std::vector<std::uint8_t>& reference,
                    std::int64_t from, std::int64_t to) {
        smoothTileArtefacts::Contours found;
        bool plateauBefore = false;
        int before = 0;
        std::int64_t beforeEnd = 0;
        const auto length = static_cast<std::int64_t>(line.size());
        // Goes from run to run over the whole line, not just the span, so that a plateau ending
        // before the span is known when the next one starts inside it.
        for (std::int64_t i = 0; i < length;) {
            std::int64_t j = i + 1;
            while (j < length && line[j] == line[i])
                ++j;
            if (j - i >= smoothTileArtefacts::plateauLength) {
                // Runs too short to be plateaus are passed over and show up only as distance
                // between the last plateau's end and this one's start.
                if (plateauBefore && i - beforeEnd <= smoothTileArtefacts::contourSpread && line[i] != before &&
                    i >= from && i < to) {
                    const int step = std::abs(line[i] - before);
                    // The reference's change is read from one pixel inside each plateau, so a
                    // slope across the step is caught too. The minimum of 1 means that a one-code
                    // step never has excess, even over a flat reference.
                    const int own = std::max(1, std::abs(reference[std::min(i + 1, length - 1)] -
                                                         reference[std::max<std::int64_t>(beforeEnd - 2, 0)]));
                    bool rounding = true;
                    // Covers the last pixel of the old plateau, whatever lies between, and the
                    // first pixel of the new one. A single pixel more than one code off is enough
                    // to end the exemption.
                    for (std::int64_t k = beforeEnd - 1; k <= i; ++k)
                        rounding = rounding && std::abs(line[k] - reference[k]) <= 1;
                    found.energy += step * step;
                    found.excess += step > own && !rounding ? step * step - own * own : 0;
                }
                // The plateau is remembered even when its contour was not counted; the next step
                // is measured from the nearest plateau, not from the last counted one.
                plateauBefore = true;
                before = line[i];
                beforeEnd = j;
            }
            i = j;
        }
        return found;
    };
    std::mt19937 random(3);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<std::uint8_t> line(1 + random() % 64), reference(line.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A pixel repeats its neighbour about four times in five, which makes runs of four or
            // more common, while the new values lie within six codes, near enough to the reference
            // for the rounding exemption to occur as well.
            line[i] = static_cast<std::uint8_t>(i > 0 && random() % 5 != 0 ? line[i - 1] : 100 + random() % 6);
            reference[i] = static_cast<std::uint8_t>(100 + i / 3 + random() % 2);
        }
        const auto length = static_cast<std::int64_t>(line.size());
        // On short lines the end can fall at or before the start, even below zero, so empty spans
        // are compared too.
        const std::int64_t from = random() % 8, to = length - static_cast<std::int64_t>(random() % 8);
        EXPECT_EQ(smoothTileArtefacts::contours(line.data(), reference.data(), length, from, to),
                  plain(line, reference, from, to))
            << trial;
    }
}

TEST(SmoothTileArtefacts, AGradientRedrawnInTallerStepsBandsByTheirHeight)
{
    const std::int64_t size = 256;
    // One code value every 8 pixels down: the 8-bit gradient's own contours.
    const Plane reference = planeOf(size, size, [](auto, auto y) { return 60 + y / 8; });
    struct Case {
        int step;
        double banding;
    };
    // A tile 32 rows tall holds 4 one-code contours per column (no excess), or 2
    // of 2, which stay within one code value of the gradient (the rounding of an
    // 8-bit encode: no excess either), or 1 or 2 of 3 (excess 8 of energy 9 each),
    // or 1 of 4 (15 of 16).
    for (const Case c : {Case{1, 0.0}, Case{2, 0.0}, Case{3, 8.0 / 9}, Case{4, 15.0 / 16}}) {
        // Integer division holds each value for 8 × step rows. With a step of 3, rows 0 to 23 are
        // 60 and row 24 is 63; row 23 of the reference is 62, two codes away, so the step is no
        // rounding. With a step of 2, row 15 is 60 against 61, which is.
        const Plane candidate = planeOf(size, size, [&](auto, auto y) { return 60 + y / (8 * c.step) * c.step; });
        const auto result = measureGrey(reference, candidate, size, size);
        // The top tile row has fewer contours (none at its first row); the
        // worst region lies below it.
        EXPECT_DOUBLE_EQ(result.worstTileBanding, c.banding) << c.step;
        EXPECT_LE(result.banding, result.worstTileBanding) << c.step;
        EXPECT_GE(result.banding, 0.7 * c.banding) << c.step;
    }
    const auto same = measureGrey(reference, reference, size, size);
    EXPECT_EQ(same.banding, 0);
    EXPECT_EQ(same.worstTileBanding, 0);
    EXPECT_TRUE(same.hasBlocking);
    EXPECT_EQ(same.blocking, 0);
}

TEST(SmoothTileArtefacts, ANoisyGradientMadeCleanBandsAndAddedNoiseDoesNot)
{
    const std::int64_t size = 96;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grain(-1, 1);
    // A gradient a little steeper than one code per 8 pixels, dithered by fine grain.
    const Plane reference = planeOf(size, size, [&](auto x, auto y) { return 80 + (x + y) / 6.5 + grain(random); });
    // Steps of 4 every 26 pixels keep the average slope of one code per 6.5. Where the reference
    // changes by 1 across a step the excess is 15 of 16, but grain can make that change larger,
    // hence a bound and not an exact value.
    const Plane cleanSteps = planeOf(size, size, [](auto x, auto y) { return 80 + (x + y) / 26 * 4; });
    // The added grain moves a pixel by one code at most, so plateaus that arise by chance stay
    // within the rounding allowance.
    const Plane noisier = planeOf(
        size, size, [&](auto x, auto y) { return reference[static_cast<std::size_t>(y * size + x)] + grain(random); });
    EXPECT_GT(measureGrey(reference, cleanSteps, size, size).worstTileBanding, 0.85);
    EXPECT_LT(measureGrey(reference, noisier, size, size).worstTileBanding, 0.05);
}

TEST(SmoothTileArtefacts, OneBandedPatchIsTheWorstTileWhateverElseIsSmooth)
{
    const std::int64_t width = 1024, height = 640;
    const Plane reference = planeOf(width, height, [](auto x, auto y) { return 40 + (x + y) / 16.0; });
    // A patch of 128 × 128 redrawn in steps of 3, and a single tile elsewhere.
    auto redrawn = [&](std::int64_t left, std::int64_t top, std::int64_t size) {
        Plane candidate = reference;
        // Three codes every 48 pixels is the same slope as one every 16, so the patch follows the
        // gradient and differs from it only in the height of its steps.
        for (std::int64_t y = top; y < top + size; ++y)
            for (std::int64_t x = left; x < left + size; ++x)
                candidate[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(40 + (x + y) / 48 * 3);
        return candidate;
    };
    // On a grid of 32-pixel tiles the patch covers 4 × 4 of the 32 × 20 tiles, 2.5 % of the plane.
    // That is why the overall banding stays low while the worst region stands out.
    const Plane candidate = redrawn(320, 256, 128);
    const auto result = measureGrey(reference, candidate, width, height);
    EXPECT_GT(result.worstTileBanding, QualityPolicy::provisionalStandard().maximumBanding);
    EXPECT_LT(result.banding, 0.1);
    // One stray tile alone does not make a banded region.
    EXPECT_LT(measureGrey(reference, redrawn(640, 64, 32), width, height).worstTileBanding,
              QualityPolicy::provisionalHigh().maximumBanding);
    QualityMeasurements m;
    m.banding = result.banding;
    m.worstTileBanding = result.worstTileBanding;
    const auto checks = QualityCheck::checks(m, QualityPolicy::provisionalStandard());
    // Checks are found by name, so their order in the list does not matter. The assertion stops
    // the test before a missing entry would be dereferenced.
    const auto banding = std::find_if(checks.begin(), checks.end(), [](const auto& c) { return c.name == "banding"; });
    ASSERT_NE(banding, checks.end());
    EXPECT_FALSE(banding->passed());
}

TEST(SmoothTileArtefacts, FlatBlocksOfAGradientAreBlockingOnLumaAndChroma)
{
    const std::int64_t size = 128;
    // A gentle diagonal gradient, and the same drawn as flat 8 × 8 (luma) or
    // 16 × 16 (chroma, as 4:2:0 keeps it) blocks of its mean.
    auto gradient = [](double x, double y) { return 90 + (x + y) / 3.0; };
    auto blocks = [&](std::int64_t block) {
        // Integer division finds the start of the block and half of block - 1 moves to its centre;
        // for a linear gradient the value there is the block's mean. With blocks of 8, x = 13
        // becomes 8 + 3.5 = 11.5. Neighbouring blocks differ by 8 / 3, about 2.7 codes.
        return planeOf(size, size, [&](auto x, auto y) {
            return gradient(static_cast<double>(x / block * block) + (block - 1) / 2.0,
                            static_cast<double>(y / block * block) + (block - 1) / 2.0);
        });
    };
    const Plane smooth = planeOf(size, size, [&](auto x, auto y) { return gradient(double(x), double(y)); });
    qualityMetrics::Planes reference = greyPlanes(smooth, size, size);
    // Cb gets the same gradient as luma, so each variant below can replace one plane and leave the
    // others identical to the reference. Blocking found there can only come from the replaced
    // plane.
    reference.cb.assign(smooth.begin(), smooth.end());
    qualityMetrics::Planes lumaBlocks = reference, chromaBlocks = reference;
    const Plane luma8 = blocks(8), chroma16 = blocks(16);
    lumaBlocks.luma.assign(luma8.begin(), luma8.end());
    chromaBlocks.cb.assign(chroma16.begin(), chroma16.end());
    const double limit = QualityPolicy::provisionalStandard().maximumBlocking;
    EXPECT_GT(qualityMetrics::smoothTileMeasures(reference, lumaBlocks).blocking, limit);
    EXPECT_GT(qualityMetrics::smoothTileMeasures(reference, chromaBlocks).blocking, limit);
    EXPECT_EQ(qualityMetrics::smoothTileMeasures(reference, reference).blocking, 0);
    // The whole plane's grid measure is the floor of blocking.
    EXPECT_EQ(qualityMetrics::blocking(2.5, {}), 2.5);
    // Where smooth tiles were measured the larger figure wins: 0.25 and 1.5 give 1.5, and a
    // negative tile figure leaves 0.25.
    EXPECT_EQ(qualityMetrics::blocking(0.25, smoothTileArtefacts::Result{0, 0, true, 1.5}), 1.5);
    EXPECT_EQ(qualityMetrics::blocking(0.25, smoothTileArtefacts::Result{0, 0, true, -1}), 0.25);
}

TEST(SmoothTileArtefacts, EdgesAndTextureAreNotSmooth)
{
    const std::int64_t size = 64;
    std::mt19937 random(9);
    std::uniform_int_distribution<int> value(0, 255);
    const Plane texture = planeOf(size, size, [&](auto, auto) { return value(random); });
    // The edge at x = 40 lies inside the right-hand column of 32-pixel tiles, which leaves the
    // left-hand column entirely flat for the blocking check below.
    const Plane edge = planeOf(size, size, [](auto x, auto) { return x < 40 ? 30 : 220; });
    const Plane flat(size * size, 100);
    for (const Plane* reference : {&texture, &edge}) {
        const auto result = measureGrey(*reference, flat, size, size);
        EXPECT_EQ(result.banding, 0);
        EXPECT_EQ(result.worstTileBanding, 0);
    }
    // Where no tile is smooth, blocking is the whole plane's alone.
    EXPECT_FALSE(measureGrey(texture, flat, size, size).hasBlocking);
    // The edge tiles are left out; the flat tiles beside them are measured.
    EXPECT_TRUE(measureGrey(edge, flat, size, size).hasBlocking);
    // Planes too small for a tile of 8 × 8 have no smooth tile.
    EXPECT_FALSE(measureGrey(Plane(7 * 40, 100), Plane(7 * 40, 100), 7, 40).hasBlocking);
}

namespace {

struct Fixture {
    const char* name;
    Field field;
    double noise;
};

// With either, no expectation is made about the check.
enum class Verdict { pass, fail, either };

} // namespace

// The banding and blocking checks of the standard policy on each fixture,
// encoded by our JPEG encoder (4:2:0 below quality 0.9) and by libwebp. Low
// qualities draw the gradients in flat blocks with steps between; high ones
// keep them. "either" marks values within a few hundredths of the limit.
TEST(SmoothTileArtefacts, VerdictsOnSmoothFieldsFollowTheEncodingQuality)
{
    constexpr auto P = Verdict::pass, F = Verdict::fail, E = Verdict::either;
    struct Encoding {
        Codec codec;
        int quality;
    };
    // Static because the local struct below passes it by reference to std::size, which a local
    // class may not do with an automatic variable.
    static constexpr Encoding encodings[] = {{Codec::jpeg, 20}, {Codec::jpeg, 40}, {Codec::jpeg, 80},
                                             {Codec::jpeg, 95}, {Codec::webp, 20}, {Codec::webp, 90}};
    struct Row {
        Fixture fixture;
        // Banding, then blocking, for each encoding in turn.
        std::array<std::pair<Verdict, Verdict>, std::size(encodings)> verdicts;
    };
    const Row rows[] = {
        {{"linear", Field::linear, 0}, {{{F, F}, {F, F}, {P, P}, {P, P}, {F, P}, {P, P}}}},
        {{"linear with grain", Field::linear, 1.2}, {{{F, F}, {E, F}, {P, P}, {P, P}, {P, P}, {P, P}}}},
        {{"radial", Field::radial, 0}, {{{F, F}, {F, P}, {P, P}, {P, P}, {E, P}, {P, P}}}},
        {{"radial with grain", Field::radial, 1.2}, {{{F, F}, {E, P}, {P, P}, {P, P}, {P, P}, {P, P}}}},
        {{"two-colour", Field::twoColour, 0}, {{{F, F}, {F, F}, {P, P}, {P, P}, {P, P}, {P, P}}}},
        {{"two-colour with grain", Field::twoColour, 1.2}, {{{F, F}, {E, F}, {P, P}, {P, P}, {P, P}, {P, P}}}},
        {{"sky", Field::sky, 0.6}, {{{F, F}, {F, F}, {P, P}, {P, P}, {P, P}, {P, P}}}},
    };
    const QualityPolicy policy = QualityPolicy::provisionalStandard();
    // Prints the measured value with a mismatch, which shows how far from the limit it was.
    auto expect = [](Verdict verdict, const QualityCheck& check, const std::string& what) {
        if (verdict != Verdict::either) {
            EXPECT_EQ(check.passed(), verdict == Verdict::pass) << what << ": " << check.value;
        }
    };
    for (const Row& row : rows) {
        // Rendered once per row, so the encodings of a fixture are compared against identical
        // grain.
        const PlatformImage reference = fieldImage(row.fixture.field, 512, 384, row.fixture.noise);
        for (std::size_t e = 0; e < std::size(encodings); ++e) {
            const auto [codec, quality] = encodings[e];
            // The encoded image comes first and the reference second, the reverse of the tile
            // measures used above.
            const auto assessment =
                QualityAssessment::assess(encodedAgain(reference, codec, quality), reference, policy);
            const std::string what =
                std::string(row.fixture.name) + (codec == Codec::jpeg ? " JPEG " : " WebP ") + std::to_string(quality);
            for (const QualityCheck& check : assessment.checks) {
                if (check.name == "banding")
                    expect(row.verdicts[e].first, check, what + " banding");
                if (check.name == "blocking")
                    expect(row.verdicts[e].second, check, what + " blocking");
            }
        }
    }
}

namespace {

// Fine strands of fur: value noise stretched along one direction, brown, with grain.
PlatformImage furImage(std::int64_t width, std::int64_t height)
{
    std::mt19937 random(11);
    std::normal_distribution<double> grain(0, 2.0);
    // The grid is six times as wide as the image because one pixel to the right moves 5 units,
    // plus the slant added from the row. At 384 × 384 the largest coordinate is 1915 + 95.75,
    // within 2304.
    const Clouds strands(width * 6, height, 3, 5);
    std::vector<std::uint32_t> colours;
    colours.reserve(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // One pixel across moves 5 units, more than a whole cell of 3, while a cell takes 12
            // rows to cross downwards: neighbouring columns are nearly unrelated and columns
            // change slowly. Adding the row term to the horizontal position tilts the strands by
            // one pixel in 20 rows.
            const double along = static_cast<double>(y) * 0.25, across = static_cast<double>(x) * 5.0 + along;
            const double t = strands(across, along);
            const Colour c = mix({52, 34, 22}, {196, 158, 112}, t);
            auto channel = [&](double value) {
                return static_cast<std::uint32_t>(std::clamp<long>(std::lround(value + grain(random)), 0, 255));
            };
            colours.push_back(channel(c.r) << 24 | channel(c.g) << 16 | channel(c.b) << 8 | 0xFF);
        }
    return veltrane::testing::rgbaImage(width, height, colours);
}

} // namespace

// The best JPEG there is, quality 1.0 with full chroma, of any 8-bit source
// differs from it by the rounding of 8-bit values: on smooth fields with and
// without grain, a sky and fur, every check of both built-in policies holds.
TEST(SmoothTileArtefacts, TheHighestQualityFullChromaJPEGPassesBothPolicies)
{
    struct Source {
        std::string name;
        PlatformImage image;
    };
    std::vector<Source> sources;
    for (const Fixture& fixture :
         {Fixture{"linear", Field::linear, 0}, Fixture{"linear with grain", Field::linear, 1.2},
          Fixture{"radial", Field::radial, 0}, Fixture{"two-colour", Field::twoColour, 0},
          Fixture{"two-colour with grain", Field::twoColour, 1.2}, Fixture{"sky", Field::sky, 0.6}})
        sources.push_back({fixture.name, fieldImage(fixture.field, 512, 384, fixture.noise)});
    sources.push_back({"fur", furImage(384, 384)});
    EncodingSettings settings = EncodingSettings::jpeg(1.0);
    // Set explicitly so that chroma keeps full resolution and what remains is rounding, not loss
    // from subsampling.
    settings.chroma = ChromaSubsampling::yuv444;
    for (const Source& source : sources) {
        const EncodedImage encoded =
            ImageIOEncoder::jpeg()->encode(veltrane::testing::referenceOf(source.image), settings);
        const PlatformImage decoded = platform::platformDecoder::decodeFrame0("public.jpeg", encoded.data, [] {});
        // One decoded image is judged by both policies, so a difference between them comes from
        // their limits and not from the encoding.
        for (const QualityPolicy& policy : {QualityPolicy::provisionalHigh(), QualityPolicy::provisionalStandard()}) {
            const QualityAssessment assessment = QualityAssessment::assess(decoded, source.image, policy);
            for (const QualityCheck& check : assessment.failedChecks())
                ADD_FAILURE() << source.name << ", " << policy.name << ": " << check.name << " " << check.value
                              << " beyond " << check.limit;
        }
    }
}
