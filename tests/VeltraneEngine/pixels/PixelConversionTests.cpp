/*
 * Exercises the conversion of image regions into working buffers and integer rasters, along with
 * range scanning, gamut counting, resampling and writing back. Helpers build images from raw
 * bytes, fill float buffers and capture the thrown error for comparison. The early tests check one
 * step at a time against hand-computed values. The two last ones chain the steps through whole
 * buffers with one worker, then require the streamed calls to give the same bytes for several
 * worker limits and each vector target. Cancellation is checked at the end of a test, because the
 * stopped scope stays active until its block closes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stop_token>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/LanczosResampler.h"
#include "Platform/system/RowBands.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/IntegerRaster.h"
#include "VeltraneEngine/pixels/PixelConversion.h"
#include "tests/support/VectorTargets.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using platform::PixelFormat;
using Block = pixelConversion::RowBlock;

namespace {

// The row length comes from dividing the byte count by the height, so the height must not be zero
// and the rows must have equal length. Padding is expressed by passing longer rows: 4 bytes over 2
// rows of three 4-bit pixels give 2 bytes per row with 4 bits unused.
platform::PlatformImage imageOf(std::int64_t width, std::int64_t height, std::int64_t bits, std::int64_t bitsPerPixel,
                                platform::BitmapInfo info, ColourSpace::Ptr space,
                                const std::vector<std::uint8_t>& bytes)
{
    platform::PlatformImage::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerComponent = bits;
    layout.bitsPerPixel = bitsPerPixel;
    layout.bytesPerRow = static_cast<std::int64_t>(bytes.size()) / height;
    layout.bitmapInfo = info;
    auto buffer = std::make_shared<platform::PixelBuffer>(bytes.size());
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    return platform::PlatformImage(layout, std::move(space), buffer);
}

// Copies the object bytes in the machine's own order, so images built from them have to be
// labelled with the matching byte order; the callers use the little-endian ones.
template <class T> std::vector<std::uint8_t> bytesOf(const std::vector<T>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Straight 8-bit RGBA, w × h, filled by f(x, y) → {r, g, b, a}.
template <class F> platform::PlatformImage rgbaImage(std::int64_t width, std::int64_t height, F pixel)
{
    std::vector<std::uint8_t> bytes;
    // Rows form the outer loop, so the bytes come out row by row without padding, 4 × width bytes
    // each.
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (std::uint8_t v : pixel(x, y))
                bytes.push_back(v);
    return imageOf(width, height, 8, 32, {AlphaInfo::last, ByteOrder::defaultOrder, false}, ColourSpace::sRGB(), bytes);
}

// The working format: premultiplied RGBA floats, alpha last, in extended sRGB.
PixelFormat workingFormat(bool half)
{
    // The byte order has to match the sample size: 16-bit little endian for half floats, 32-bit
    // for floats. Four samples give 64 or 128 bits per pixel. The extended space lets values below
    // 0 and above 1 stand for colours outside sRGB.
    PixelFormat format;
    format.bitsPerComponent = half ? 16 : 32;
    format.bitsPerPixel = half ? 64 : 128;
    format.colourSpace = ColourSpace::sRGB()->extendedVariant();
    format.bitmapInfo = {AlphaInfo::premultipliedLast, half ? ByteOrder::order16Little : ByteOrder::order32Little,
                         true};
    return format;
}

// Fills a 32-bit float buffer from pixels listed row by row. The pixel count has to be a multiple
// of the width: the height is truncated, and an incomplete last row would be written beyond it.
std::shared_ptr<pixelConversion::OwnedBuffer> floatBuffer(const std::vector<std::array<float, 4>>& pixels,
                                                          std::int64_t width)
{
    auto buffer = pixelConversion::OwnedBuffer::make(width, static_cast<std::int64_t>(pixels.size()) / width,
                                                     workingFormat(false));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::int64_t x = static_cast<std::int64_t>(i) % width, y = static_cast<std::int64_t>(i) / width;
        // The buffer's own row length is used, since its rows may be padded; 16 is the size of
        // four floats. With width 2, pixel 5 goes to x = 1, y = 2.
        std::memcpy(buffer->buffer().data + y * buffer->buffer().rowBytes + x * 16, pixels[i].data(), 16);
    }
    return buffer;
}

EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return EngineError(EngineError::Category::internalFailure, "none");
}

const EngineError cancelled(EngineError::Category::cancelled, "The operation was cancelled.");

// The source is declared before the scope because members are built in that order and the scope
// takes its token. Requesting the stop afterwards still works, as a token shares its state with
// the source. Work that is meant to succeed has to come before an object of this type in the same
// block.
struct CancelledTask {
    std::stop_source source;
    Cancellation::Scope scope;
    CancelledTask() : scope(source.get_token()) { source.request_stop(); }
};

} // namespace

TEST(PixelConversion, RowBlocks)
{
    struct Case {
        std::int64_t height;
        std::vector<Block> blocks;
    };
    // Blocks hold at most 256 rows and the last takes the rest: 1000 rows give three full blocks
    // and one of 1000 − 768 = 232. A height of zero or less gives no blocks, so loops over them do
    // nothing.
    const std::vector<Case> cases = {
        {0, {}},
        {-3, {}},
        {1, {{0, 1}}},
        {256, {{0, 256}}},
        {257, {{0, 256}, {256, 1}}},
        {300, {{0, 256}, {256, 44}}},
        {1000, {{0, 256}, {256, 256}, {512, 256}, {768, 232}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixelConversion::rowBlocks(c.height), c.blocks) << c.height;
}

TEST(PixelConversion, ConvertsRegionsInBlocks)
{
    // 7 × 600 straight RGBA; every pixel's bytes name its position.
    const auto image = rgbaImage(7, 600, [](std::int64_t x, std::int64_t y) {
        // The row number needs two bytes because it exceeds 255: row 300 is stored as 44 and 1,
        // and is read back below as 44 | (1 << 8) = 300. A block written at the wrong offset
        // therefore shows up as a wrong row.
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y & 0xFF),
                                           static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(200 + x)};
    });
    // Into an integer raster of the same format, over 300 rows that cross a block boundary.
    IntegerRaster raster(4, 300, 8, 3, IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB());
    // The region starts at (2, 200), so raster pixel (0, 0) must hold x = 2, y = 200 and alpha
    // 202. Its 300 rows are split into 256 and 44.
    pixelConversion::convertRegion(image, 2, 200, 4, 300, raster.data().data(), raster.bytesPerRow(),
                                   raster.vImageFormat());
    for (std::int64_t y = 0; y < 300; ++y)
        for (std::int64_t x = 0; x < 4; ++x) {
            const std::uint8_t* p = raster.data().data() + y * raster.bytesPerRow() + x * 4;
            ASSERT_EQ(p[0], x + 2);
            ASSERT_EQ(p[1] | (p[2] << 8), y + 200);
            ASSERT_EQ(p[3], 200 + x + 2);
        }

    // Into premultiplied floats, with padded destination rows.
    std::vector<float> floats(2 * 6, -1.0f);
    // Two rows of one pixel with a stride of six floats: four are written and two are padding. The
    // source pixel is at x = 5, so its alpha is 205 and its red of 5 / 255 is scaled by 205 / 255
    // to about 0.0158.
    pixelConversion::convertRegion(image, 5, 1, 1, 2, reinterpret_cast<std::uint8_t*>(floats.data()), 6 * 4,
                                   workingFormat(false));
    EXPECT_NEAR(floats[3], 205.0f / 255, 1e-6);
    EXPECT_NEAR(floats[0], 5.0f / 255 * (205.0f / 255), 1e-5); // colour premultiplied
    EXPECT_EQ(floats[4], -1.0f);                               // padding untouched

    std::vector<std::uint8_t> sentinel(4 * 4, 0xAB);
    // An empty region converts nothing.
    pixelConversion::convertRegion(image, 0, 0, 4, 0, sentinel.data(), 16, raster.vImageFormat());
    EXPECT_EQ(sentinel, std::vector<std::uint8_t>(16, 0xAB));
    // Columns 5 to 8 are requested from an image 7 pixels wide, so the region is refused and not
    // clipped to the two columns that exist.
    EXPECT_EQ(
        errorOf([&] { pixelConversion::convertRegion(image, 5, 0, 4, 1, sentinel.data(), 16, raster.vImageFormat()); }),
        EngineError(EngineError::Category::internalFailure, "The region could not be extracted."));
    {
        CancelledTask task;
        // The cancelled conversion must also leave the destination as it was, which the fill value
        // shows.
        EXPECT_EQ(errorOf([&] {
                      pixelConversion::convertRegion(image, 0, 0, 4, 1, sentinel.data(), 16, raster.vImageFormat());
                  }),
                  cancelled);
        EXPECT_EQ(sentinel, std::vector<std::uint8_t>(16, 0xAB));
    }
}

TEST(PixelConversion, RegionConversionRefusals)
{
    const auto image = rgbaImage(2, 2, [](std::int64_t, std::int64_t) {
        return std::array<std::uint8_t, 4>{1, 2, 3, 4};
    });
    std::vector<std::uint8_t> out(64);

    // The null colour space is the one unusual property here: without it the sample values have no
    // defined meaning to convert from.
    const auto untagged =
        imageOf(2, 1, 8, 32, {AlphaInfo::last, ByteOrder::defaultOrder, false}, nullptr, std::vector<std::uint8_t>(8));
    EXPECT_EQ(
        errorOf([&] { pixelConversion::convertRegion(untagged, 0, 0, 2, 1, out.data(), 8, workingFormat(true)); }),
        EngineError(EngineError::Category::unsupportedFormat,
                    "The decoded pixel format is not supported for conversion."));

    // Nothing writes an indexed format.
    PixelFormat indexed;
    indexed.bitsPerComponent = 8;
    indexed.bitsPerPixel = 8;
    indexed.colourSpace = ColourSpace::indexed(ColourSpace::sRGB(), {0, 0, 0, 255, 255, 255});
    // The source is valid and the destination is the obstacle. The code of the lower layer is kept
    // in the error's context as text, hence the comparison with a string.
    const EngineError noConverter =
        errorOf([&] { pixelConversion::convertRegion(image, 0, 0, 2, 2, out.data(), 2, indexed); });
    EXPECT_EQ(noConverter.category(), EngineError::Category::unsupportedFormat);
    EXPECT_EQ(noConverter.message(), "Little CMS cannot convert between these pixel formats.");
    EXPECT_EQ(noConverter.context().at("vImageError"), "-21783");
}

TEST(PixelConversion, SamplesThatDoNotStartOnAByte)
{
    // 4-bit grey, 3 × 2: the region (1, 1, 2, 1) holds the levels 5 and 15.
    const auto image = imageOf(3, 2, 4, 4, {AlphaInfo::none, ByteOrder::defaultOrder, false}, ColourSpace::deviceGrey(),
                               {0x12, 0x30, 0x45, 0xF0});
    IntegerRaster raster(2, 1, 8, 1, IntegerRaster::AlphaSlot::none, ColourSpace::deviceGrey());
    pixelConversion::convertRegion(image, 1, 1, 2, 1, raster.data().data(), raster.bytesPerRow(),
                                   raster.vImageFormat());
    // A 4-bit level is widened by 255 / 15 = 17: level 5 becomes 85 and level 15 becomes 255.
    EXPECT_EQ(raster.data()[0], 5 * 17);
    EXPECT_EQ(raster.data()[1], 15 * 17);
}

TEST(PixelConversion, ExtendedRangeScan)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Builds a one-row image, so the width is the sample count divided by the samples per pixel.
    // The count must be a multiple of that number.
    auto floatImage = [](std::vector<float> samples, AlphaInfo alpha, std::int64_t samplesPerPixel = 4) {
        const std::int64_t width = static_cast<std::int64_t>(samples.size()) / samplesPerPixel;
        return imageOf(width, 1, 32, 32 * samplesPerPixel, {alpha, ByteOrder::order32Little, true},
                       ColourSpace::sRGB()->extendedVariant(), bytesOf(samples));
    };
    // Each float is converted to a half before its bytes are taken, because copying the float
    // bytes would give twice the data with another meaning.
    auto halfImage = [](std::vector<float> samples) {
        std::vector<_Float16> halves(samples.begin(), samples.end());
        return imageOf(static_cast<std::int64_t>(samples.size()) / 4, 1, 16, 64,
                       {AlphaInfo::premultipliedLast, ByteOrder::order16Little, true},
                       ColourSpace::sRGB()->extendedVariant(), bytesOf(halves));
    };
    struct Case {
        const char* name;
        platform::PlatformImage image;
        bool expected;
    };
    // The scan asks whether a colour sample lies more than 0.0001 outside 0 to 1, so −0.00005
    // passes and −0.001 is reported. Real alpha is left out wherever it sits, but a skipped fourth
    // sample is tested like colour. Comparisons with a NaN are false, so it does not count as out
    // of range. In the first half-float case the excess is in the second pixel, so stopping after
    // one pixel would miss it.
    const std::vector<Case> cases = {
        {"integer image",
         rgbaImage(1, 1,
                   [](std::int64_t, std::int64_t) {
                       return std::array<std::uint8_t, 4>{255, 0, 0, 255};
                   }),
         false},
        {"within the tolerance", floatImage({-0.00005f, 1.00005f, 0.5f, 1.0f}, AlphaInfo::last), false},
        {"colour below", floatImage({0.2f, -0.001f, 0.5f, 1.0f}, AlphaInfo::premultipliedLast), true},
        {"colour above", floatImage({0.2f, 0.3f, 1.001f, 1.0f}, AlphaInfo::last), true},
        {"alpha last is not colour", floatImage({0.2f, 0.3f, 0.4f, -0.001f}, AlphaInfo::last), false},
        {"alpha first is not colour", floatImage({1.5f, 0.3f, 0.4f, 0.5f}, AlphaInfo::first), false},
        {"skipped sample is tested", floatImage({0.2f, 0.3f, 0.4f, 1.5f}, AlphaInfo::noneSkipLast), true},
        {"not a number never qualifies", floatImage({nan, 0.3f, 0.4f, 1.0f}, AlphaInfo::last), false},
        {"grey without alpha", floatImage({0.5f, 1.25f}, AlphaInfo::none, 1), true},
        {"half floats", halfImage({0.1f, 0.1f, 0.1f, 1.0f, 1.5f, 0.0f, 0.0f, 1.0f}), true},
        {"half floats in range", halfImage({0.1f, 0.1f, 0.1f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixelConversion::hasExtendedRangeValues(c.image, 0.0001f), c.expected) << c.name;

    CancelledTask task;
    // The integer image is answered from its format even when the task is cancelled, while the
    // float image has to be scanned and so throws. Both are picked by position, so the first two
    // cases have to keep their places.
    EXPECT_FALSE(pixelConversion::hasExtendedRangeValues(cases[0].image, 0.0001f));
    EXPECT_EQ(errorOf([&] { pixelConversion::hasExtendedRangeValues(cases[1].image, 0.0001f); }), cancelled);
}

TEST(PixelConversion, OutOfGamutCount)
{
    using Pixel = std::array<float, 4>;
    struct Case {
        const char* name;
        std::vector<Pixel> pixels;
        std::int64_t count;
        float excursion;
    };
    // The count is of pixels, and colour is divided by alpha first: 0.6 at alpha 0.5 is 1.2, an
    // excursion of 0.2. Pixels with zero or nearly zero alpha are passed over, where dividing
    // would give huge or undefined values. In the last case the excursions 0.1 and 0.3 give a
    // count of 2 and a maximum of 0.3.
    const std::vector<Case> cases = {
        {"above one", {{1.2f, 0.5f, 0.5f, 1.0f}}, 1, 0.2f},
        {"premultiplied", {{0.6f, 0.3f, 0.3f, 0.5f}}, 1, 0.2f},
        {"below zero", {{0.5f, -0.05f, 0.5f, 1.0f}}, 1, 0.05f},
        {"transparent never counts", {{5.0f, 0.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f, 0.0000005f}}, 0, 0.0f},
        {"within the tolerance", {{1.0005f, 0.0f, 0.0f, 1.0f}}, 0, 0.0f},
        {"largest of several",
         {{1.1f, 0.0f, 0.0f, 1.0f}, {0.2f, 0.2f, 0.2f, 1.0f}, {0.0f, 0.0f, 1.3f, 1.0f}, {0.2f, 0.2f, 0.2f, 1.0f}},
         2,
         0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An even number of pixels is laid out two to a row and a single pixel alone, so the
        // four-pixel case also covers a second row.
        const auto buffer = floatBuffer(c.pixels, static_cast<std::int64_t>(c.pixels.size()) % 2 == 0 ? 2 : 1);
        const auto result = buffer->outOfGamutCount(false, 0.001f);
        EXPECT_EQ(result.count, c.count);
        EXPECT_NEAR(result.maxExcursion, c.excursion, 1e-5);

        // The same pixels in half floats.
        auto halves =
            pixelConversion::OwnedBuffer::make(buffer->buffer().width, buffer->buffer().height, workingFormat(true));
        // Writing into a half-float buffer converts the samples, so the same pixels go through the
        // 16-bit count without being written out again.
        buffer->write(halves->buffer().data, halves->buffer().rowBytes, workingFormat(true));
        const auto halfResult = halves->outOfGamutCount(true, 0.001f);
        EXPECT_EQ(halfResult.count, c.count);
        // Halves near 1.2 are about 0.001 apart, hence the wider tolerance. The 1.0005 case still
        // holds: its nearest half is about 1.00098, which is just under the limit of 0.001.
        EXPECT_NEAR(halfResult.maxExcursion, c.excursion, 2e-3);
    }
    CancelledTask task;
    EXPECT_EQ(errorOf([&] { floatBuffer({{1.2f, 0.5f, 0.5f, 1.0f}}, 1)->outOfGamutCount(false, 0.001f); }), cancelled);
}

TEST(PixelConversion, ResamplingWorkingBuffers)
{
    // Random premultiplied pixels, 40 × 30.
    std::vector<std::array<float, 4>> pixels;
    for (int i = 0; i < 40 * 30; ++i) {
        // Colour is multiplied by alpha and so does not exceed it, as premultiplied pixels
        // require. Alpha runs from 0 to 1: i = 1 gives alpha 0.37 and red 0.37 × 13 / 16, about
        // 0.30.
        const float a = static_cast<float>((i * 37) % 101) / 100.0f;
        pixels.push_back({a * static_cast<float>((i * 13) % 17) / 16.0f, a * 0.5f, 0.0f, a});
    }
    const auto source = floatBuffer(pixels, 40);
    for (bool threeLobe : {true, false}) {
        const auto scaled = source->resampled(17, 11, threeLobe, false);
        EXPECT_EQ(scaled->buffer().width, 17);
        EXPECT_EQ(scaled->buffer().height, 11);
        EXPECT_EQ(scaled->format(), source->format());
        // The kernel the flag names.
        std::vector<float> expected(17 * 11 * 4);
        namespace lanczosResampler = platform::lanczosResampler;
        // The kernel is called directly on the same source, and its result must match bit for bit.
        // Confusing three lobes with five would change the samples while the size and format
        // checks above still passed.
        lanczosResampler::resample({source->buffer().data, 40, 30, source->buffer().rowBytes},
                                   {expected.data(), 17, 11, 17 * 16},
                                   threeLobe ? lanczosResampler::Lobes::three : lanczosResampler::Lobes::five,
                                   lanczosResampler::Precision::float32);
        // Compares 17 × 11 × 16 = 2992 bytes in one go, which relies on the scaled buffer having
        // no padding between its rows.
        EXPECT_EQ(std::memcmp(expected.data(), scaled->buffer().data, expected.size() * 4), 0);
    }
    // The last argument says that the buffer holds half floats while it holds 32-bit floats. The
    // mismatch has to be refused, since the samples would otherwise be read with the wrong size.
    const EngineError wrongFormat = errorOf([&] { source->resampled(10, 10, true, true); });
    EXPECT_EQ(wrongFormat.message(), "Resampling failed.");
    EXPECT_EQ(wrongFormat.context().at("vImageError"), "-21778");
    // A negative width reaches the allocation of the target buffer, and the error names that step,
    // not the resampling.
    EXPECT_EQ(errorOf([&] { source->resampled(-1, 10, true, false); }).message(),
              "A working buffer could not be allocated.");

    CancelledTask task;
    EXPECT_EQ(errorOf([&] { source->resampled(10, 10, true, false); }), cancelled);
}

TEST(PixelConversion, WriteBackIntoARaster)
{
    // 3 × 300 opaque grey levels by row, written into an 8-bit straight raster.
    std::vector<std::array<float, 4>> pixels;
    // The level restarts at 0 in row 256, which is also where the second row block begins, so rows
    // written to the wrong block would show the wrong level. Dividing by 255 lets each level
    // return to the same 8-bit value.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 3; ++x)
            pixels.push_back({(y % 256) / 255.0f, (y % 256) / 255.0f, (y % 256) / 255.0f, 1.0f});
    const auto buffer = floatBuffer(pixels, 3);
    IntegerRaster raster(3, 300, 8, 3, IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB());
    buffer->write(raster.data().data(), raster.bytesPerRow(), raster.vImageFormat());
    for (int y = 0; y < 300; ++y) {
        const std::uint8_t* row = raster.data().data() + y * raster.bytesPerRow();
        // Byte 8 is the red of the third and last pixel in the row, and byte 11 is its alpha, so
        // the end of each row is what gets checked.
        ASSERT_EQ(row[8], y % 256) << y;
        ASSERT_EQ(row[11], 255) << y;
    }
    CancelledTask task;
    // A second raster is used because the first already holds the written rows; this one must
    // still be all zero after the cancelled write.
    IntegerRaster untouched(3, 300, 8, 3, IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB());
    EXPECT_EQ(
        errorOf([&] { buffer->write(untouched.data().data(), untouched.bytesPerRow(), untouched.vImageFormat()); }),
        cancelled);
    EXPECT_TRUE(std::all_of(untouched.data().begin(), untouched.data().end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PixelConversion, ShrinkingTransparentEdgesLeavesNoFringe)
{
    // An opaque orange square on pixels that are fully transparent but hold green:
    // filtering straight colour would pull green (and dark) into the edge.
    const auto image = rgbaImage(60, 60, [](std::int64_t x, std::int64_t y) {
        // The square covers columns and rows 15 to 44. The pixels outside have alpha 0 but a green
        // of 255, which must not reach the result.
        const bool inside = x >= 15 && x < 45 && y >= 15 && y < 45;
        return inside ? std::array<std::uint8_t, 4>{255, 128, 0, 255} : std::array<std::uint8_t, 4>{0, 255, 0, 0};
    });
    for (bool half : {true, false})
        for (bool threeLobe : {true, false}) {
            auto working = pixelConversion::OwnedBuffer::make(60, 60, workingFormat(half));
            // Premultiplying happens in this conversion, before the filter runs: the hidden green
            // is multiplied by alpha 0 and vanishes. Resampling first and premultiplying
            // afterwards would mix it into the edge.
            pixelConversion::convertRegion(image, 0, 0, 60, 60, working->buffer().data, working->buffer().rowBytes,
                                           working->format());
            const auto scaled = working->resampled(23, 23, threeLobe, half);
            IntegerRaster raster(23, 23, 8, 3, IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB());
            scaled->write(raster.data().data(), raster.bytesPerRow(), raster.vImageFormat());
            int edges = 0;
            for (std::int64_t i = 0; i < 23 * 23; ++i) {
                // Steps through the raster as packed rows of 23 × 4 = 92 bytes.
                const std::uint8_t* p = raster.data().data() + i * 4;
                // Straight colour is obtained by dividing by alpha, so at very low alpha small
                // rounding or filter errors grow large: at alpha 16 of 255 they grow about
                // sixteenfold. Such pixels are left out of the colour check.
                if (p[3] < 16)
                    continue;
                // Counts the partly transparent pixels, alpha 16 to 239. The check after the loop
                // needs more than 8 of them, as otherwise only the solid inside would have been
                // tested.
                edges += p[3] < 240;
                EXPECT_NEAR(p[0], 255, 3) << "pixel " << i;
                EXPECT_NEAR(p[1], 128, 3) << "pixel " << i;
                EXPECT_NEAR(p[2], 0, 3) << "pixel " << i;
            }
            EXPECT_GT(edges, 8);
        }
}

// The streamed forms convert the region a few rows at a time, in bands; they
// must give the bytes and the gamut count of converting the whole region into
// one buffer first, whatever the number of bands and the vector target.
TEST(PixelConversion, StreamedRegionsGiveTheBufferedBytesAndGamutCount)
{
    // Display P3, 8-bit straight RGBA: saturated colours outside sRGB, some
    // fully transparent pixels, a gradient elsewhere.
    std::vector<std::uint8_t> bytes;
    const std::int64_t width = 37, height = 600;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // Pixel (1, 5) gives 7 + 15 = 22, a multiple of 11, so it is saturated: red 0, green
            // 255, blue 5, alpha 250. Such a green in Display P3 lies outside sRGB and has to be
            // counted. Alpha is 0 when x + y is a multiple of 13 and otherwise lies between 159
            // and 255.
            const bool saturated = (x * 7 + y * 3) % 11 == 0;
            const auto alpha = static_cast<std::uint8_t>((x + y) % 13 == 0 ? 0 : 255 - (y % 97));
            const auto r = static_cast<std::uint8_t>(saturated ? 0 : (x * 6) % 256);
            const auto g = static_cast<std::uint8_t>(saturated ? 255 : (y * 5) % 256);
            bytes.insert(bytes.end(), {r, g, static_cast<std::uint8_t>((x * y) % 256), alpha});
        }
    const auto image = imageOf(width, height, 8, 32, {AlphaInfo::last, ByteOrder::defaultOrder, false},
                               ColourSpace::displayP3(), bytes);
    // Taken from a one-pixel raster so that the format is the one the rasters below use, whatever
    // their size.
    const PixelFormat rasterFormat =
        IntegerRaster(1, 1, 8, 3, IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB()).vImageFormat();
    struct Region {
        const char* name;
        std::int64_t x, y, width, height, targetWidth, targetHeight;
    };
    // The first two regions have more than 256 rows and so span several blocks; the second also
    // starts away from the origin. The single row leaves nothing to divide among several workers.
    const Region regions[] = {{"whole, shrunk", 0, 0, width, height, 11, 170},
                              {"cropped, enlarged", 5, 40, 20, 500, 31, 530},
                              {"one row", 3, 299, 30, 1, 12, 1}};
    veltrane::testing::forEveryVectorTarget([&](const char*) {
        for (bool half : {true, false})
            for (const Region& region : regions) {
                SCOPED_TRACE(std::string(region.name) + (half ? " half" : " float"));
                PixelFormat working = workingFormat(half);
                // The reference is made with one worker and whole buffers: convert, count,
                // resample, write. The loop over worker limits then compares each streamed call
                // with the matching stage of this chain.
                platform::rowBands::setWorkerLimit(1);
                const auto buffered = pixelConversion::OwnedBuffer::make(region.width, region.height, working);
                pixelConversion::convertRegion(image, region.x, region.y, region.width, region.height,
                                               buffered->buffer().data, buffered->buffer().rowBytes, working);
                const auto count = buffered->outOfGamutCount(half, 0.001f);
                // A zero count would let the later comparisons pass without testing anything, so
                // the region must contain colours outside the gamut.
                ASSERT_GT(count.count, 0);
                const auto resampled = buffered->resampled(region.targetWidth, region.targetHeight, false, half);
                IntegerRaster written(region.width, region.height, 8, 3, IntegerRaster::AlphaSlot::straight,
                                      ColourSpace::sRGB());
                buffered->write(written.data().data(), written.bytesPerRow(), rasterFormat);
                IntegerRaster resampledWritten(region.targetWidth, region.targetHeight, 8, 3,
                                               IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB());
                resampled->write(resampledWritten.data().data(), resampledWritten.bytesPerRow(), rasterFormat);
                const std::size_t resampledBytes =
                    static_cast<std::size_t>(resampled->buffer().rowBytes * region.targetHeight);

                for (int workers : {1, 2, 3, 8}) {
                    SCOPED_TRACE(std::to_string(workers) + " workers");
                    platform::rowBands::setWorkerLimit(workers);
                    // Holds the tolerance on entry and the result afterwards, so each call gets a
                    // fresh one. The expected count is that of the source region before
                    // resampling, not of the resized pixels.
                    pixelConversion::GamutCount streamedCount{0.001f, {}};
                    const auto streamed = pixelConversion::resampledRegion(
                        image, region.x, region.y, region.width, region.height, working, region.targetWidth,
                        region.targetHeight, false, half, &streamedCount);
                    // The comparison covers whole rows including any padding, so both buffers need
                    // the same row length.
                    EXPECT_EQ(std::memcmp(streamed->buffer().data, resampled->buffer().data, resampledBytes), 0);
                    EXPECT_EQ(streamedCount.result, count);

                    pixelConversion::GamutCount intoCount{0.001f, {}};
                    IntegerRaster into(region.targetWidth, region.targetHeight, 8, 3,
                                       IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB());
                    // Goes from the image to the raster in one call, which must match resampling
                    // the buffer and then writing it, including the rounding to 8 bits.
                    pixelConversion::resampleRegionInto(image, region.x, region.y, region.width, region.height, working,
                                                        region.targetWidth, region.targetHeight, false, half,
                                                        into.data().data(), into.bytesPerRow(), rasterFormat,
                                                        &intoCount);
                    EXPECT_TRUE(std::ranges::equal(into.data(), resampledWritten.data()));
                    EXPECT_EQ(intoCount.result, count);

                    pixelConversion::GamutCount throughCount{0.001f, {}};
                    IntegerRaster through(region.width, region.height, 8, 3, IntegerRaster::AlphaSlot::straight,
                                          ColourSpace::sRGB());
                    // No resizing here: the region passes through the working format and on to the
                    // raster at its own size. It is therefore compared with the plain written
                    // raster, not the resampled one.
                    pixelConversion::convertRegionThrough(image, region.x, region.y, region.width, region.height,
                                                          working, half, through.data().data(), through.bytesPerRow(),
                                                          rasterFormat, &throughCount);
                    EXPECT_TRUE(std::ranges::equal(through.data(), written.data()));
                    EXPECT_EQ(throughCount.result, count);
                }
                // The limit is shared state that outlasts this loop, so it is set back to 0 once a
                // region is done.
                platform::rowBands::setWorkerLimit(0);
            }
    });

    CancelledTask task;
    IntegerRaster untouched(width, height, 8, 3, IntegerRaster::AlphaSlot::straight, ColourSpace::sRGB());
    // The three streamed calls must each report the cancellation. Two of them are given the same
    // raster, so the check for zeros at the end covers both: no band may have been written before
    // the stop was noticed.
    EXPECT_EQ(errorOf([&] {
                  pixelConversion::convertRegionThrough(image, 0, 0, width, height, workingFormat(true), true,
                                                        untouched.data().data(), untouched.bytesPerRow(), rasterFormat);
              }),
              cancelled);
    EXPECT_EQ(errorOf([&] {
                  pixelConversion::resampledRegion(image, 0, 0, width, height, workingFormat(true), 10, 10, false,
                                                   true);
              }),
              cancelled);
    EXPECT_EQ(errorOf([&] {
                  pixelConversion::resampleRegionInto(image, 0, 0, width, height, workingFormat(true), 10, 10, false,
                                                      true, untouched.data().data(), untouched.bytesPerRow(),
                                                      rasterFormat);
              }),
              cancelled);
    EXPECT_TRUE(std::ranges::all_of(untouched.data(), [](std::uint8_t b) { return b == 0; }));
}

// An opaque 8-bit source without a colour change is resampled straight into the
// raster: the bytes are those of the buffered route through half floats, for a
// cropped region, on every vector target and any number of bands.
TEST(PixelConversion, OpaqueEightBitRegionsGiveTheBytesOfTheHalfFloatRoute)
{
    const std::int64_t width = 157, height = 90;
    std::vector<std::uint8_t> bytes;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>((x * 37 + y * 11) % 256),
                                       static_cast<std::uint8_t>((x * y * 7) % 256),
                                       static_cast<std::uint8_t>(x % 3 == 0 ? 255 : (y * 29) % 256)});
    const auto image =
        imageOf(width, height, 8, 24, {AlphaInfo::none, ByteOrder::defaultOrder, false}, ColourSpace::sRGB(), bytes);
    // The source has no alpha, so the raster's fourth sample is skipped. Together with equal
    // colour spaces this makes the pair eligible for the direct route.
    const PixelFormat rasterFormat =
        IntegerRaster(1, 1, 8, 3, IntegerRaster::AlphaSlot::skipped, ColourSpace::sRGB()).vImageFormat();
    struct Region {
        std::int64_t x, y, width, height, targetWidth, targetHeight;
    };
    veltrane::testing::forEveryVectorTarget([&](const char*) {
        // The first region shrinks the whole image; the second takes columns 13 to 113 and rows 7
        // to 66 and enlarges them. The odd offset and width keep the crop away from convenient
        // alignments.
        for (const Region& region : {Region{0, 0, width, height, 41, 23}, Region{13, 7, 101, 60, 130, 71}})
            for (bool threeLobe : {true, false}) {
                platform::rowBands::setWorkerLimit(1);
                IntegerRaster expected(region.targetWidth, region.targetHeight, 8, 3, IntegerRaster::AlphaSlot::skipped,
                                       ColourSpace::sRGB());
                // The expected bytes come from a half-float buffer that is resampled first and
                // written to the raster afterwards, with a single worker.
                pixelConversion::resampledRegion(image, region.x, region.y, region.width, region.height,
                                                 workingFormat(true), region.targetWidth, region.targetHeight,
                                                 threeLobe, true)
                    ->write(expected.data().data(), expected.bytesPerRow(), rasterFormat);
                for (int workers : {1, 3}) {
                    platform::rowBands::setWorkerLimit(workers);
                    IntegerRaster into(region.targetWidth, region.targetHeight, 8, 3, IntegerRaster::AlphaSlot::skipped,
                                       ColourSpace::sRGB());
                    // The same working format is passed as for the reference, so the result must
                    // not reveal which route was taken: even a rounding difference of one level
                    // fails the comparison.
                    pixelConversion::resampleRegionInto(
                        image, region.x, region.y, region.width, region.height, workingFormat(true), region.targetWidth,
                        region.targetHeight, threeLobe, true, into.data().data(), into.bytesPerRow(), rasterFormat);
                    EXPECT_TRUE(std::ranges::equal(into.data(), expected.data()))
                        << region.width << "x" << region.height << " to " << region.targetWidth << "x"
                        << region.targetHeight << ", " << workers << " workers";
                }
                platform::rowBands::setWorkerLimit(0);
            }
    });
}
