// The prepared pixels of every route over a table of sources and requests, held
// by their digests: work on how preparation runs (buffers, bands, threads) must
// not change one output byte. The floating-point route's digests are those of
// one vector target (AVX2, the common one); every other target this processor
// runs must stay within the resampler's rounding of them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"
#include "Platform/system/Sha256.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"
#include "tests/support/DecodedImages.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/VectorTargets.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using platform::PlatformImage;
namespace fixtures = veltrane::testing;

namespace {

using fixtures::decodedOf;

// Both descriptors live at namespace scope because the case table stores pointers to them. Their
// depth lists matter to the cases: this one takes 8 bits alone, while png also takes 16, so a
// sixteen-bit source can stay at full depth in a PNG.
const EncoderDescriptor jpeg = fixtures::systemEncoder("test.jpeg", ImageFormat::jpeg, false, {8});
const EncoderDescriptor png = fixtures::systemEncoder("test.png", ImageFormat::png, true, {8, 16});

enum class Content { rgb8, rgba8, p3rgb8, rgb16, grey8 };

// Smooth gradients with fine noise, so that resampling and conversion have
// something to round; alpha runs from clear to opaque with some holes.
PlatformImage sourceOf(Content content, std::int64_t width, std::int64_t height)
{
    fixtures::ImageDescription imageDescription;
    imageDescription.width = width;
    imageDescription.height = height;
    const bool sixteen = content == Content::rgb16;
    const bool alpha = content == Content::rgba8;
    const int colours = content == Content::grey8 ? 1 : 3;
    // Alpha, when present, follows the colour samples, so its index equals the number of colours
    // (3 in rgba8); the loop below tells the two apart by that comparison.
    const int samples = colours + (alpha ? 1 : 0);
    imageDescription.bitsPerComponent = sixteen ? 16 : 8;
    imageDescription.bitsPerPixel = imageDescription.bitsPerComponent * samples;
    imageDescription.alpha = alpha ? AlphaInfo::last : AlphaInfo::none;
    // Must agree with the order in which the two bytes of a sample are pushed below, low byte
    // first.
    imageDescription.order = sixteen ? ByteOrder::order16Little : ByteOrder::defaultOrder;
    imageDescription.space = content == Content::p3rgb8  ? ColourSpace::displayP3()
                             : content == Content::grey8 ? ColourSpace::genericGrayGamma2_2()
                                                         : ColourSpace::sRGB();
    // A fixed seed makes every run draw the same noise, without which no digest could be stored.
    std::uint32_t noise = 12345;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                // The generator steps once for each sample, alpha included, and wraps modulo 2^32.
                // Another loop order or an extra step would shift all later noise and change the
                // digests.
                noise = noise * 1664525u + 1013904223u;
                // Alpha rises from 0 in the first column to 1 in the last: in a 301-pixel row, x =
                // 150 gives 0.5. Dividing by width - 1 needs a width of at least 2.
                double value = c == colours ? static_cast<double>(x) / static_cast<double>(width - 1)
                                            : 0.5 + 0.4 * std::sin(0.05 * (x + 1) * (c + 1) + 0.07 * y);
                // Integer division makes blocks of 7 × 5 pixels, and every ninth block along a row
                // or column of blocks is a hole. The first covers x 0 to 6, y 0 to 4; the next in
                // that row starts at x = 63.
                if (c == colours && (x / 7 + y / 5) % 9 == 0)
                    value = 0; // holes of full transparency
                else if (c != colours)
                    value += ((noise >> 24) / 255.0 - 0.5) * 0.08;
                // Colours already stay between 0.06 and 0.94, that is 0.5 ± 0.4 with noise of ±
                // 0.04, so they keep clear of both ends of the range.
                value = std::clamp(value, 0.0, 1.0);
                if (sixteen) {
                    const auto v = static_cast<std::uint16_t>(std::lround(value * 65535));
                    imageDescription.bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    imageDescription.bytes.push_back(static_cast<std::uint8_t>(v >> 8));
                } else {
                    imageDescription.bytes.push_back(static_cast<std::uint8_t>(std::lround(value * 255)));
                }
            }
    return fixtures::makeImage(imageDescription);
}

// The image is kept beside its digest because a digest can show that two results differ but not by
// how much, and the second test has to measure the distance.
struct Prepared {
    PreparedReference reference;
    std::string digest; // of the layout, the pixel rows (no padding) and the gamut report
};

// Takes the same steps for both tests: build the source, decode it, plan the geometry, prepare,
// then hash. The vector target in force during the call decides the floating-point results, so
// callers set it first.
Prepared prepared(Content content, const TransformRequest& request, const EncoderDescriptor& encoder)
{
    const DecodedImage decoded = decodedOf(sourceOf(content, 301, 199));
    const GeometryPlan geometry = geometryPlanner::plan(decoded.pixelSize, request, 65535);
    PreparedReference reference = imagePreparer::prepare(decoded, request, geometry, encoder);
    const PlatformImage& image = reference.image;
    platform::Sha256 sha;
    // The layout is hashed ahead of the pixels, so equal bytes under another shape or format still
    // give another digest: 200 × 150 and 150 × 200 differ before the first row is read.
    sha.update(std::to_string(image.width()) + "x" + std::to_string(image.height()) + "/" +
               std::to_string(image.bitsPerPixel()) + "/" + std::to_string(image.bitmapInfo().rawValue()));
    // Counts pixel bytes and leaves out what may follow them in a row: 301 pixels of 24 bits make
    // 903 bytes. A change of row alignment therefore leaves the digest as it was.
    const std::size_t rowBytes = static_cast<std::size_t>(image.width() * image.bitsPerPixel() / 8);
    for (std::int64_t y = 0; y < image.height(); ++y)
        sha.update(std::span<const std::uint8_t>(image.row(y), rowBytes));
    // Hashed when a report exists, so a report appearing or vanishing also changes the digest.
    // std::to_string writes the excursion with six decimals, and smaller differences go unseen.
    if (const auto& gamut = reference.description.gamut)
        sha.update("gamut " + std::to_string(gamut->outOfGamutPixels) + " " + std::to_string(gamut->maxExcursion));
    // The move comes after the last use of image and gamut, which both refer into reference.
    return {std::move(reference), sha.finishHex()};
}

// The expected path is stored as well as the digest, since the path decides whether the digest
// holds on any processor or on AVX2 alone.
struct Case {
    const char* name;
    Content content;
    TransformRequest request;
    const EncoderDescriptor* encoder;
    PreparationPath path;
    const char* digest;
};

// Starts from a default request and applies one change, so each table row names just the settings
// that differ from the defaults.
TransformRequest request(const std::function<void(TransformRequest&)>& change)
{
    TransformRequest r;
    change(r);
    return r;
}

const std::vector<Case>& cases()
{
    // Built on the first call and shared by both tests, so the pinned digests and the comparison
    // between targets cover the same cases.
    static const std::vector<Case> table = {
        {"unchanged",
         Content::rgb8,
         {},
         &png,
         PreparationPath::exact,
         "0726084080901462edf8148407ec726bfda4278540e5bae2d4462d0485b4d7ae"},
        {"crop only", Content::rgba8, request([](auto& r) {
             // Lies wholly inside the 301 × 199 source, and starts away from its edges so that a
             // wrong row or column offset would show.
             r.crop = CropRectangle{13, 7, 200, 150};
         }),
         &png, PreparationPath::integer, "1973bbb38e9c9a8f0c3621ff3c6f3a2418aac02593d7482962c4b253b0f2fd2d"},
        {"sixteen to eight bits", Content::rgb16, request([](auto& r) { r.bitDepth = BitDepthPolicy::eightBit; }), &png,
         PreparationPath::integer, "b83f40757a4984e52df1348b9e722df4dd0d5c869eb22fc22dd3338ff3eacb7a"},
        {"padded on a colour", Content::rgb8, request([](auto& r) {
             // Four different insets, so mixing up any two sides moves the content or alters the
             // canvas and changes the digest.
             r.padding = {3, 5, 7, 2};
             r.background = CanvasBackground::colour({0.2, 0.4, 0.6});
         }),
         &jpeg, PreparationPath::integer, "e3002076f0bc9672cda1207c54ed3043ba90037f140f6b7d704c18e9d9bba543"},
        {"fill, encoded lanczos5", Content::rgb8,
         request([](auto& r) { r.resize = Resize::exact(108, 108, FitMode::fill); }), &jpeg,
         PreparationPath::floatingPoint, "16507e7d25657a6ba431e487e14f99030f3fb8ecc22cc8bece28798d0886b8e8"},
        {"bounded, linear lanczos3", Content::rgb8, request([](auto& r) {
             // The width is the tighter bound: 150 / 301 is about 0.498, which brings 199 rows
             // down to about 99.
             r.resize = Resize::bounded(150, 150);
             r.resampling = ResamplingMethod::lanczos3Linear;
         }),
         &jpeg, PreparationPath::floatingPoint, "43328aa01848b52aa0d9ac9eabffe037557066377896b822548048af79c9994e"},
        {"alpha kept through a fit", Content::rgba8,
         request([](auto& r) { r.resize = Resize::exact(97, 61, FitMode::fit); }), &png, PreparationPath::floatingPoint,
         "4e2e7ff2f93467923aa36ae8cbcc0c2b3f3c47425bc9c17a56594b0981dabb5f"},
        {"alpha flattened for JPEG", Content::rgba8, request([](auto& r) {
             // The width alone is bounded; the height follows from the source's proportions, about
             // 79 rows.
             r.resize = Resize::bounded(120, std::nullopt);
             r.flattenBackground = RGBColour{1, 1, 1};
         }),
         &jpeg, PreparationPath::floatingPoint, "fbf12fd6859c88b29793cef76674a90ec5199c33bb75b3b889cfa8a6b6b60221"},
        {"Display P3 to sRGB, same size", Content::p3rgb8,
         request([](auto& r) { r.colour = ColourPolicy::convertToSRGB; }), &jpeg, PreparationPath::floatingPoint,
         "ceeca5ed47737a617e679618c60c4f2d7aac96c7edc0c2426b26c584c9b23ede"},
        {"Display P3 to sRGB, resized", Content::p3rgb8, request([](auto& r) {
             r.colour = ColourPolicy::convertToSRGB;
             // The target is wider in proportion than the source (1.67 against 1.51), so filling
             // it uses the full width and about 181 of the 199 rows.
             r.resize = Resize::exact(200, 120, FitMode::fill);
         }),
         &jpeg, PreparationPath::floatingPoint, "a96762c3bc92d34b463de7dca2e3730ae64a793084bce206b12b5d43aafb2520"},
        {"sixteen bits resized in float32", Content::rgb16,
         request([](auto& r) { r.resize = Resize::bounded(100, 100); }), &png, PreparationPath::floatingPoint,
         "fc714a6d54b597ab68770942ef67078f83ddbb77181bedd1d82eff8331c8fe24"},
        {"grey enlarged", Content::grey8, request([](auto& r) {
             r.resize = Resize::exact(400, 300, FitMode::fit);
             // Needed because the result is larger than the source: the fit scale is the smaller
             // of 400 / 301 and 300 / 199, about 1.33.
             r.upscaling = UpscalingPolicy::permitted;
         }),
         &png, PreparationPath::floatingPoint, "71aca01a6a2d9ba52dcfdbbc7fc10efedbd648dcfbc92e1777d0c8d3e791ac10"},
    };
    return table;
}

} // namespace

TEST(PreparedOutputTable, EveryRouteKeepsItsBytes)
{
    // The floating-point route is pinned to one vector target: targets differ in
    // whether multiply-adds are fused, so their last bits differ.
    const bool pinnable = (hwy::SupportedTargets() & HWY_AVX2) != 0;
    // The target setting is global to the process, so the destructor lifts it on every way out of
    // the test, an exception included. Passing 0 returns Highway to its own detection.
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
    if (pinnable)
        hwy::SetSupportedTargetsForTest(HWY_AVX2);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Prepared p = prepared(c.content, c.request, *c.encoder);
        EXPECT_EQ(p.reference.description.path, c.path);
        // Exact and integer routes must match on every processor; floating-point digests are
        // compared where AVX2 could be selected.
        if (c.path != PreparationPath::floatingPoint || pinnable) {
            EXPECT_EQ(p.digest, c.digest);
        }
    }
}

TEST(PreparedOutputTable, EveryVectorTargetStaysWithinRoundingOfThePinnedOne)
{
    if ((hwy::SupportedTargets() & HWY_AVX2) == 0)
        GTEST_SKIP() << "the table's floating-point digests are those of AVX2";
    for (const Case& c : cases()) {
        if (c.path != PreparationPath::floatingPoint)
            continue;
        SCOPED_TRACE(c.name);
        // The reference result is made under AVX2 alone, then the restriction is lifted before the
        // other targets are visited.
        hwy::SetSupportedTargetsForTest(HWY_AVX2);
        const Prepared pinned = prepared(c.content, c.request, *c.encoder);
        hwy::SetSupportedTargetsForTest(0);
        fixtures::forEveryVectorTarget([&](const char*) {
            const Prepared other = prepared(c.content, c.request, *c.encoder);
            const auto a = pinned.reference.image.bytes();
            const auto b = other.reference.image.bytes();
            // The loop below indexes both buffers by the size of the first, so unequal sizes must
            // stop this comparison.
            ASSERT_EQ(a.size(), b.size());
            const bool sixteen = pinned.reference.image.bitsPerComponent() == 16;
            int worst = 0;
            for (std::size_t i = 0; i < a.size(); i += sixteen ? 2 : 1) {
                int x = a[i], y = b[i];
                // Sixteen-bit samples are joined before comparing. Byte by byte, 0x00FF and 0x0100
                // would seem 255 apart in the low byte although the samples differ by 1.
                if (sixteen) {
                    x = a[i] | a[i + 1] << 8;
                    y = b[i] | b[i + 1] << 8;
                }
                worst = std::max(worst, std::abs(x - y));
            }
            EXPECT_LE(worst, sixteen ? 2 : 1); // one rounding step either way
        });
    }
}
