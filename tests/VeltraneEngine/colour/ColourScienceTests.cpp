/*
 * Checks the CIEDE2000 difference, the conversion from linear light to Lab, the reading of images
 * as linear sRGB pixels and the search for the largest difference between two colour spaces. Two
 * helpers build one-row images in memory, so a test states its pixels as a flat list and reads
 * results back by index. The reference pairs and the Lab seam pin the arithmetic tightly; images
 * and colour spaces are then held to wider tolerances. The last test takes a JPEG written by an
 * outside tool through decoding, recognition, summary and pixel conversion.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/colour/GreyColourSpaces.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/colour/ColourScience.h"
#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::BitmapInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using platform::PixelBuffer;
using platform::PlatformImage;
using Lab = colourScience::Lab;

namespace {

// Wraps interleaved RGBA floats as a one-row image with straight alpha. A pixel takes 4 floats of
// 4 bytes, hence 128 bits a pixel and width * 16 bytes a row; {2, 1, 0.5, 1} gives width 1 and a
// 16-byte buffer. The list must hold whole pixels, since the division for the width drops a
// remainder.
PlatformImage floatImage(const std::vector<float>& rgba, ColourSpace::Ptr space)
{
    auto buffer = std::make_shared<PixelBuffer>(rgba.size() * 4);
    std::memcpy(buffer->data(), rgba.data(), rgba.size() * 4);
    const std::int64_t width = static_cast<std::int64_t>(rgba.size() / 4);
    PlatformImage::Layout layout{
        width, 1, 32, 128, width * 16, BitmapInfo{AlphaInfo::last, ByteOrder::order32Little, true}, {}};
    return PlatformImage(layout, std::move(space), buffer);
}

// Wraps interleaved bytes as a one-row image, four bytes a pixel, so 12 bytes give width 3. The
// alpha argument changes how the bytes are read, not the bytes themselves: for premultiplied input
// the caller passes colour values already multiplied by alpha.
PlatformImage eightBitImage(const std::vector<std::uint8_t>& rgba, ColourSpace::Ptr space,
                            AlphaInfo alpha = AlphaInfo::last)
{
    auto buffer = std::make_shared<PixelBuffer>(rgba.size());
    std::memcpy(buffer->data(), rgba.data(), rgba.size());
    const std::int64_t width = static_cast<std::int64_t>(rgba.size() / 4);
    PlatformImage::Layout layout{width, 1, 8, 32, width * 4, BitmapInfo{alpha, ByteOrder::defaultOrder, false}, {}};
    return PlatformImage(layout, std::move(space), buffer);
}

} // namespace

TEST(ColourScience, CIEDE2000MatchesThePublishedReferencePairs)
{
    // Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula:
    // implementation notes, supplementary test data, and mathematical observations", Table 1.
    struct Pair {
        Lab first, second;
        double expected;
    };
    // Near-duplicate rows sit on either side of a jump in the formula. As the second b* moves from
    // 0.0010 to 0.0011 the two hues pass being opposite, the mean hue flips to the other side and
    // the result goes from 7.1792 to 7.2195. Rounding a coordinate would merge such rows.
    const Pair pairs[] = {
        {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
        {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
        {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
        {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
        {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
        {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
        {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
        {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
        {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
        {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
        {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
        {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
        {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
        {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    int index = 0;
    for (const Pair& pair : pairs) {
        ++index;
        SCOPED_TRACE("pair " + std::to_string(index));
        // The expected values carry four decimals, so the tolerance is half a unit in the last
        // place.
        EXPECT_NEAR(colourScience::deltaE2000(pair.first, pair.second), pair.expected, 0.00005);
        // The difference is symmetric.
        EXPECT_NEAR(colourScience::deltaE2000(pair.second, pair.first), pair.expected, 0.00005);
        EXPECT_EQ(colourScience::deltaE2000(pair.first, pair.first), 0.0);
    }
}

TEST(ColourScience, CIELABOfLinearColours)
{
    // Black is exactly zero; white lies just above 100 because the matrix's
    // second row sums to 1.0000001, and is not clamped.
    EXPECT_EQ(colourScience::lab(0, 0, 0), (Lab{0, 0, 0}));
    const Lab white = colourScience::lab(1, 1, 1);
    // From L* = 116 * cbrt(Y) - 16 with Y = 1.0000001: the cube root adds about 0.0000000333, and
    // 116 times that is 0.0000039. The tolerance is tight enough to tell this from a clamped 100.
    EXPECT_NEAR(white.l, 100.0000039, 1e-6);
    EXPECT_GT(white.l, 100.0);
    EXPECT_NEAR(white.a, 0, 1e-3);
    EXPECT_NEAR(white.b, 0, 1e-3);
    // A luminance of exactly 216/24389 (this green gives it bit for bit) sits on
    // the seam of f; L* is 8 on either side.
    const double seam = 0.012384009556337281441;
    // Asserted because the next check means nothing unless the product is the exact double. Both
    // branches meet here: 216/24389 is (6/29) cubed, so the cube-root side gives 116 * 6/29 - 16 =
    // 8, and the linear side gives 24389/27 * 216/24389 = 8.
    ASSERT_EQ(0.7151522 * seam, 216.0 / 24389.0);
    EXPECT_EQ(colourScience::lab(0, seam, 0).l, 8.0);
    // Values outside 0…1 are not clamped.
    EXPECT_GT(colourScience::lab(2, 2, 2).l, 120.0);
    EXPECT_LT(colourScience::lab(-0.01, -0.01, -0.01).l, 0.0);
    // NaN takes the linear branch and stays NaN.
    EXPECT_TRUE(std::isnan(colourScience::lab(std::nan(""), 0, 0).a));
}

TEST(ColourScience, LinearPixelsAndLabColoursOfImages)
{
    // sRGB white and black, and a transparent mid grey whose colour still counts.
    const auto image = eightBitImage({255, 255, 255, 255, 0, 0, 0, 255, 188, 188, 188, 0}, ColourSpace::sRGB());
    // The result is a flat list of R, G, B and alpha, so white starts at 0, black at 4 and the
    // grey at 8, with alpha at 3, 7 and 11.
    const auto pixels = colourScience::linearSRGBPixels(image);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->size(), 12u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR((*pixels)[c], 1.0f, 1e-5);
        EXPECT_NEAR((*pixels)[4 + c], 0.0f, 1e-6);
        // 188 / 255 is 0.7373, which the sRGB curve takes to ((0.7373 + 0.055) / 1.055)^2.4, about
        // 0.5029. Alpha 0 must not wipe it out.
        EXPECT_NEAR((*pixels)[8 + c], 0.5029f, 1e-3);
    }
    EXPECT_EQ((*pixels)[3], 1.0f);
    EXPECT_EQ((*pixels)[11], 0.0f);
    const auto colours = colourScience::labColours(image);
    ASSERT_TRUE(colours);
    ASSERT_EQ(colours->size(), 3u);
    EXPECT_NEAR((*colours)[0].l, 100.0, 1e-3);
    EXPECT_NEAR((*colours)[1].l, 0.0, 1e-3);
    // The grey's luminance of 0.5029 gives 116 * 0.795 - 16, about 76.2, just as an opaque pixel
    // would.
    EXPECT_NEAR((*colours)[2].l, 76.2, 0.1);

    // Premultiplied input comes out straight.
    const auto premultiplied = colourScience::linearSRGBPixels(
        eightBitImage({128, 0, 0, 128}, ColourSpace::sRGB(), AlphaInfo::premultipliedLast));
    // Red 128 under alpha 128 is full red once divided by alpha, so the linear value is 1 and not
    // the 0.216 that a bare 128 would give.
    ASSERT_TRUE(premultiplied);
    EXPECT_NEAR((*premultiplied)[0], 1.0f, 1e-5);
    EXPECT_NEAR((*premultiplied)[3], 128 / 255.0f, 1e-6);

    // Display P3 green lies outside sRGB: its linear red is negative, not clamped.
    const auto green = colourScience::linearSRGBPixels(eightBitImage({0, 255, 0, 255}, ColourSpace::displayP3()));
    ASSERT_TRUE(green);
    EXPECT_LT((*green)[0], -0.2f);
    // Extended float input keeps values above 1.
    const auto bright = colourScience::linearSRGBPixels(floatImage({2, 1, 0.5f, 1}, ColourSpace::extendedLinearSRGB()));
    ASSERT_TRUE(bright);
    EXPECT_NEAR((*bright)[0], 2.0f, 1e-5);

    EXPECT_FALSE(colourScience::labColours(nullptr));
    // An image without a colour space cannot be converted.
    EXPECT_FALSE(colourScience::linearSRGBPixels(eightBitImage({1, 2, 3, 4}, nullptr)));
}

TEST(ColourScience, LargestDifferenceBetweenSpaces)
{
    const auto srgb = ColourSpace::sRGB();
    const auto p3 = ColourSpace::displayP3();
    const auto grey = ColourSpace::genericGrayGamma2_2();
    const auto sRGBGrey = platform::greyColourSpaces::sRGBToneCurve();

    const auto same = colourScience::maximumDeltaE2000(srgb, srgb);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->deltaE2000, 0.0);
    EXPECT_EQ(same->sampleCount, 729);

    const auto wide = colourScience::maximumDeltaE2000(srgb, p3);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->sampleCount, 729);
    // The same numbers read as sRGB and as Display P3 differ most in saturated colours.
    EXPECT_GT(wide->deltaE2000, 5.0);
    EXPECT_LT(wide->deltaE2000, 30.0);
    std::printf("largest CIEDE2000 between sRGB and Display P3: %.4f over %lld samples\n", wide->deltaE2000,
                static_cast<long long>(wide->sampleCount));
    // The extended variant renders the samples as sRGB does.
    const auto named = ColourSpace::named(platform::colourSpaceNames::extendedSRGB);
    EXPECT_LT(colourScience::maximumDeltaE2000(srgb, named)->deltaE2000, 0.01);

    const auto greys =
        colourScience::maximumDeltaE2000(grey, ColourSpace::named(platform::colourSpaceNames::linearGray));
    ASSERT_TRUE(greys);
    EXPECT_EQ(greys->sampleCount, 256);
    EXPECT_GT(greys->deltaE2000, 1.0);

    // A grey space against an RGB one: the neutrals decide, so only the same tone curve matches.
    for (const auto& [space, matches] : {std::pair{grey, false}, std::pair{sRGBGrey, true}}) {
        const auto neutrals = colourScience::maximumDeltaE2000(srgb, space);
        ASSERT_TRUE(neutrals);
        EXPECT_EQ(neutrals->sampleCount, 256);
        // Swapping the arguments must give the identical double, so the result may not depend on
        // which side the grey space is on.
        EXPECT_EQ(neutrals->deltaE2000, colourScience::maximumDeltaE2000(space, srgb)->deltaE2000);
        if (matches)
            EXPECT_LT(neutrals->deltaE2000, 0.01);
        else
            EXPECT_GT(neutrals->deltaE2000, 0.5);
    }
    // Display P3 has sRGB's white and tone curve: other primaries, the same neutrals.
    EXPECT_LT(colourScience::maximumDeltaE2000(p3, sRGBGrey)->deltaE2000, 0.01);
    EXPECT_FALSE(colourScience::maximumDeltaE2000(srgb, nullptr));
    EXPECT_FALSE(
        colourScience::maximumDeltaE2000(ColourSpace::indexed(srgb, {0, 0, 0}), ColourSpace::indexed(srgb, {0, 0, 0})));
    // Builds a Lab profile in memory. The first save has no buffer and just reports the size; the
    // second fills a vector of that size. The handle can be closed before the colour space is
    // made, since that needs the bytes alone.
    const auto lab = [] {
        cmsHPROFILE h = cmsCreateLab4Profile(nullptr);
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(h, nullptr, &size);
        std::vector<std::uint8_t> bytes(size);
        cmsSaveProfileToMem(h, bytes.data(), &size);
        cmsCloseProfile(h);
        return ColourSpace::fromICCData(bytes);
    }();
    EXPECT_FALSE(colourScience::maximumDeltaE2000(lab, lab));
}

TEST(ColourScience, DisplayP3JPEGIsRecognisedAndWideGamut)
{
    if (!veltrane::testing::toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    // A Display P3 profile written by another tool than ours: ICC v2 with sampled curves.
    cmsToneCurve* curve = [] {
        // Samples the sRGB decoding curve at 1024 points scaled to 16 bits. Entry 0 is 0, and
        // entry 1023 has v = 1 and gives 65535; dividing by size - 1 is what lets the last entry
        // reach the top.
        std::vector<cmsUInt16Number> table(1024);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double v = static_cast<double>(i) / (table.size() - 1);
            table[i] = static_cast<cmsUInt16Number>(
                std::lround(65535 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4))));
        }
        return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    }();
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    // One curve serves the three channels, so it is freed once. It can go as soon as the profile
    // exists, because Little CMS keeps its own copy in the profile.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsSetProfileVersion(h, 2.1);
    veltrane::testing::TemporaryDirectory directory;
    const auto profilePath = directory / "p3.icc";
    cmsSaveProfileToFile(h, profilePath.c_str());
    cmsCloseProfile(h);
    const auto jpegPath = directory / "p3.jpg";
    // The generated image has no profile of its own, so -profile attaches this one without
    // converting the numbers: the pixel stays 0, 255, 0 and now means Display P3 green.
    ASSERT_TRUE(veltrane::testing::runTool("convert -size 16x16 xc:'rgb(0,255,0)' -profile '" + profilePath.string() +
                                           "' '" + jpegPath.string() + "'"));
    const std::string file = veltrane::testing::readFile(jpegPath);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    const auto image = platform::platformDecoder::decodeFrame0("public.jpeg", bytes, {});
    ASSERT_TRUE(image.colourSpace());
    // Recognition cannot rest on equal bytes: a curve of 1024 16-bit entries takes 2048 bytes by
    // itself, more than the whole 552-byte built-in Display P3 profile.
    EXPECT_EQ(image.colourSpace()->name(), "kCGColorSpaceDisplayP3");
    EXPECT_TRUE(image.colourSpace()->isWideGamutRGB());
    const auto summary = ICCProfileSummary::of(image.colourSpace());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->systemName, "kCGColorSpaceDisplayP3");
    // The summary describes the profile embedded in the JPEG, not the built-in one whose name it
    // carries, so its count equals the size of the file written above.
    EXPECT_EQ(summary->byteCount, static_cast<std::int64_t>(std::filesystem::file_size(profilePath)));
    // Its green is outside sRGB.
    const auto pixels = colourScience::linearSRGBPixels(image);
    ASSERT_TRUE(pixels);
    EXPECT_LT((*pixels)[0], -0.2f);
}
