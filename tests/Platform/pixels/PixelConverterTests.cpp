/*
 * Tests a converter that turns rows of one PixelFormat into rows of another. Most tests describe
 * both formats with format() or rgbaFloat(), send bytes through the convert() helper, and compare
 * the result with values worked out by hand, with lcms2, or with a second route through the same
 * converter. Table lookups and vector packing must match the slower computation exactly, while
 * real colour transforms are allowed a small tolerance. The remaining tests call PixelConverter
 * directly for polling, refusals and whole images.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/pixels/PixelKernels.h"
#include "Platform/system/PlatformError.h"
#include "tests/support/ICCProfiles.h"
#include "tests/support/VectorTargets.h"

using namespace veltrane::platform;

namespace {

// Checks nothing, so tests can also describe formats that the converter must refuse, even one with
// a null colour space. The rendering intent is the default throughout.
PixelFormat format(int bpc, int bpp, ColourSpace::Ptr space, AlphaInfo alpha, ByteOrder order = ByteOrder::defaultOrder,
                   bool isFloat = false)
{
    return PixelFormat{bpc, bpp, std::move(space), BitmapInfo{alpha, order, isFloat}, RenderingIntent::defaultIntent};
}

// Straight RGBA floats, the work format of most tests.
PixelFormat rgbaFloat(ColourSpace::Ptr space = ColourSpace::sRGB())
{
    // Sixteen bytes per pixel. With the default space, results are clamped to 0 … 1; a test that
    // wants values outside that range passes an extended space.
    return format(32, 128, std::move(space), AlphaInfo::last, ByteOrder::order32Little, true);
}

// Converts one picture and returns the output as values of T. The bytes are copied as they lie in
// memory, so T = float or uint16_t suits formats in the machine's own byte order, and the other
// formats are best read as uint8_t.
template <typename T>
std::vector<T> convert(const PixelFormat& from, const std::vector<std::uint8_t>& bytes, std::int64_t width,
                       std::int64_t height, const PixelFormat& to)
{
    const auto converter = PixelConverter::make(from, to);
    // The input stride is worked out from the data, so the bytes must divide evenly among the
    // rows. Eight bytes for two rows of four grey pixels give a stride of 4.
    const std::int64_t inRow = static_cast<std::int64_t>(bytes.size()) / height;
    // Output rows are rounded up to whole bytes and have no other padding: four 2-bit pixels take
    // (8 + 7) / 8 = 1 byte, and five would take (10 + 7) / 8 = 2.
    const std::int64_t outRow = (width * to.bitsPerPixel + 7) / 8;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outRow * height));
    converter->convert({bytes.data(), width, height, inRow}, {out.data(), width, height, outRow});
    std::vector<T> values(out.size() / sizeof(T));
    std::memcpy(values.data(), out.data(), values.size() * sizeof(T));
    return values;
}

// Keeps the machine's byte order, which on a little-endian processor is what the order32Little
// formats in these tests expect.
std::vector<std::uint8_t> asBytes(const std::vector<float>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<std::uint8_t> asBytes(const std::vector<std::uint16_t>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

} // namespace

TEST(PixelConverter, IntegerSamplesRoundTripThroughFloatWithoutLoss)
{
    // Every 8-bit value in every channel position, and 16-bit values across the range.
    std::vector<std::uint8_t> eight(256 * 4);
    // Each channel runs through all 256 codes, shifted by 67 from the channel before. The four
    // samples of a pixel therefore differ, and a swapped channel cannot go unnoticed: pixel 200
    // holds 200, 11, 78 and 145.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 4; ++c)
            eight[i * 4 + c] = static_cast<std::uint8_t>((i + c * 67) % 256);
    std::vector<std::uint16_t> sixteen(4096 * 4);
    std::mt19937 random(7);
    // The first sixteen values alternate between the two ends of the range: 0, 65534, 2, 65532 and
    // so on, where an error in scaling or clamping shows first. The rest are the low 16 bits of
    // random numbers.
    for (std::size_t i = 0; i < sixteen.size(); ++i)
        sixteen[i] = i < 16 ? static_cast<std::uint16_t>(i % 2 ? 65535 - i : i) : static_cast<std::uint16_t>(random());
    struct Row {
        const char* label;
        PixelFormat integer;
        std::vector<std::uint8_t> bytes;
        std::int64_t width;
    };
    const auto srgb = ColourSpace::sRGB();
    // The big-endian row reuses the little-endian bytes. They then stand for other values, which
    // does no harm, since only the return of the same bytes is tested. Grey with alpha has two
    // samples per pixel, so the 16,384 samples make 8,192 pixels.
    const Row rows[] = {
        {"8-bit RGBA", format(8, 32, srgb, AlphaInfo::last), eight, 256},
        {"8-bit BGRA", format(8, 32, srgb, AlphaInfo::first, ByteOrder::order32Little), eight, 256},
        {"8-bit ARGB", format(8, 32, srgb, AlphaInfo::first), eight, 256},
        {"16-bit RGBA little", format(16, 64, srgb, AlphaInfo::last, ByteOrder::order16Little), asBytes(sixteen), 4096},
        {"16-bit RGBA big", format(16, 64, srgb, AlphaInfo::last), asBytes(sixteen), 4096},
        {"16-bit grey + alpha",
         format(16, 32, ColourSpace::genericGrayGamma2_2(), AlphaInfo::last, ByteOrder::order16Little),
         asBytes(sixteen), 8192},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The working format keeps the source's own model, and grey keeps its very space. No
        // colour transform comes in between, and the test is about scaling and rounding alone.
        const bool grey = row.integer.colourSpace->model() == ColourModel::monochrome;
        const PixelFormat working =
            grey ? format(32, 64, row.integer.colourSpace, AlphaInfo::last, ByteOrder::order32Little, true)
                 : rgbaFloat();
        const auto floats = convert<float>(row.integer, row.bytes, row.width, 1, working);
        for (float v : floats)
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
        // Exact return is possible because a float has 24 significant bits, far finer than steps
        // of 1/65535, so scaling back and rounding lands on the original code.
        const auto back = convert<std::uint8_t>(working, asBytes(floats), row.width, 1, row.integer);
        EXPECT_EQ(back, row.bytes);
    }
}

TEST(PixelConverter, ReadsEveryLayoutAndByteOrder)
{
    // Red 0x10/255, green 0x20/255, blue 0x30/255, alpha 0x40/255 in each layout.
    const auto srgb = ColourSpace::sRGB();
    // The 16-bit rows expect the same numbers: 0x1010 is 257 × 16 and 65535 is 257 × 255, so
    // 0x1010 / 65535 equals 16 / 255.
    const float r = 16 / 255.0f, g = 32 / 255.0f, b = 48 / 255.0f, a = 64 / 255.0f;
    auto f32 = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    // Takes the bytes out by shifting, lowest first, so the result does not depend on the byte
    // order of the machine running the test. be32 below is the same list reversed.
    auto le32 = [&](float v) {
        const auto u = f32(v);
        return std::vector<std::uint8_t>{std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16),
                                         std::uint8_t(u >> 24)};
    };
    auto be32 = [&](float v) {
        auto bytes = le32(v);
        std::reverse(bytes.begin(), bytes.end());
        return bytes;
    };
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Row {
        const char* label;
        PixelFormat from;
        std::vector<std::uint8_t> bytes;
        std::array<float, 4> expected;
    };
    // With order32Little the four bytes of a pixel are reversed, so alpha-first is stored as blue,
    // green, red, alpha. The 0x99 in skipped bytes must not be read as alpha, which is why 1 is
    // expected there. The half rows spell 1, 0.5 and 0.25 as 0x3C00, 0x3800 and 0x3400. The
    // indexed pixel 1 picks the second palette entry.
    const Row rows[] = {
        {"RGBA", format(8, 32, srgb, AlphaInfo::last), {0x10, 0x20, 0x30, 0x40}, {r, g, b, a}},
        {"ARGB", format(8, 32, srgb, AlphaInfo::first), {0x40, 0x10, 0x20, 0x30}, {r, g, b, a}},
        {"BGRA (ARGB 32Little)",
         format(8, 32, srgb, AlphaInfo::first, ByteOrder::order32Little),
         {0x30, 0x20, 0x10, 0x40},
         {r, g, b, a}},
        {"ABGR (RGBA 32Little)",
         format(8, 32, srgb, AlphaInfo::last, ByteOrder::order32Little),
         {0x40, 0x30, 0x20, 0x10},
         {r, g, b, a}},
        {"RGBA 32Big",
         format(8, 32, srgb, AlphaInfo::last, ByteOrder::order32Big),
         {0x10, 0x20, 0x30, 0x40},
         {r, g, b, a}},
        {"BGRX",
         format(8, 32, srgb, AlphaInfo::noneSkipFirst, ByteOrder::order32Little),
         {0x30, 0x20, 0x10, 0x99},
         {r, g, b, 1}},
        {"RGBX", format(8, 32, srgb, AlphaInfo::noneSkipLast), {0x10, 0x20, 0x30, 0x99}, {r, g, b, 1}},
        {"RGB", format(8, 24, srgb, AlphaInfo::none), {0x10, 0x20, 0x30}, {r, g, b, 1}},
        {"16-bit big",
         format(16, 64, srgb, AlphaInfo::last),
         {0x10, 0x10, 0x20, 0x20, 0x30, 0x30, 0x40, 0x40},
         {r, g, b, a}},
        {"16-bit little",
         format(16, 64, srgb, AlphaInfo::last, ByteOrder::order16Little),
         {0x10, 0x10, 0x20, 0x20, 0x30, 0x30, 0x40, 0x40},
         {r, g, b, a}},
        {"16-bit ARGB 16Little",
         format(16, 64, srgb, AlphaInfo::first, ByteOrder::order16Little),
         {0x40, 0x40, 0x10, 0x10, 0x20, 0x20, 0x30, 0x30},
         {r, g, b, a}},
        {"half RGBA 16Little",
         format(16, 64, srgb, AlphaInfo::last, ByteOrder::order16Little, true),
         {0x00, 0x3C, 0x00, 0x38, 0x00, 0x34, 0x00, 0x00},
         {1.0f, 0.5f, 0.25f, 0.0f}},
        {"half RGB big",
         format(16, 48, srgb, AlphaInfo::none, ByteOrder::defaultOrder, true),
         {0x3C, 0x00, 0x38, 0x00, 0x34, 0x00},
         {1.0f, 0.5f, 0.25f, 1.0f}},
        {"float RGBA 32Little",
         format(32, 128, srgb, AlphaInfo::last, ByteOrder::order32Little, true),
         join({le32(0.1f), le32(0.2f), le32(0.3f), le32(0.4f)}),
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"float ARGB big",
         format(32, 128, srgb, AlphaInfo::first, ByteOrder::defaultOrder, true),
         join({be32(0.4f), be32(0.1f), be32(0.2f), be32(0.3f)}),
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"indexed 8-bit",
         format(8, 8, ColourSpace::indexed(srgb, {0, 0, 0, 0x10, 0x20, 0x30}), AlphaInfo::none),
         {1},
         {r, g, b, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Fails here, under the row's label, if the format itself is not accepted. Otherwise
        // making the converter would throw and end the whole test.
        ASSERT_TRUE(row.from.isSupported());
        const auto out = convert<float>(row.from, row.bytes, 1, 1, rgbaFloat());
        ASSERT_EQ(out.size(), 4u);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(out[c], row.expected[c], 1e-6) << c;
    }
}

// 8-bit samples into floating point without a colour change are looked up per
// code; every code of every layout must give what unpacking, premultiplying and
// packing give: the code over 255 in float, then rounded to a half.
TEST(PixelConverter, EightBitCodesIntoFloatingPointWithoutAColourChange)
{
    const auto srgb = ColourSpace::sRGB();
    // The destination takes the extended variant of the same space, so the colours stay as they
    // are and no transform runs.
    const auto extended = srgb->extendedVariant();
    struct Layout {
        const char* label;
        PixelFormat from;
        int bytesPerPixel;
        std::array<int, 4> offsets; // red, green, blue, alpha (−1: none)
    };
    const Layout layouts[] = {
        {"RGB", format(8, 24, srgb, AlphaInfo::none), 3, {0, 1, 2, -1}},
        {"RGBA", format(8, 32, srgb, AlphaInfo::last), 4, {0, 1, 2, 3}},
        {"BGRX", format(8, 32, srgb, AlphaInfo::noneSkipFirst, ByteOrder::order32Little), 4, {2, 1, 0, -1}},
        {"ARGB", format(8, 32, srgb, AlphaInfo::first), 4, {1, 2, 3, 0}},
    };
    // Multiplied and not divided, because the comparison is exact: code × (1/255) and code / 255
    // can differ in the last bit of a float.
    const float scale = 1.0f / 255.0f;
    for (const Layout& layout : layouts)
        for (bool premultiplied : {false, true})
            for (bool half : {true, false}) {
                SCOPED_TRACE(std::string(layout.label) + (premultiplied ? " premultiplied" : " straight") +
                             (half ? " half" : " float"));
                // 256 pixels: pixel i holds codes i, 255 − i, (7 i) mod 256 and alpha (3 i + 1) mod 256.
                std::vector<std::uint8_t> bytes(256 * static_cast<std::size_t>(layout.bytesPerPixel), 0x5A);
                // The factors 7 and 3 are odd, so all four sequences reach each of the 256 codes
                // exactly once. Pixel 100 holds 100, 155, 188 and 45. The filler 0x5A stays in a
                // skipped byte and must have no effect.
                auto codeOf = [](int i, int c) {
                    const int codes[4] = {i, 255 - i, (7 * i) % 256, (3 * i + 1) % 256};
                    return codes[c];
                };
                // An offset of −1 means the layout stores no alpha, and the code meant for it is
                // dropped.
                for (int i = 0; i < 256; ++i)
                    for (int c = 0; c < 4; ++c)
                        if (layout.offsets[c] >= 0)
                            bytes[static_cast<std::size_t>(i * layout.bytesPerPixel + layout.offsets[c])] =
                                static_cast<std::uint8_t>(codeOf(i, c));
                const auto to = format(half ? 16 : 32, half ? 64 : 128, extended,
                                       premultiplied ? AlphaInfo::premultipliedLast : AlphaInfo::last,
                                       half ? ByteOrder::order16Little : ByteOrder::order32Little, true);
                veltrane::testing::forEveryVectorTarget([&](const char*) {
                    std::vector<float> values;
                    // Halves are widened so that one comparison serves both depths. Widening is
                    // exact, so two different nonzero halves can never come out equal.
                    if (half)
                        for (std::uint16_t h : convert<std::uint16_t>(layout.from, bytes, 256, 1, to))
                            values.push_back(kernels::halfToFloat(h));
                    else
                        values = convert<float>(layout.from, bytes, 256, 1, to);
                    ASSERT_EQ(values.size(), 256u * 4);
                    for (int i = 0; i < 256; ++i) {
                        // A layout without alpha counts as opaque, so premultiplying leaves its
                        // colours unchanged.
                        const float alpha = layout.offsets[3] >= 0 ? static_cast<float>(codeOf(i, 3)) * scale : 1.0f;
                        for (int c = 0; c < 4; ++c) {
                            float expected = c == 3 ? alpha : static_cast<float>(codeOf(i, c)) * scale;
                            // The product is formed in float and rounded to a half afterwards.
                            // Rounding colour and alpha first and then multiplying would round
                            // more than once and could end on a neighbouring half.
                            if (premultiplied && c < 3)
                                expected *= alpha;
                            if (half)
                                expected = kernels::halfToFloat(kernels::floatToHalf(expected));
                            ASSERT_EQ(values[static_cast<std::size_t>(4 * i + c)], expected)
                                << "pixel " << i << " sample " << c;
                        }
                    }
                });
            }
}

// A camera's sRGB profile and the built-in one are the same colours: pixels
// pass between them as they are, where Little CMS would move some samples of
// saturated colours by a level or so; any other profile is still converted.
TEST(PixelConverter, SpacesWithSRGBColoursPassPixelsUnconverted)
{
    // This profile is not the built-in one, yet it must be recognised as describing the same
    // colours. Everything below depends on that, so the test stops if it is not.
    const auto foreign = ColourSpace::fromICCData(veltrane::testing::foreignSRGBProfile());
    ASSERT_TRUE(foreign && foreign->hasSRGBColours());
    const auto srgb = ColourSpace::sRGB();
    // 65,536 colours: every red and green code, blue varying with both.
    std::vector<std::uint8_t> bytes;
    // Blue is mixed from both loops so that it varies without a third one: red 10 and green 20
    // give (70 + 260) mod 256 = 74.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>((7 * r + 13 * g) % 256)});
    const std::int64_t width = 65536;
    const auto rgb = [](ColourSpace::Ptr space) { return format(8, 24, std::move(space), AlphaInfo::none); };
    const auto halves = format(16, 64, srgb->extendedVariant(), AlphaInfo::premultipliedLast,
                               ByteOrder::order16Little, true);
    // Byte for byte in both directions, since the pixels are meant to pass without a transform.
    EXPECT_EQ(convert<std::uint8_t>(rgb(foreign), bytes, width, 1, rgb(srgb)), bytes);
    EXPECT_EQ(convert<std::uint8_t>(rgb(srgb), bytes, width, 1, rgb(foreign)), bytes);
    // Going to halves there is no original to compare with, so the foreign profile is held to what
    // the built-in one gives.
    EXPECT_EQ(convert<std::uint16_t>(rgb(foreign), bytes, width, 1, halves),
              convert<std::uint16_t>(rgb(srgb), bytes, width, 1, halves));
    // The counter-check: Adobe RGB has other primaries, so its pixels must change. Without it, a
    // converter that ignored all profiles would pass.
    EXPECT_NE(convert<std::uint8_t>(rgb(ColourSpace::named(colourSpaceNames::adobeRGB1998)), bytes, width, 1, rgb(srgb)),
              bytes);
}

TEST(PixelConverter, PacksSubByteGreyAndIndexedPixels)
{
    // Eight pixels 0 … 7 of a 4-bit palette, and a 1-bit and a 2-bit grey row.
    std::vector<std::uint8_t> table;
    // Eight entries in steps of 30, 20 and 10. A 4-bit pixel could name sixteen, so the pixels
    // below stay under 8.
    for (int i = 0; i < 8; ++i)
        table.insert(table.end(), {std::uint8_t(i * 30), std::uint8_t(i * 20), std::uint8_t(i * 10)});
    const auto palette = ColourSpace::indexed(ColourSpace::sRGB(), table);
    // The first pixel of a byte sits in its high bits, so 0x01 is index 0 and then index 1. The
    // pixels name the entries in order, and the output is therefore the table itself.
    const auto out = convert<std::uint8_t>(format(4, 4, palette, AlphaInfo::none), {0x01, 0x23, 0x45, 0x67}, 8, 1,
                                           format(8, 24, ColourSpace::sRGB(), AlphaInfo::none));
    EXPECT_EQ(out, table);

    const auto grey = ColourSpace::genericGrayGamma2_2();
    const auto greyOut = format(8, 8, grey, AlphaInfo::none);
    // Only the four leading bits 1, 0, 1, 1 are pixels. The low half of the byte lies beyond the
    // row's width and is ignored.
    EXPECT_EQ(convert<std::uint8_t>(format(1, 1, grey, AlphaInfo::none), {0b10110000}, 4, 1, greyOut),
              (std::vector<std::uint8_t>{255, 0, 255, 255}));
    // A 2-bit value v becomes v × 85, so 00, 01, 10, 11 give 0, 85, 170, 255. In the reverse
    // conversion that follows, each row of four pixels fills a byte of its own, and 255, 0, 0, 0
    // packs to 11 00 00 00.
    EXPECT_EQ(convert<std::uint8_t>(format(2, 2, grey, AlphaInfo::none), {0b00011011}, 4, 1, greyOut),
              (std::vector<std::uint8_t>{0, 85, 170, 255}));
    // And back to 2 bits, with rows padded to whole bytes.
    EXPECT_EQ(
        convert<std::uint8_t>(greyOut, {0, 85, 170, 255, 255, 0, 0, 0}, 4, 2, format(2, 2, grey, AlphaInfo::none)),
        (std::vector<std::uint8_t>{0b00011011, 0b11000000}));
}

TEST(PixelConverter, AlphaMultiplicationEdgeCases)
{
    const auto srgb = ColourSpace::sRGB();
    const auto straight8 = format(8, 32, srgb, AlphaInfo::last);
    const auto premultiplied8 = format(8, 32, srgb, AlphaInfo::premultipliedLast);
    const auto premultipliedFloat = format(32, 128, srgb, AlphaInfo::premultipliedLast, ByteOrder::order32Little, true);
    struct Row {
        const char* label;
        PixelFormat from, to;
        std::vector<std::uint8_t> in, expected;
    };
    // At alpha 128, 200 × 128 / 255 = 100.4 becomes 100, and 101 × 128 / 255 = 50.7 becomes 51.
    // The way back gives 100 × 255 / 128 = 199.2, so 199 and not the 200 it began as: 8-bit
    // premultiplying loses precision. Colour over black equals the premultiplied colour, so
    // dropping alpha gives those same numbers, and a skipped byte is written as 0.
    const Row rows[] = {
        {"straight to premultiplied, alpha 0", straight8, premultiplied8, {200, 100, 50, 0}, {0, 0, 0, 0}},
        {"straight to premultiplied, alpha full", straight8, premultiplied8, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {"straight to premultiplied, half", straight8, premultiplied8, {200, 101, 50, 128}, {100, 51, 25, 128}},
        {"premultiplied to straight, alpha 0", premultiplied8, straight8, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"premultiplied to straight, alpha full", premultiplied8, straight8, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {"premultiplied to straight, half", premultiplied8, straight8, {100, 50, 25, 128}, {199, 100, 50, 128}},
        // A destination without alpha gets the colour over black.
        {"straight to no alpha", straight8, format(8, 24, srgb, AlphaInfo::none), {200, 100, 50, 128}, {100, 50, 25}},
        {"premultiplied to skip",
         premultiplied8,
         format(8, 32, srgb, AlphaInfo::noneSkipLast),
         {100, 50, 25, 128},
         {100, 50, 25, 0}},
        // A source without alpha is opaque.
        {"no alpha to premultiplied", format(8, 24, srgb, AlphaInfo::none), premultiplied8, {1, 2, 3}, {1, 2, 3, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(convert<std::uint8_t>(row.from, row.in, 1, 1, row.to), row.expected);
    }
    // Premultiplied floats at alpha 0 and 1, both ways.
    const auto premultiplied =
        convert<float>(rgbaFloat(), asBytes(std::vector<float>{0.8f, 0.4f, 0.2f, 0.0f, 0.8f, 0.4f, 0.2f, 1.0f}), 2, 1,
                       premultipliedFloat);
    // Alpha 0 wipes the colour out, and alpha 1 leaves each float exactly as it was.
    EXPECT_EQ(premultiplied, (std::vector<float>{0, 0, 0, 0, 0.8f, 0.4f, 0.2f, 1.0f}));
    // The first pixel has colour but no alpha. Dividing by zero would give infinities, so the
    // converter has to answer with zeros instead.
    const auto straight =
        convert<float>(premultipliedFloat, asBytes(std::vector<float>{0.3f, 0.2f, 0.1f, 0.0f, 0.8f, 0.4f, 0.2f, 1.0f}),
                       2, 1, rgbaFloat());
    EXPECT_EQ(straight, (std::vector<float>{0, 0, 0, 0, 0.8f, 0.4f, 0.2f, 1.0f}));
}

TEST(PixelConverter, ClampsAndRoundsIntegerDestinations)
{
    // NaN is expected to become 0, like a value below the range. 0.5 / 255 tells the rounding
    // rules apart: away from zero it gives 1, while rounding halves to even would give 0. Likewise
    // 254.5 / 255 gives 255 and not 254, and 0.25 × 255 = 63.75 gives 64.
    const std::vector<float> in{-0.5f,      1.5f,        std::nanf(""), 1.0f,   // out of range and NaN
                                0.5f / 255, 1.49f / 255, 254.5f / 255,  0.25f}; // halves round away from zero
    const auto out =
        convert<std::uint8_t>(rgbaFloat(), asBytes(in), 2, 1, format(8, 32, ColourSpace::sRGB(), AlphaInfo::last));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 255, 0, 255, 1, 1, 255, 64}));
    // Float destinations clamp unless their space has extended range.
    const auto clamped = convert<float>(rgbaFloat(), asBytes(std::vector<float>{-0.5f, 1.5f, 0.5f, 1.0f}), 1, 1,
                                        rgbaFloat(ColourSpace::sRGB()));
    EXPECT_EQ(clamped, (std::vector<float>{0.0f, 1.0f, 0.5f, 1.0f}));
    // The same pixel into the extended variant of the same space: both out-of-range samples must
    // come through unchanged, which shows that the space decides about clamping and not the float
    // format.
    const auto extended = convert<float>(rgbaFloat(), asBytes(std::vector<float>{-0.5f, 1.5f, 0.5f, 1.0f}), 1, 1,
                                         rgbaFloat(ColourSpace::sRGB()->extendedVariant()));
    EXPECT_EQ(extended, (std::vector<float>{-0.5f, 1.5f, 0.5f, 1.0f}));
}

TEST(PixelConverter, ColourTransformsAgreeWithLittleCMS)
{
    // Reference values straight from lcms2 in double precision.
    auto reference = [](const ColourSpace::Ptr& from, const ColourSpace::Ptr& to, std::vector<double> rgb) {
        cmsHPROFILE in =
            cmsOpenProfileFromMem(from->iccData().data(), static_cast<cmsUInt32Number>(from->iccData().size()));
        cmsHPROFILE out =
            cmsOpenProfileFromMem(to->iccData().data(), static_cast<cmsUInt32Number>(to->iccData().size()));
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_DBL, out, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
        std::vector<double> result(rgb.size());
        // lcms2 counts pixels and not samples, hence the division by 3.
        cmsDoTransform(t, rgb.data(), result.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
        // The handles belong to a C library and are not released by themselves. The result is a
        // plain vector that does not depend on them.
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        return result;
    };
    std::vector<std::uint8_t> codes;
    // 18 reds × 6 greens × 4 blues make 432 colours. The steps 15, 51 and 85 all divide 255, so
    // black, white and the pure primaries are among them.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 85)
                codes.insert(codes.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
    const std::int64_t count = static_cast<std::int64_t>(codes.size() / 4);
    std::vector<double> rgb;
    std::vector<float> floats;
    // The same colours are kept in three forms, 8-bit codes, doubles for lcms2 and floats with an
    // alpha of 1, so that all the routes start from equal input.
    for (std::int64_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            rgb.push_back(codes[i * 4 + c] / 255.0);
            floats.push_back(codes[i * 4 + c] / 255.0f);
        }
        floats.push_back(1.0f);
    }
    struct Row {
        ColourSpace::Ptr from, to;
    };
    const auto adobe = ColourSpace::named(colourSpaceNames::adobeRGB1998);
    const Row rows[] = {
        {ColourSpace::displayP3(), ColourSpace::extendedLinearSRGB()},
        {ColourSpace::displayP3(), ColourSpace::sRGB()->extendedVariant()},
        {ColourSpace::sRGB(), ColourSpace::displayP3()},
        {adobe, ColourSpace::sRGB()->extendedVariant()},
        {ColourSpace::named(colourSpaceNames::itur2020), ColourSpace::displayP3()->extendedVariant()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.from->name() + " to " + *row.to->name());
        const auto expected = reference(row.from, row.to, rgb);
        // Three routes are held to one reference: 8-bit source to float, float source to float,
        // and float source to 16-bit integers.
        const auto fromEight =
            convert<float>(format(8, 32, row.from, AlphaInfo::noneSkipLast), codes, count, 1, rgbaFloat(row.to));
        const auto fromFloat = convert<float>(rgbaFloat(row.from), asBytes(floats), count, 1, rgbaFloat(row.to));
        const auto toSixteen =
            convert<std::uint16_t>(rgbaFloat(row.from), asBytes(floats), count, 1,
                                   format(16, 64, row.to, AlphaInfo::last, ByteOrder::order16Little));
        for (std::int64_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) {
                const double raw = expected[i * 3 + c];
                // The reference is not clamped, but a space without extended range is. The
                // expected value has to be limited in the same way, or colours outside the
                // destination's gamut would be reported as errors.
                const double e = row.to->usesExtendedRange() ? raw : std::clamp(raw, 0.0, 1.0);
                ASSERT_NEAR(fromEight[i * 4 + c], e, 2e-5) << i << "/" << c;
                ASSERT_NEAR(fromFloat[i * 4 + c], e, 2e-5) << i << "/" << c;
                // Rounding to a whole code can be off by 0.5 at most, which leaves 0.01 of a code
                // for the transform itself.
                ASSERT_NEAR(toSixteen[i * 4 + c], std::clamp(raw, 0.0, 1.0) * 65535, 0.51) << i << "/" << c;
            }
    }
    // Display P3 green lies outside sRGB: negative red in extended linear sRGB, clamped otherwise.
    const std::vector<std::uint8_t> green{0, 255, 0, 255};
    const auto p3 = format(8, 32, ColourSpace::displayP3(), AlphaInfo::noneSkipLast);
    // Index 0 is the red sample. The same colour goes to both linear spaces, and the plain one
    // must give exactly 0, not just something small.
    EXPECT_LT(convert<float>(p3, green, 1, 1, rgbaFloat(ColourSpace::extendedLinearSRGB()))[0], -0.1f);
    EXPECT_EQ(convert<float>(p3, green, 1, 1, rgbaFloat(ColourSpace::linearSRGB()))[0], 0.0f);
}

TEST(PixelConverter, ConvertsBetweenGreyAndRGBAndThroughLUTProfiles)
{
    // Grey gamma 2.2 and sRGB agree closely on neutral tones.
    const auto grey = convert<std::uint8_t>(format(8, 8, ColourSpace::genericGrayGamma2_2(), AlphaInfo::none),
                                            {0, 128, 255}, 3, 1, format(8, 24, ColourSpace::sRGB(), AlphaInfo::none));
    // Checked with an ASSERT because the fixed indices below would read past the end of a shorter
    // result.
    ASSERT_EQ(grey.size(), 9u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(grey[i * 3], grey[i * 3 + 1], 1);
        EXPECT_NEAR(grey[i * 3 + 1], grey[i * 3 + 2], 1);
    }
    // Index 3 is the red sample of the middle pixel. The gamma 2.2 curve and the sRGB curve differ
    // slightly, so 128 may move by a few codes. White, in contrast, must stay exactly 255.
    EXPECT_NEAR(grey[3], 128, 3);
    EXPECT_EQ(grey[8], 255);

    // A Lab source goes through lcms2's general path.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // The first call, given no memory, only reports the size. The second one then fills a vector
    // of that size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(lab, nullptr, &size);
    std::vector<std::uint8_t> labBytes(size);
    cmsSaveProfileToMem(lab, labBytes.data(), &size);
    // Can be closed at once, since labBytes holds the complete serialised profile.
    cmsCloseProfile(lab);
    const auto labSpace = ColourSpace::fromICCData(labBytes);
    ASSERT_TRUE(labSpace);
    // L* 100, a* 0, b* 0 is white.
    const auto white = convert<float>(format(32, 96, labSpace, AlphaInfo::none, ByteOrder::order32Little, true),
                                      asBytes(std::vector<float>{1.0f, 128.0f / 255, 128.0f / 255}), 1, 1, rgbaFloat());
    // The Lab floats are scaled to 0 … 1: L* by 100, and a* and b* as (value + 128) / 255, so
    // neutral is 128 / 255 ≈ 0.502. White has to come out as 1 in all three channels, give or take
    // a thousandth.
    EXPECT_NEAR(white[0], 1.0f, 1e-3);
    EXPECT_NEAR(white[1], 1.0f, 1e-3);
    EXPECT_NEAR(white[2], 1.0f, 1e-3);
}

TEST(PixelConverter, OneSampleCodesThroughAColourChangeGiveTheGeneralRoutesBytes)
{
    // 8-bit grey or indexed pixels are converted once per code and looked up;
    // the same values as float samples go the general route pixel by pixel,
    // so the bytes must match exactly, whatever the destination layout.
    const auto grey = ColourSpace::genericGrayGamma2_2();
    std::vector<std::uint8_t> table;
    for (int i = 0; i < 256; ++i)
        table.insert(table.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t((7 * i) % 256)});
    // The palette's base is Display P3 and the destinations are sRGB, so each entry needs a real
    // colour change and the lookup has something to get wrong.
    const auto palette = ColourSpace::indexed(ColourSpace::displayP3(), table);
    std::mt19937 random(67);
    std::vector<std::uint8_t> codes(300);
    // The first 256 bytes cover each code once, and 44 random ones follow so that codes also
    // repeat and appear out of order. The total of 300 is even, as both the pairs of grey and
    // alpha and the two rows need.
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = i < 256 ? std::uint8_t(i) : std::uint8_t(random());
    const auto count = static_cast<std::int64_t>(codes.size() / 2);
    const PixelFormat destinations[] = {
        rgbaFloat(),
        rgbaFloat(ColourSpace::extendedLinearSRGB()),
        format(16, 64, ColourSpace::sRGB(), AlphaInfo::last, ByteOrder::order16Little, true),
        format(16, 64, ColourSpace::sRGB(), AlphaInfo::last, ByteOrder::order16Little),
        format(8, 32, ColourSpace::sRGB(), AlphaInfo::first),
        format(8, 24, ColourSpace::sRGB(), AlphaInfo::none),
        format(8, 32, ColourSpace::sRGB(), AlphaInfo::premultipliedLast),
        format(8, 32, ColourSpace::sRGB(), AlphaInfo::noneSkipFirst, ByteOrder::order32Little),
    };
    // The source is grey, indexed, or grey with alpha. There is no indexed form with alpha, so
    // that combination is skipped.
    for (const bool withAlpha : {false, true})
        for (const bool indexed : {false, true})
            for (const PixelFormat& to : destinations) {
                // Colour and alpha mix when premultiplied or flattened; those keep the general route.
                if (withAlpha && (indexed || to.bitmapInfo.alphaInfo == AlphaInfo::none))
                    continue;
                SCOPED_TRACE(std::string(withAlpha ? "grey + alpha" : indexed ? "indexed" : "grey") + " to " +
                             std::to_string(to.bitsPerPixel) + " bits, alpha kind " +
                             std::to_string(static_cast<int>(to.bitmapInfo.alphaInfo)));
                const std::int64_t pixels = withAlpha ? count : static_cast<std::int64_t>(codes.size());
                // The same samples as floats: codes × (1 / 255) as unpacking computes them, palette
                // entries as the table is read.
                std::vector<float> samples;
                // The samples must be rounded just as the lookup's own input is, because the bytes
                // are compared exactly. Palette entries are divided by 255 and grey codes are
                // multiplied by 1/255, and those two can differ in the last bit.
                for (std::int64_t i = 0; i < pixels; ++i)
                    if (indexed)
                        for (int c = 0; c < 3; ++c)
                            samples.push_back(table[codes[i] * 3 + c] / 255.0f);
                    else if (withAlpha)
                        samples.insert(samples.end(), {static_cast<float>(codes[2 * i]) * (1.0f / 255.0f),
                                                       static_cast<float>(codes[2 * i + 1]) * (1.0f / 255.0f)});
                    else
                        samples.push_back(static_cast<float>(codes[i]) * (1.0f / 255.0f));
                const PixelFormat from = indexed     ? format(8, 8, palette, AlphaInfo::none)
                                         : withAlpha ? format(8, 16, grey, AlphaInfo::last)
                                                     : format(8, 8, grey, AlphaInfo::none);
                // The float twin of the source: an indexed pixel turns into three floats in the
                // palette's base space, and grey keeps its space and its alpha. Float samples
                // cannot be looked up by code, so they take the general route.
                const PixelFormat fromFloat =
                    indexed     ? format(32, 96, ColourSpace::displayP3(), AlphaInfo::none, ByteOrder::order32Little, true)
                    : withAlpha ? format(32, 64, grey, AlphaInfo::last, ByteOrder::order32Little, true)
                                : format(32, 32, grey, AlphaInfo::none, ByteOrder::order32Little, true);
                // Two rows, so a row stride is crossed.
                EXPECT_EQ(convert<std::uint8_t>(from, codes, pixels / 2, 2, to),
                          convert<std::uint8_t>(fromFloat, asBytes(samples), pixels / 2, 2, to));
            }
}

TEST(PixelConverter, SixteenBitGreyCodesThroughAColourChangeGiveTheGeneralRoutesBytes)
{
    // 16-bit grey is converted once per code (all 65,536) and looked up; the
    // same values as float samples go the general route pixel by pixel, so every
    // code must give the same bytes, in either byte order, with or without alpha.
    const auto grey = ColourSpace::genericGrayGamma2_2();
    std::mt19937 random(1667);
    // All 65,536 codes come first, followed by 200 random ones. The total of 65,736 divides by 4,
    // as the split into four rows needs.
    std::vector<std::uint16_t> codes(65536 + 200);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = i < 65536 ? std::uint16_t(i) : std::uint16_t(random());
    // Alpha codes run the other way, so each colour code meets a different alpha.
    std::vector<std::uint16_t> withAlphaCodes;
    // Pairs each colour with the code at the mirrored position: colour 200 meets alpha 65535,
    // colour 201 meets alpha 65534, and the first 200 colours meet the random ones. An alpha
    // wrongly looked up like a colour, or swapped with it, would show.
    for (std::size_t i = 0; i < codes.size(); ++i)
        withAlphaCodes.insert(withAlphaCodes.end(), {codes[i], std::uint16_t(codes[codes.size() - 1 - i])});
    const PixelFormat destinations[] = {
        rgbaFloat(),
        rgbaFloat(ColourSpace::extendedLinearSRGB()),
        format(16, 64, ColourSpace::sRGB(), AlphaInfo::last, ByteOrder::order16Little, true),
        format(16, 64, ColourSpace::sRGB(), AlphaInfo::last, ByteOrder::order16Little),
        format(16, 48, ColourSpace::sRGB(), AlphaInfo::none),
        format(8, 32, ColourSpace::sRGB(), AlphaInfo::first),
        format(8, 24, ColourSpace::sRGB(), AlphaInfo::none),
        format(8, 32, ColourSpace::sRGB(), AlphaInfo::premultipliedLast),
    };
    for (const bool withAlpha : {false, true})
        for (const ByteOrder order : {ByteOrder::defaultOrder, ByteOrder::order16Little})
            for (const PixelFormat& to : destinations) {
                // Colour and alpha mix when premultiplied or flattened; those keep the general route.
                if (withAlpha && to.bitmapInfo.alphaInfo == AlphaInfo::none)
                    continue;
                SCOPED_TRACE(std::string(withAlpha ? "grey + alpha" : "grey") +
                             (order == ByteOrder::defaultOrder ? ", big-endian" : ", little-endian") + " to " +
                             std::to_string(to.bitsPerPixel) + " bits, alpha kind " +
                             std::to_string(static_cast<int>(to.bitmapInfo.alphaInfo)));
                const std::vector<std::uint16_t>& values = withAlpha ? withAlphaCodes : codes;
                std::vector<std::uint8_t> stored;
                std::vector<float> samples;
                for (const std::uint16_t value : values) {
                    // The bytes are laid out by shifting, so each order is explicit on any
                    // machine. The default order puts the high byte first: 0x1234 is stored as 12
                    // 34, and as 34 12 in the other case.
                    if (order == ByteOrder::defaultOrder)
                        stored.insert(stored.end(), {std::uint8_t(value >> 8), std::uint8_t(value)});
                    else
                        stored.insert(stored.end(), {std::uint8_t(value), std::uint8_t(value >> 8)});
                    samples.push_back(static_cast<float>(value) * (1.0f / 65535.0f)); // as unpacking computes it
                }
                // The count is the same with alpha, since withAlphaCodes holds two values for each
                // entry of codes.
                const std::int64_t pixels = static_cast<std::int64_t>(codes.size());
                const PixelFormat from = withAlpha ? format(16, 32, grey, AlphaInfo::last, order)
                                                   : format(16, 16, grey, AlphaInfo::none, order);
                const PixelFormat fromFloat =
                    withAlpha ? format(32, 64, grey, AlphaInfo::last, ByteOrder::order32Little, true)
                              : format(32, 32, grey, AlphaInfo::none, ByteOrder::order32Little, true);
                // Four rows, so row strides are crossed.
                EXPECT_EQ(convert<std::uint8_t>(from, stored, pixels / 4, 4, to),
                          convert<std::uint8_t>(fromFloat, asBytes(samples), pixels / 4, 4, to));
            }
}

TEST(PixelConverter, ConvertsInBlocksAndStopsWhenPollThrows)
{
    // 600 rows make two full blocks of 256 and a last one of 88. The converter polls before each
    // block, at rows 0, 256 and 512, which gives the three polls expected below.
    const std::int64_t width = 3, height = 600;
    const auto from = format(8, 32, ColourSpace::sRGB(), AlphaInfo::last);
    const auto to = format(8, 32, ColourSpace::sRGB(), AlphaInfo::premultipliedLast);
    const auto converter = PixelConverter::make(from, to);
    // The input is opaque white, which premultiplying leaves unchanged, so a finished output
    // equals the input. The output starts at 7, a value that white can never produce, and thereby
    // marks the bytes not yet written.
    std::vector<std::uint8_t> in(width * height * 4, 255), out(width * height * 4, 7);
    int polls = 0;
    converter->convert({in.data(), width, height, width * 4}, {out.data(), width, height, width * 4}, [&] { ++polls; });
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(out, in);

    // The marks are put back, since the first conversion overwrote all of them, and the count
    // starts again so that the second poll is the one that throws.
    std::fill(out.begin(), out.end(), 7);
    polls = 0;
    struct Stop { };
    EXPECT_THROW(converter->convert({in.data(), width, height, width * 4}, {out.data(), width, height, width * 4},
                                    [&] {
                                        // By the second poll one block is complete. Throwing there
                                        // must end the conversion before row 256 and pass the
                                        // exception on to the caller.
                                        if (++polls == 2)
                                            throw Stop{};
                                    }),
                 Stop);
    // The first block was written, nothing after it.
    EXPECT_EQ(out[256 * width * 4 - 1], 255);
    EXPECT_EQ(out[256 * width * 4], 7);
}

TEST(PixelConverter, RefusesWhatItCannotConvert)
{
    const auto srgb = ColourSpace::sRGB();
    const auto rgba = format(8, 32, srgb, AlphaInfo::last);
    const auto palette = ColourSpace::indexed(srgb, {0, 0, 0});
    struct Row {
        const char* label;
        PixelFormat from, to;
    };
    // Each row breaks one rule in an otherwise ordinary pair. Four samples of 8 bits need 32 bits
    // per pixel and not 24, for example, and a 24-bit pixel does not fill the 32-bit words whose
    // bytes would be reversed.
    const Row rows[] = {
        {"indexed destination", rgba, format(8, 8, palette, AlphaInfo::none)},
        {"no colour space", format(8, 32, nullptr, AlphaInfo::last), rgba},
        {"bits per pixel do not match", format(8, 24, srgb, AlphaInfo::last), rgba},
        {"alpha only", format(8, 8, srgb, AlphaInfo::alphaOnly), rgba},
        {"12-bit integers", format(12, 48, srgb, AlphaInfo::none), rgba},
        {"8-bit floats", format(8, 32, srgb, AlphaInfo::last, ByteOrder::defaultOrder, true), rgba},
        {"RGB in 32-bit words", format(8, 24, srgb, AlphaInfo::none, ByteOrder::order32Little), rgba},
        {"indexed floats", format(16, 16, palette, AlphaInfo::none, ByteOrder::defaultOrder, true), rgba},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Written out as try and catch because the kind of the error is checked as well as its
        // type. The refusal has to come from make(), before there is any converter to use.
        try {
            PixelConverter::make(row.from, row.to);
            ADD_FAILURE() << "converter made";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.kind(), PlatformError::Kind::unsupported);
        }
    }
    const auto converter = PixelConverter::make(rgba, rgba);
    std::vector<std::uint8_t> bytes(64);
    // First the heights differ, 2 against 3. Then the source rows have 7 bytes, although two
    // pixels of four bytes need 8. The buffer of 64 bytes is large enough in both calls, so the
    // views alone are what is wrong.
    EXPECT_THROW(converter->convert({bytes.data(), 2, 2, 8}, {bytes.data(), 2, 3, 8}), PlatformError);
    EXPECT_THROW(converter->convert({bytes.data(), 2, 2, 7}, {bytes.data(), 2, 2, 8}), PlatformError);
}

TEST(PixelConverter, ConvertsWholeImages)
{
    auto buffer = std::make_shared<PixelBuffer>(2 * 8);
    const std::uint8_t pixels[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    std::memcpy(buffer->data(), pixels, sizeof pixels);
    // Two pixels by two, four samples of 8 bits each, in rows of 8 bytes without padding. That
    // matches the 16 bytes copied in above.
    PlatformImage::Layout layout{2, 2, 8, 32, 8, BitmapInfo{AlphaInfo::last, ByteOrder::defaultOrder, false}, {}};
    const PlatformImage image(layout, ColourSpace::sRGB(), buffer);
    const auto converted = PixelConverter::convertImage(image, rgbaFloat(ColourSpace::displayP3()));
    EXPECT_EQ(converted.width(), 2);
    // Two pixels of four floats take 2 × 16 = 32 bytes.
    EXPECT_EQ(converted.bytesPerRow(), 32);
    EXPECT_EQ(converted.bitmapInfo().rawValue(), 0x2103u);
    EXPECT_EQ(converted.colourSpace(), ColourSpace::displayP3());
    // Takes the format from the original image and converts back to it. sRGB colours lie inside
    // Display P3, so nothing is clamped on the way, and floats are fine enough for rounding to
    // return the original 16 bytes.
    const auto back = PixelConverter::convertImage(converted, *PixelFormat::of(image));
    EXPECT_TRUE(std::equal(back.bytes().begin(), back.bytes().end(), pixels));
}

TEST(PixelConverter, VectorHalfPackingMatchesTheScalarConversion)
{
    // Float to half in an extended space (nothing clamped): the one-pass vector
    // route must round exactly like the sample-by-sample conversion, through
    // ties, subnormals, overflow and the row tail.
    const auto space = ColourSpace::extendedLinearSRGB();
    // 65504 is the largest finite half, and 65520 lies midway between it and the next step, 65536.
    // 1.00048828125, 1.00146484375, 2049 and −2051 lie exactly between two neighbouring halves,
    // where the rounding rule decides. The smallest positive half is about 5.96e-8, so 2.98e-8 is
    // just under half of it. 1e-5 and −3e-6 fall in the subnormal range.
    const std::vector<float> special = {0.0f,           -0.0f,          1.0f,      0.5f,     65504.0f, 65520.0f,
                                        1e9f,           -70000.0f,      6.0e-8f,   2.98e-8f, 1e-5f,    -3e-6f,
                                        1.00048828125f, 1.00146484375f, 0.333333f, 2049.0f,  -2051.0f};
    std::vector<float> values;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-4.0f, 4.0f);
    std::uniform_real_distribution<float> opacity(0.0f, 1.0f);
    std::size_t next = 0;
    // 37 pixels do not fill a whole number of vectors of two, four or more pixels, so the tail of
    // the row is always tested too. The 17 special values occupy the colours of the first five
    // pixels and two of the sixth, and random colours follow.
    for (int i = 0; i < 37 * 4; ++i) {
        if (i % 4 == 3) // alpha stays a real opacity
            values.push_back(opacity(random));
        else
            values.push_back(next < special.size() ? special[next++] : spread(random));
    }
    // Source and destination share the space and the kind of alpha. Neither a transform nor a
    // multiplication takes place, and packing into halves is all that is tested.
    const auto from = format(32, 128, space, AlphaInfo::last, ByteOrder::order32Little, true);
    const auto to = format(16, 64, space, AlphaInfo::last, ByteOrder::order16Little, true);
    veltrane::testing::forEveryVectorTarget([&](const char*) {
        // The results stay 16-bit patterns and are not widened, so a negative zero is told apart
        // from a positive one and infinities are compared exactly.
        const auto out = convert<std::uint16_t>(from, asBytes(values), 37, 1, to);
        ASSERT_EQ(out.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(out[i], kernels::floatToHalf(values[i])) << i << ": " << values[i];
    });
}
