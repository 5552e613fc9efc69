/*
 * Checks the path from pixels to verdict: images become planes and measurements, a policy turns
 * the measurements into ordered checks, and the checks decide whether an assessment passed. The
 * content classifier is tested beside it on the same kind of planes. Most images are synthetic
 * greys built from lists of levels or seeded noise, so the expected tile fractions and colour
 * counts can be worked out by hand. The last test sends tiny images through a real JPEG encoder
 * and decoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/quality/ContentClassification.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/quality/QualityCheck.h"
#include "VeltraneEngine/quality/QualityPolicy.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using platform::PlatformImage;
using Kind = ContentClassification::Kind;

namespace {

// Packs each level as red, green and blue with an opaque alpha in the lowest byte: level 128
// becomes 0x808080FF.
std::vector<std::uint32_t> greyColours(const std::vector<std::uint8_t>& levels)
{
    std::vector<std::uint32_t> colours;
    for (std::uint8_t v : levels)
        colours.push_back(std::uint32_t(v) << 24 | std::uint32_t(v) << 16 | std::uint32_t(v) << 8 | 0xFF);
    return colours;
}

// The levels run row by row from the top left, so there must be width × height of them.
PlatformImage greyImage(std::int64_t width, std::int64_t height, const std::vector<std::uint8_t>& levels)
{
    return veltrane::testing::rgbaImage(width, height, greyColours(levels));
}

// Both bounds are inclusive, and a fixed seed repeats the same levels on each run. The
// distribution draws int because the standard does not allow it for 8-bit types.
std::vector<std::uint8_t> noiseLevels(std::int64_t width, std::int64_t height, unsigned seed, int low, int high)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(low, high);
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(width * height));
    for (auto& v : levels)
        v = static_cast<std::uint8_t>(value(random));
    return levels;
}

// Follows the order the classifier needs: planes in the image's own measurement space, then edges
// from the luma plane, whose tile fractions go in beside the planes.
ContentClassification classifyImage(const PlatformImage& image)
{
    const auto planes = qualityMetrics::makePlanes(image, qualityMetrics::measurementColourSpace(image));
    const auto edges = qualityMetrics::edgeAnalysis(planes->luma, planes->width, planes->height);
    return ContentClassification::classify(*planes, edges.tileFractions);
}

} // namespace

TEST(QualityPolicy, BuiltInPoliciesHoldTheirConstantsAndAreMadeOnce)
{
    const QualityPolicy& high = QualityPolicy::provisionalHigh();
    EXPECT_EQ(high.name, "provisional-high");
    EXPECT_EQ(high.status, QualityPolicy::Status::provisional);
    // Exact comparison is sound here, because a decimal literal converts to the same double
    // wherever it is written.
    EXPECT_EQ(high.minimumSSIM, 0.9711);
    EXPECT_EQ(high.maximumColourCast, 1.341);
    EXPECT_EQ(high.minimumWorstTileDetailRetention, 0.7149);
    const QualityPolicy& standard = QualityPolicy::provisionalStandard();
    EXPECT_EQ(standard.name, "provisional-standard");
    EXPECT_EQ(standard.maximumDeltaE2000P99, 23.27);
    EXPECT_EQ(standard.maximumColourCast, 1.34);
    EXPECT_EQ(standard.maximumAlphaError, 0);
    std::vector<const QualityPolicy*> seen(8);
    {
        // Each thread writes only its own slot, so no lock is needed. The jthreads join when the
        // vector leaves this inner scope, before the slots are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &QualityPolicy::provisionalHigh(); });
    }
    // Addresses are compared, not values: an equal copy would fail.
    for (const QualityPolicy* p : seen)
        EXPECT_EQ(p, &high);
}

TEST(QualityPolicy, JsonRequiresEveryOneOfItsFourteenKeys)
{
    const Json written = QualityPolicy::provisionalStandard().toJson();
    ASSERT_EQ(written.size(), 14u);
    EXPECT_EQ(QualityPolicy::fromJson(written), QualityPolicy::provisionalStandard());
    for (const auto& [key, value] : written.items()) {
        // A fresh copy for each key keeps the other thirteen in place, so the exception can only
        // come from the one removed.
        Json missing = written;
        missing.erase(key);
        EXPECT_THROW(QualityPolicy::fromJson(missing), JsonDecodingError) << key;
    }
    Json badStatus = written;
    // A status outside the known names must be refused, not replaced by a default.
    badStatus["status"] = "guessed";
    EXPECT_THROW(QualityPolicy::fromJson(badStatus), JsonDecodingError);
}

TEST(QualityCheck, TwelveChecksInOrderUnderTheMeasurementNamesWithInclusiveLimits)
{
    QualityMeasurements m;
    // Starting from a real policy means its limits can be copied into the measurements below; a
    // strict comparison in any check would then fail.
    QualityPolicy policy = QualityPolicy::provisionalHigh();
    // Every value equal to its limit: all hold, in either direction.
    m.ssim = policy.minimumSSIM;
    m.chromaSSIM = policy.minimumChromaSSIM;
    m.worstTileSSIM = policy.minimumWorstTileSSIM;
    m.worstEdgeTileSSIM = policy.minimumWorstEdgeTileSSIM;
    m.deltaE2000P99 = policy.maximumDeltaE2000P99;
    m.deltaE2000WorstTile = policy.maximumDeltaE2000WorstTile;
    m.colourCast = policy.maximumColourCast;
    m.alphaMaxError = policy.maximumAlphaError;
    m.blocking = policy.maximumBlocking;
    m.ringing = policy.maximumRinging;
    m.banding = 2; // the check compares the worst region's banding, not the mean
    m.worstTileBanding = policy.maximumBanding;
    m.worstTileDetailRetention = policy.minimumWorstTileDetailRetention;
    const auto checks = QualityCheck::checks(m, policy);
    const std::vector<std::string> names = {"ssim",          "chromaSSIM",
                                            "worstTileSSIM", "worstEdgeTileSSIM",
                                            "deltaE2000P99", "deltaE2000WorstTile",
                                            "colourCast",    "alphaMaxError",
                                            "blocking",      "ringing",
                                            "banding",       "worstTileDetailRetention"};
    ASSERT_EQ(checks.size(), 12u);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].name, names[i]);
        EXPECT_TRUE(checks[i].passed()) << names[i];
        EXPECT_EQ(QualityCheck::fromJson(checks[i].toJson()), checks[i]);
    }
    // An ordered comparison with NaN is false, so a check written as value >= limit fails when
    // either side is NaN. A negated form such as !(value < limit) would let it pass, which these
    // lines guard against in both directions.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto direction : {QualityCheck::Direction::atLeast, QualityCheck::Direction::atMost}) {
        EXPECT_FALSE((QualityCheck{"x", nan, 1, direction}.passed()));
        EXPECT_FALSE((QualityCheck{"x", 1, nan, direction}.passed()));
    }
    EXPECT_FALSE((QualityCheck{"ssim", 0.5, 0.6, QualityCheck::Direction::atLeast}.passed()));
    EXPECT_FALSE((QualityCheck{"ringing", 0.7, 0.6, QualityCheck::Direction::atMost}.passed()));
}

TEST(QualityAssessment, WithoutAPolicyPassedIsAbsentAndTheJsonHasNoPolicy)
{
    const PlatformImage reference = greyImage(64, 48, noiseLevels(64, 48, 1, 60, 200));
    const QualityAssessment assessment = QualityAssessment::assess(reference, reference, std::nullopt);
    // An empty optional means that nothing was judged, which a caller must be able to tell from a
    // failed assessment.
    EXPECT_FALSE(assessment.passed().has_value());
    EXPECT_TRUE(assessment.checks.empty());
    const Json written = assessment.toJson();
    EXPECT_FALSE(written.contains("policy"));
    EXPECT_EQ(QualityAssessment::fromJson(written), assessment);
    const QualityAssessment withPolicy =
        QualityAssessment::assess(reference, reference, QualityPolicy::provisionalHigh());
    // An image measured against itself has to meet the limits of the policy, so no check may be
    // listed as failed.
    EXPECT_EQ(withPolicy.passed(), std::optional<bool>(true));
    EXPECT_TRUE(withPolicy.failedChecks().empty());
    EXPECT_EQ(QualityAssessment::fromJson(withPolicy.toJson()), withPolicy);
}

TEST(QualityAssessment, AnyAlphaChangeFailsBothBuiltInPoliciesAndFailuresKeepCheckOrder)
{
    std::vector<std::uint32_t> colours = greyColours(noiseLevels(40, 40, 2, 90, 110));
    const PlatformImage reference = veltrane::testing::rgbaImage(40, 40, colours);
    // Pixel 77 is column 37 of row 1. Its alpha drops by a single step, from 0xFF to 0xFE, while
    // its colour bits stay as they were, so the alpha check should be the only one to fail.
    colours[77] = (colours[77] & 0xFFFFFF00u) | 0xFE;
    const PlatformImage candidate = veltrane::testing::rgbaImage(40, 40, colours);
    for (const QualityPolicy* policy : {&QualityPolicy::provisionalHigh(), &QualityPolicy::provisionalStandard()}) {
        const auto assessment = QualityAssessment::assess(candidate, reference, *policy);
        EXPECT_EQ(assessment.passed(), std::optional<bool>(false));
        ASSERT_EQ(assessment.failedChecks().size(), 1u);
        EXPECT_EQ(assessment.failedChecks()[0].name, "alphaMaxError");
    }
    // A heavily damaged candidate fails several checks, listed in check order.
    const PlatformImage flat = greyImage(40, 40, std::vector<std::uint8_t>(1600, 100));
    const auto damaged = QualityAssessment::assess(flat, reference, QualityPolicy::provisionalHigh());
    const auto failed = damaged.failedChecks();
    // One failure alone could not show an order, so at least two are required before the positions
    // are compared.
    ASSERT_GE(failed.size(), 2u);
    std::vector<std::string> order;
    for (const auto& check : damaged.checks)
        order.push_back(check.name);
    // Holds the position of the previous failure in the full list of checks; the positions may not
    // fall from one failure to the next.
    std::size_t last = 0;
    for (const auto& check : failed) {
        const auto at = static_cast<std::size_t>(std::find(order.begin(), order.end(), check.name) - order.begin());
        EXPECT_GE(at, last);
        last = at;
    }
}

TEST(QualityAssessment, APreparedReferenceAssessesLikeTheOneShotAssessment)
{
    const PlatformImage reference = greyImage(130, 70, noiseLevels(130, 70, 3, 20, 230));
    // One prepared reference serves both candidates, so anything the first assessment changed in
    // it would show as a difference in the second.
    const auto prepared = QualityAssessment::Reference::prepare(reference);
    for (unsigned seed : {4u, 5u}) {
        const PlatformImage candidate = greyImage(130, 70, noiseLevels(130, 70, seed, 20, 230));
        QualityAssessment oneShot =
            QualityAssessment::assess(candidate, reference, QualityPolicy::provisionalStandard());
        QualityAssessment again = QualityAssessment::assess(candidate, *prepared, QualityPolicy::provisionalStandard());
        // The time taken differs from run to run and takes part in the equality, so it is cleared
        // on both sides first.
        oneShot.measurements.seconds = again.measurements.seconds = 0;
        EXPECT_EQ(again, oneShot);
    }
    try {
        (void)QualityAssessment::assess(greyImage(10, 10, std::vector<std::uint8_t>(100, 1)), reference, std::nullopt);
        // Reached only if the 10 × 10 candidate is accepted against the 130 × 70 reference; sizes
        // must match, and the error names the dimensions as the issue.
        ADD_FAILURE();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), EngineError::Category::invalidRequest);
        EXPECT_EQ(error.context().at("issue"), "dimensions");
    }
}

TEST(ContentClassification, KindsFollowTheTilesAndTheirRules)
{
    // Flat: every tile flat.
    const auto flat = classifyImage(greyImage(96, 64, std::vector<std::uint8_t>(96 * 64, 128)));
    // With no texture and no edges, a flat image counts as graphics, and its single grey is one
    // distinct colour.
    EXPECT_EQ(flat.kind, Kind::graphics);
    EXPECT_EQ(flat.flatFraction, 1);
    EXPECT_EQ(flat.distinctColours, 1);
    // Low-contrast fine texture: range above 2, mean step above 1.5, few edges.
    const auto texture = classifyImage(greyImage(96, 64, noiseLevels(96, 64, 6, 120, 132)));
    EXPECT_EQ(texture.kind, Kind::photographic);
    EXPECT_EQ(texture.texturedFraction, 1);
    // Dark strokes on a light ground in every tile.
    std::vector<std::uint8_t> text(96 * 64, 240);
    // Strokes are 2 pixels wide in every 6 and 12 high in every 16, so a tile of 32 × 32 holds
    // several of them, with the light ground on both sides.
    for (std::int64_t y = 0; y < 64; ++y)
        for (std::int64_t x = 0; x < 96; ++x)
            if (x % 6 < 2 && y % 16 < 12)
                text[y * 96 + x] = 20;
    const auto textual = classifyImage(greyImage(96, 64, text));
    EXPECT_EQ(textual.kind, Kind::text);
    EXPECT_GE(textual.edgeDenseFraction, 0.3);
    // A smooth gradient: range above 2 with small steps.
    std::vector<std::uint8_t> ramp(96 * 64);
    // Levels run from 60 to 155 and so fit a byte. Across a tile 32 pixels wide they span 31, but
    // neighbours differ by 1 along a row and by 0 down a column, which keeps the mean step under
    // 1.5.
    for (std::int64_t y = 0; y < 64; ++y)
        for (std::int64_t x = 0; x < 96; ++x)
            ramp[y * 96 + x] = static_cast<std::uint8_t>(60 + x);
    const auto gradient = classifyImage(greyImage(96, 64, ramp));
    EXPECT_EQ(gradient.gradientFraction, 1);
    EXPECT_EQ(gradient.kind, Kind::photographic);
    EXPECT_EQ(ContentClassification::fromJson(gradient.toJson()), gradient);
}

TEST(ContentClassification, TileCountsDistinctColoursAndTransparency)
{
    // A lone pixel has no neighbour to differ from, so its tile has no range and counts as flat.
    const auto single = classifyImage(greyImage(1, 1, {7}));
    EXPECT_EQ(single.flatFraction, 1);
    EXPECT_FALSE(single.hasTransparency);
    // 33 × 33: four tiles; a textured first tile alone is a quarter.
    std::vector<std::uint8_t> levels(33 * 33, 128);
    // The noise exactly fills the first 32 × 32 tile. The other three are strips of 32 × 1 and 1 ×
    // 32 and a single pixel, all flat. Tiles count equally whatever their area, hence 0.25 and
    // 0.75 even though the noise covers nearly the whole image.
    const auto noise = noiseLevels(32, 32, 8, 120, 132);
    for (std::int64_t y = 0; y < 32; ++y)
        for (std::int64_t x = 0; x < 32; ++x)
            levels[y * 33 + x] = noise[y * 32 + x];
    const auto quarter = classifyImage(greyImage(33, 33, levels));
    EXPECT_EQ(quarter.texturedFraction, 0.25);
    EXPECT_EQ(quarter.flatFraction, 0.75);

    // Distinct colours: every pixel below 262144 pixels, more than 4096 caps at 4096.
    qualityMetrics::Planes planes;
    // Planes filled by hand give exact control over the colours, with no conversion in between.
    // The edge fractions stay empty, as only the colour count is read.
    planes.width = 100;
    planes.height = 100;
    planes.luma.resize(10000);
    planes.cb.assign(10000, 128);
    planes.cr.assign(10000, 128);
    // Luma repeats after 256 pixels while both chroma planes stay constant, so 10000 pixels hold
    // just 256 colours.
    for (std::size_t i = 0; i < 10000; ++i)
        planes.luma[i] = static_cast<std::uint8_t>(i % 256);
    EXPECT_EQ(ContentClassification::classify(planes, {}).distinctColours, 256);
    // Chroma now goes up by one each time luma starts again, so no pair repeats: pixel 300 has
    // luma 44 and chroma 1. All 10000 colours differ, and the count stops at its cap.
    for (std::size_t i = 0; i < 10000; ++i)
        planes.cb[i] = static_cast<std::uint8_t>(i / 256);
    EXPECT_EQ(ContentClassification::classify(planes, {}).distinctColours, 4096);
    // 512 × 512 = 262144 pixels: every pixel; 1024 × 512 sampled every second pixel.
    for (std::int64_t width : {512, 1024}) {
        qualityMetrics::Planes large;
        large.width = width;
        large.height = 512;
        const auto n = static_cast<std::size_t>(width * 512);
        large.luma.assign(n, 0);
        large.cb.assign(n, 0);
        large.cr.assign(n, 0);
        // Odd pixels have a colour of their own among the first 4000 pixels.
        for (std::size_t i = 1; i < 4000; i += 2)
            large.luma[i] = static_cast<std::uint8_t>(1 + i % 250), large.cb[i] = static_cast<std::uint8_t>(i / 250);
        // The odd pixels 1 to 3999 hold 2000 different pairs of luma and chroma, and their luma is
        // at least 1, so none equals the zero background: 2001 in all. At 1024 wide there are
        // twice as many pixels as the limit, the step becomes 2, and only even pixels are seen,
        // which are all background.
        EXPECT_EQ(ContentClassification::classify(large, {}).distinctColours, width == 512 ? 2001 : 1) << width;
    }

    // One pixel in 64, a single step below opaque, is enough to count as transparency; restoring
    // it must clear the flag.
    std::vector<std::uint32_t> colours(64, 0x336699FF);
    colours[10] = 0x336699FE;
    EXPECT_TRUE(classifyImage(veltrane::testing::rgbaImage(8, 8, colours)).hasTransparency);
    colours[10] = 0x336699FF;
    EXPECT_FALSE(classifyImage(veltrane::testing::rgbaImage(8, 8, colours)).hasTransparency);
}

namespace {

// Encodes the image and decodes the result, so the candidate carries the rounding of a real JPEG
// rather than simulated damage.
PlatformImage decodedJPEG(const PlatformImage& image, double quality)
{
    // Whole chroma: subsampled, two neighbouring pixels of different colours share one.
    EncodingSettings settings = EncodingSettings::jpeg(quality);
    settings.chroma = ChromaSubsampling::yuv444;
    const std::vector<std::uint8_t> data =
        ImageIOEncoder::jpeg()->encode(veltrane::testing::referenceOf(image), settings).data;
    return platform::platformDecoder::decodeFrame0("public.jpeg", data, [] {});
}

} // namespace

// Images smaller than a window, a tile or a block are measured too: a JPEG that
// writes them faithfully passes both built-in policies, their negative fails.
TEST(QualityAssessment, ImagesSmallerThanAWindowPassAFaithfulJPEGAndFailAnInvertedOne)
{
    // The sizes include a single pixel, one-pixel lines in both directions and narrow blocks, so
    // each dimension is tried at its smallest, alone and together.
    struct Size {
        std::int64_t width;
        std::int64_t height;
    };
    std::vector<std::string> lossy;
    for (const Size size : {Size{1, 1}, Size{2, 2}, Size{1, 100}, Size{100, 1}, Size{7, 20}, Size{3, 9}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const PlatformImage reference = veltrane::testing::tinyPhoto(size.width, size.height, false);
        const QualityAssessment itself = QualityAssessment::assess(reference, reference, QualityPolicy::provisionalHigh());
        // Exactly 1, not nearly: where no whole window fits, the measures must still give the
        // perfect score for equal images, not zero or NaN.
        EXPECT_EQ(itself.measurements.ssim, 1.0);
        EXPECT_EQ(itself.measurements.chromaSSIM, 1.0);
        EXPECT_EQ(itself.measurements.worstTileSSIM, 1.0);
        EXPECT_EQ(itself.measurements.width, size.width);
        EXPECT_EQ(itself.measurements.height, size.height);
        EXPECT_EQ(itself.passed(), true);

        const PlatformImage faithful = decodedJPEG(reference, 1.0);
        // The negative has the same size and goes through the same encoder, so what separates it
        // from the faithful copy is its colours, not its treatment.
        const PlatformImage inverted = decodedJPEG(veltrane::testing::tinyPhoto(size.width, size.height, true), 1.0);
        for (const QualityPolicy& policy : {QualityPolicy::provisionalHigh(), QualityPolicy::provisionalStandard()}) {
            SCOPED_TRACE(policy.name);
            const QualityAssessment good = QualityAssessment::assess(faithful, reference, policy);
            // The whole assessment is printed on failure, since the verdict alone would not say
            // which check gave way.
            EXPECT_EQ(good.passed(), true) << good.toJson().dump();
            EXPECT_GT(good.measurements.ssim, 0.97);
            // A PSNR is present only for some candidates, and those are taken as differing from
            // their reference. Testing the policy's name records a size once instead of once per
            // policy.
            if (good.measurements.psnr && policy.name == QualityPolicy::provisionalHigh().name)
                lossy.push_back(std::to_string(size.width) + "x" + std::to_string(size.height));
            const QualityAssessment bad = QualityAssessment::assess(inverted, reference, policy);
            EXPECT_EQ(bad.passed(), false) << bad.toJson().dump();
            // The negative must break the colour limit in particular, so its failure does not rest
            // on some unrelated check.
            EXPECT_GT(bad.measurements.deltaE2000P99, policy.maximumDeltaE2000P99);
        }
    }
    // The faithful candidates are not all identical to their references.
    EXPECT_GE(lossy.size(), 3u) << ::testing::PrintToString(lossy);
}
