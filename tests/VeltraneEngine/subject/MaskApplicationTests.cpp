/*
 * Checks how a subject mask becomes the alpha channel of a decoded image. Each test describes a
 * small picture byte by byte, wraps it as a decoded image, runs applyMask and compares the raw
 * samples that come out. Together they pin down the alpha arithmetic at 8 and 16 bits, the output
 * layout for RGB, grey and indexed sources, and the order in which unsuitable input is refused.
 * The final test covers what must not change: the other fields of the decoded image and the pixels
 * of the input, also when the work is cancelled.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <functional>
#include <stop_token>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/subject/SubjectIsolation.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;

namespace {

using Category = EngineError::Category;

// Runs the body and hands back its EngineError for comparison. If nothing is thrown, an
// internalFailure error is returned, which matches none of the expected errors, so the comparison
// fails with a telling message. Other exception types pass through and fail the test by
// themselves.
EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    return EngineError(Category::internalFailure, "nothing was thrown");
}

DecodedImage decodedOf(platform::PlatformImage image)
{
    // Read before the image is moved into the result on the next line; afterwards the parameter
    // may no longer hold a picture.
    const PixelSize size{image.width(), image.height()};
    DecodedImage decoded{std::move(image), {}, size, 1, OrientationPolicy::normalize, false};
    decoded.inspection.fileName = "source.png";
    return decoded;
}

// The byte order stays at the description's default, so a caller needing another sets it on the
// returned value. Passing nullptr as the space describes an image without a colour space.
veltrane::testing::ImageDescription describedImage(std::int64_t width, std::int64_t height, std::int64_t bits,
                                                   std::int64_t bitsPerPixel, AlphaInfo alpha,
                                                   std::vector<std::uint8_t> bytes,
                                                   ColourSpace::Ptr space = ColourSpace::sRGB())
{
    veltrane::testing::ImageDescription s;
    s.width = width;
    s.height = height;
    s.bitsPerComponent = bits;
    s.bitsPerPixel = bitsPerPixel;
    s.alpha = alpha;
    s.space = std::move(space);
    s.bytes = std::move(bytes);
    return s;
}

std::vector<std::uint8_t> samplesOf(const platform::PlatformImage& image)
{
    std::vector<std::uint8_t> out;
    // Counts only the bytes that carry pixels, which leaves row padding out of the comparison. The
    // pixel size must make whole bytes per row.
    const std::int64_t rowBytes = image.width() * image.bitsPerPixel() / 8;
    for (std::int64_t y = 0; y < image.height(); ++y)
        out.insert(out.end(), image.row(y), image.row(y) + rowBytes);
    return out;
}

} // namespace

TEST(MaskApplication, EightBitAlphaIsTheRoundedProductAndColourIsKept)
{
    // mask value, source alpha, expected alpha
    const std::vector<std::array<int, 3>> cases = {{255, 255, 255}, {255, 77, 77}, {0, 255, 0},    {0, 1, 0},
                                                   {128, 255, 128}, {1, 255, 1},   {127, 1, 0},    {128, 1, 1},
                                                   {200, 100, 78},  {2, 128, 1},   {254, 254, 253}};
    std::vector<std::uint8_t> straight, reversed, mask;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Gives each pixel its own colour, so a swapped channel or a shifted pixel shows up. With
        // eleven cases the largest sample is 10 × 20 + 2 = 202, which still fits a byte.
        const auto c = static_cast<std::uint8_t>(i * 20);
        const auto a = static_cast<std::uint8_t>(cases[i][1]);
        straight.insert(straight.end(), {c, static_cast<std::uint8_t>(c + 1), static_cast<std::uint8_t>(c + 2), a});
        // The same pixels as 32-bit ARGB words stored little-endian: B, G, R, A in memory.
        reversed.insert(reversed.end(), {static_cast<std::uint8_t>(c + 2), static_cast<std::uint8_t>(c + 1), c, a});
        mask.push_back(static_cast<std::uint8_t>(cases[i][0]));
    }
    const auto width = static_cast<std::int64_t>(cases.size());
    auto reversedImage = describedImage(width, 1, 8, 32, AlphaInfo::first, reversed);
    reversedImage.order = ByteOrder::order32Little;
    const SubjectMask subjectMask({width, 1}, mask);
    // Memory order RGBA is copied directly; the reversed order goes through the converter.
    for (const auto& imageDescription : {describedImage(width, 1, 8, 32, AlphaInfo::last, straight), reversedImage}) {
        const DecodedImage result =
            subjectIsolation::applyMask(subjectMask, decodedOf(veltrane::testing::makeImage(imageDescription)));
        ASSERT_EQ(result.image.bitsPerPixel(), 32);
        EXPECT_EQ(result.image.alphaInfo(), AlphaInfo::last);
        // Both layouts must come out in the same RGBA memory order, which is why one set of
        // expected samples serves the two.
        EXPECT_EQ(result.image.bitmapInfo().byteOrder, ByteOrder::defaultOrder);
        const auto out = samplesOf(result.image);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out[4 * i + 3], cases[i][2]);
            // Colour is compared even where the new alpha is 0, so clearing or premultiplying it
            // would fail.
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(out[4 * i + c], straight[4 * i + c]);
        }
    }
}

TEST(MaskApplication, SourcesWithoutAlphaAndGreyGainTheMaskAsAlpha)
{
    // A source without alpha counts as opaque, so the mask values themselves become the alpha.
    const SubjectMask mask({3, 1}, {0, 128, 255});
    const DecodedImage rgb =
        subjectIsolation::applyMask(mask, decodedOf(veltrane::testing::makeImage(describedImage(
                                              3, 1, 8, 24, AlphaInfo::none, {1, 2, 3, 4, 5, 6, 7, 8, 9}))));
    EXPECT_EQ(samplesOf(rgb.image), (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}));

    // The fourth byte is filler here. If it were read as alpha, the middle pixel would get 128 ×
    // 99 / 255, about 50, instead of 128.
    const DecodedImage skipped = subjectIsolation::applyMask(
        mask, decodedOf(veltrane::testing::makeImage(
                  describedImage(3, 1, 8, 32, AlphaInfo::noneSkipLast, {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99}))));
    EXPECT_EQ(samplesOf(skipped.image), samplesOf(rgb.image));

    const DecodedImage grey =
        subjectIsolation::applyMask(mask, decodedOf(veltrane::testing::makeImage(describedImage(
                                              3, 1, 8, 8, AlphaInfo::none, {10, 20, 30}, ColourSpace::deviceGrey()))));
    // Grey stays grey: each pixel grows from one byte to a grey and an alpha byte and is not
    // expanded to RGB.
    EXPECT_EQ(grey.image.bitsPerPixel(), 16);
    EXPECT_EQ(samplesOf(grey.image), (std::vector<std::uint8_t>{10, 0, 20, 128, 30, 255}));
    EXPECT_EQ(grey.image.colourSpace(), ColourSpace::deviceGrey());
}

// The 8-bit mask value is widened by 257, so that 255 maps to 65535, before it is multiplied with
// the 16-bit alpha. Thus 128 becomes 32896 over an opaque pixel, and a full mask leaves an alpha
// of 1000 exactly as it was.
TEST(MaskApplication, SixteenBitSourcesStaySixteenBitWithTheWideProduct)
{
    // Big-endian RGBA 16-bit: alpha 65535, 65535, 1000, 65535.
    const std::vector<std::uint8_t> bytes{0x12, 0x34, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 2, 0, 3, 0xFF, 0xFF,
                                          0,    0,    0, 0, 0,    0,    0x03, 0xE8, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const SubjectMask mask({4, 1}, {128, 0, 255, 1});
    const DecodedImage result = subjectIsolation::applyMask(
        mask, decodedOf(veltrane::testing::makeImage(describedImage(4, 1, 16, 64, AlphaInfo::last, bytes))));
    ASSERT_EQ(result.image.bitsPerComponent(), 16);
    EXPECT_EQ(result.image.bitmapInfo().byteOrder, ByteOrder::order16Little);
    const auto out = samplesOf(result.image);
    // Joins the low byte first, matching the little-endian order asserted above, although the
    // input bytes were big-endian. A pixel takes 8 bytes, with alpha at index 3.
    const auto sample = [&](int pixel, int index) {
        return out[8 * pixel + 2 * index] | (out[8 * pixel + 2 * index + 1] << 8);
    };
    EXPECT_EQ(sample(0, 3), 32896);
    EXPECT_EQ(sample(0, 0), 0x1234); // colour untouched
    EXPECT_EQ(sample(1, 3), 0);
    EXPECT_EQ(sample(1, 2), 3); // colour under a cleared alpha kept
    EXPECT_EQ(sample(2, 3), 1000);
    EXPECT_EQ(sample(3, 3), 257); // 65535 × 1 × 257 / 65535
}

TEST(MaskApplication, ChecksRunInOrderAndKeepTheirOwnErrors)
{
    // Two pixels per row at 16 bytes each. The picture is unsupported whatever its height, which
    // lets the two checks below show which refusal comes first.
    const auto floatImage = [](std::int64_t height) {
        veltrane::testing::ImageDescription s = describedImage(
            2, height, 32, 128, AlphaInfo::last,
            std::vector<std::uint8_t>(static_cast<std::size_t>(2 * height * 16), 0), ColourSpace::linearSRGB());
        s.floatComponents = true;
        s.order = ByteOrder::order32Little;
        return veltrane::testing::makeImage(s);
    };
    const auto sizeError = subjectIsolation::refusalError(IsolationRefusal::invalidMask,
                                                          "The subject mask does not match the decoded image size.");
    // This input is wrong twice, with a 2x3 mask on a 2x4 floating-point picture, and the size
    // error has to win.
    EXPECT_EQ(
        errorOf([&] {
            subjectIsolation::applyMask(SubjectMask({2, 3}, std::vector<std::uint8_t>(6)), decodedOf(floatImage(4)));
        }),
        sizeError);
    // Now the sizes agree, so the floating-point refusal is reached.
    EXPECT_EQ(
        errorOf([&] {
            subjectIsolation::applyMask(SubjectMask({2, 4}, std::vector<std::uint8_t>(8)), decodedOf(floatImage(4)));
        }),
        EngineError(Category::invalidRequest, "Background Removal does not support floating-point sources.",
                    {{"issue", "isolation"}}));

    // Matches the 1x1 pictures below, so the size check passes and the colour checks are what
    // refuse them.
    const SubjectMask mask({1, 1}, {255});
    const auto noSpace = veltrane::testing::makeImage(describedImage(1, 1, 8, 24, AlphaInfo::none, {1, 2, 3}, nullptr));
    EXPECT_EQ(errorOf([&] { subjectIsolation::applyMask(mask, decodedOf(noSpace)); }),
              EngineError(Category::unsupportedFormat, "The decoded image has no colour space."));

    // A CMYK space from Little CMS's ink-limiting profile: only its model matters here.
    cmsHPROFILE inkLimit = cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300);
    cmsUInt32Number length = 0;
    // Little CMS reports the needed size when given no buffer; the second call then fills one of
    // that size. The profile must stay open until both are done.
    cmsSaveProfileToMem(inkLimit, nullptr, &length);
    std::vector<std::uint8_t> icc(length);
    cmsSaveProfileToMem(inkLimit, icc.data(), &length);
    cmsCloseProfile(inkLimit);
    const auto cmykSpace = ColourSpace::fromICCData(icc, false);
    ASSERT_TRUE(cmykSpace);
    // Confirms the setup first: with another model, the refusal below would not be about CMYK.
    ASSERT_EQ(cmykSpace->model(), platform::ColourModel::cmyk);
    const auto cmyk =
        veltrane::testing::makeImage(describedImage(1, 1, 8, 32, AlphaInfo::none, {0, 255, 255, 0}, cmykSpace));
    EXPECT_EQ(errorOf([&] { subjectIsolation::applyMask(mask, decodedOf(cmyk)); }),
              EngineError(Category::unsupportedFormat, "The decoded colour model is not supported."));
}

TEST(MaskApplication, IndexedRGBBecomesRGBWithAlpha)
{
    // Entry 0 is red and entry 1 is blue, so the indices 1, 0 must come out as blue, then red, in
    // the palette's base space.
    const auto palette = ColourSpace::indexed(ColourSpace::sRGB(), {255, 0, 0, 0, 0, 255});
    const auto image = veltrane::testing::makeImage(describedImage(2, 1, 8, 8, AlphaInfo::none, {1, 0}, palette));
    const DecodedImage result = subjectIsolation::applyMask(SubjectMask({2, 1}, {255, 64}), decodedOf(image));
    EXPECT_EQ(result.image.colourSpace(), ColourSpace::sRGB());
    EXPECT_EQ(samplesOf(result.image), (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 64}));
}

TEST(MaskApplication, OtherFieldsAreCopiedAndTheInputIsUntouched)
{
    const std::vector<std::uint8_t> pixels{1, 2, 3, 255, 4, 5, 6, 255};
    DecodedImage decoded =
        decodedOf(veltrane::testing::makeImage(describedImage(2, 1, 8, 32, AlphaInfo::last, pixels)));
    // Values unlike those decodedOf sets, so a result rebuilt from defaults would be noticed.
    decoded.orientationTag = 6;
    decoded.orientationPolicy = OrientationPolicy::preserveTag;
    decoded.orientationWasNormalized = true;
    const SubjectMask mask({2, 1}, {0, 0});
    const DecodedImage result = subjectIsolation::applyMask(mask, decoded);
    EXPECT_EQ(result.inspection.fileName, "source.png");
    EXPECT_EQ(result.pixelSize, decoded.pixelSize);
    EXPECT_EQ(result.orientationTag, 6);
    EXPECT_EQ(result.orientationPolicy, OrientationPolicy::preserveTag);
    EXPECT_TRUE(result.orientationWasNormalized);
    // The all-zero mask would show up here as cleared alpha bytes if the input's buffer had been
    // written to.
    EXPECT_EQ(samplesOf(decoded.image), pixels);

    std::stop_source stop;
    stop.request_stop();
    // Opened only now, because the applyMask call above has to run uncancelled.
    const Cancellation::Scope scope(stop.get_token());
    // Straight and premultiplied sources must both report the cancellation and keep their pixels.
    for (const auto& imageDescription : {describedImage(2, 1, 8, 32, AlphaInfo::last, pixels),
                                         describedImage(2, 1, 8, 32, AlphaInfo::premultipliedLast, pixels)}) {
        const DecodedImage source = decodedOf(veltrane::testing::makeImage(imageDescription));
        EXPECT_EQ(errorOf([&] { subjectIsolation::applyMask(mask, source); }),
                  EngineError(Category::cancelled, "The operation was cancelled."));
        EXPECT_EQ(samplesOf(source.image), pixels);
    }
}
