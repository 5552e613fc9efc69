/*
 * Holds the PNG encoder to exact bytes and to what other decoders read back from it. Small rasters
 * with known samples become images, directly or through a palette or low-depth grey packing, and
 * are then filtered, deflated and framed into chunks; the stages are compared with hand-worked
 * values or with zlib's own output. The helpers at the top build inputs and undo the encoder's
 * work by inflating a stream, splitting a file into chunks or decoding it with libpng. Deflating
 * and writing also take a size limit and a deadline, so the tests pass a far deadline unless
 * abandonment is what they check. No state is shared between tests, and a buffer or workspace is
 * used again only where that reuse is under test.
 */
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/encoding/PNGWriter.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/PlatformImages.h"

namespace veltrane {
namespace {

using Bytes = pngWriter::Bytes;
using Clock = platform::MonotonicClock;

// Reckoned afresh at each call, so a long test does not use up the hour for its later streams. A
// stream made with this deadline can only be abandoned by its size limit.
Clock::time_point farFuture() { return Clock::now() + std::chrono::hours(1); }

// An 8-bit RGB(A) raster from per-pixel colours given as 0xRRGGBBAA.
CanonicalRaster rgbRaster(std::int64_t width, std::int64_t height, const std::vector<std::uint32_t>& pixels,
                          bool hasAlpha)
{
    // The samples start empty and are appended below. Nothing here compares the number of pixels
    // with width × height, so the caller must pass exactly that many.
    CanonicalRaster raster{width, height, CanonicalRaster::ColourModel::rgb, hasAlpha, 8, {}};
    for (std::uint32_t colour : pixels) {
        raster.samples.push_back(static_cast<std::uint8_t>(colour >> 24));
        raster.samples.push_back(static_cast<std::uint8_t>(colour >> 16));
        raster.samples.push_back(static_cast<std::uint8_t>(colour >> 8));
        // Without alpha the low byte of the colour is dropped: 0x102030FF gives 10 20 30, and
        // 0x10203080 would give the same three samples.
        if (hasAlpha)
            raster.samples.push_back(static_cast<std::uint8_t>(colour));
    }
    return raster;
}

// n distinct opaque colours, one per pixel, in one row.
std::vector<std::uint32_t> distinctColours(int n)
{
    // Red alone tells the first 256 colours apart, because 7 has no factor in common with 256 and
    // i * 7 % 256 therefore takes each value once. From 256 on green does it: i = 0 and i = 256
    // both have red 0, but green 0 and 1. This holds up to 65,536 colours, after which i / 256 no
    // longer fits in green's byte.
    std::vector<std::uint32_t> colours;
    // The colours do not come out in ascending order (i = 36 has red 252, i = 37 has red 3), so a
    // palette sorted by colour differs from the order of the pixels.
    for (int i = 0; i < n; ++i)
        colours.push_back((static_cast<std::uint32_t>(i * 7 % 256) << 24) |
                          (static_cast<std::uint32_t>(i / 256) << 16) | (static_cast<std::uint32_t>(i % 13) << 8) |
                          0xFF);
    return colours;
}

// Hashed noise, its runs of 1,500 bytes held to four bits and free by turns:
// input that compresses unevenly over many of the writer's steps.
Bytes halfQuietNoise(std::size_t size)
{
    // No random source is involved: the bytes depend on the index alone, so each run compresses
    // the same input and a failing size can be reproduced.
    Bytes noisy(size);
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = static_cast<std::uint8_t>(((i * 2654435761u) >> 13) & (i % 3000 < 1500 ? 0x0F : 0xFF));
    return noisy;
}

// Inflates a complete zlib stream whose plain size is unknown, by trying again from the start with
// a larger buffer. It starts at 1 MiB and grows fourfold while zlib reports too little room, up to
// 256 MiB. A failure is recorded with EXPECT, since gtest's ASSERT macros can only be used in
// functions that return void.
Bytes inflateAll(const Bytes& stream)
{
    Bytes out(1 << 20);
    uLongf length = 0;
    for (;;) {
        // Set again on each pass, because uncompress reads the room available from this variable
        // and overwrites it with the number of bytes produced.
        length = static_cast<uLongf>(out.size());
        const int status = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
        if (status == Z_BUF_ERROR && out.size() < (1u << 28)) {
            out.resize(out.size() * 4);
            continue;
        }
        EXPECT_EQ(status, Z_OK);
        break;
    }
    // The buffer is larger than the data in nearly every case, so it is cut to the produced length
    // before callers compare it for equality.
    out.resize(length);
    return out;
}

// One chunk as read back from a file. The stored checksum is not kept, only whether it equals the
// one computed again over type and payload.
struct Chunk {
    std::string type;
    Bytes payload;
    bool crcMatches;
};

// Walks the file from chunk to chunk by the lengths stored in it, keeping the file's order so that
// tests can compare sequences of types and index chunks by position.
std::vector<Chunk> chunksOf(const Bytes& file)
{
    std::vector<Chunk> chunks;
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(0, std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8));
    std::size_t at = 8;
    // PNG stores its integers with the high byte first, so they are put together by shifts and do
    // not depend on the byte order of the machine.
    auto read32 = [&](std::size_t offset) {
        return (std::uint32_t(file[offset]) << 24) | (std::uint32_t(file[offset + 1]) << 16) |
               (std::uint32_t(file[offset + 2]) << 8) | std::uint32_t(file[offset + 3]);
    };
    // Twelve bytes are the least a chunk takes: length, type and checksum, four each, with an
    // empty payload. IEND is such a chunk.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = read32(at);
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        chunk.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // The checksum covers the type as well as the payload but not the length field, hence the
        // start at offset 4 and the four extra bytes.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), file.data() + at + 4, length + 4);
        chunk.crcMatches = crc == read32(at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    // The walk must end exactly at the end of the file; bytes left after the last chunk, too few
    // to form another, would show up here.
    EXPECT_EQ(at, file.size());
    return chunks;
}

// Decodes a PNG with libpng into 8-bit RGBA (16-bit files into 16-bit RGBA).
struct Decoded {
    // Width and height are in pixels. The pixel bytes have no padding between rows, so row y
    // starts at y × width × 4, or × 8 for 16-bit output.
    std::int64_t width = 0, height = 0;
    Bytes pixels;
};
// Uses libpng's simplified reader, which converts whatever the file holds (palette, low-depth
// grey, missing alpha) to the one format asked for, so a single comparison serves all
// representations.
Decoded decodeWithLibpng(const Bytes& file, bool sixteenBit)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
    // The format has to be chosen between the two reads: the first fills in the file's own format,
    // and both PNG_IMAGE_SIZE and the second read go by the value set here.
    image.format = sixteenBit ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
    Decoded decoded{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
    // A row stride of 0 asks for rows packed without gaps, matching the buffer's size. No
    // background is needed because the output format has alpha.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) << image.message;
    png_image_free(&image);
    return decoded;
}

// PNG palettes exist at 1, 2, 4 and 8 bits, so the smallest depth that can number the colours is
// expected, and no palette at all past 256.
TEST(PNGWriterPalette, IndexDepthFollowsTheNumberOfColours)
{
    struct Case {
        int colours;
        std::optional<int> depth;
    };
    // The counts lie on both sides of each step: 2 colours still fit one bit and 3 need two, 4 and
    // 5 part two bits from four, 16 and 17 four from eight. With 17 colours the depth goes
    // straight to 8, as there is none between.
    const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}, {257, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colours);
        auto colours = distinctColours(c.colours);
        // The last colour again: repeats do not count as new colours.
        colours.push_back(colours.back());
        // The raster is one pixel wider than the number of colours because of the repeat. At 256
        // colours it has 257 pixels and must still get a palette.
        const auto image =
            pngWriter::paletteImage(rgbRaster(static_cast<std::int64_t>(colours.size()), 1, colours, false));
        // This has to be an ASSERT: the expectations below dereference both optionals, and past
        // this line either both hold a value or neither does.
        ASSERT_EQ(image.has_value(), c.depth.has_value());
        if (!image)
            continue;
        EXPECT_EQ(image->bitDepth, *c.depth);
        EXPECT_EQ(image->colourType, 3);
        // Filters work on whole bytes, and the PNG rules round a pixel smaller than a byte up to
        // 1. The unit is therefore the same at each palette depth.
        EXPECT_EQ(image->filterUnit, 1);
        // Three bytes for each colour used, with no filling up to the depth's full range: 17
        // colours at depth 8 give 51 bytes, not 768.
        EXPECT_EQ(image->palette->size(), 3u * static_cast<std::size_t>(c.colours));
        EXPECT_FALSE(image->transparency.has_value());
    }
}

// Both rasters have very few colours, so only their model or their depth can be the reason for
// refusing them.
TEST(PNGWriterPalette, OnlyEightBitRGBRastersQualify)
{
    CanonicalRaster grey{2, 1, CanonicalRaster::ColourModel::grey, false, 8, {10, 20}};
    EXPECT_FALSE(pngWriter::paletteImage(grey));
    // Six bytes are one pixel of three 16-bit samples, which makes the raster well formed for its
    // declared depth.
    CanonicalRaster deep{1, 1, CanonicalRaster::ColourModel::rgb, false, 16, Bytes(6, 1)};
    EXPECT_FALSE(pngWriter::paletteImage(deep));
}

TEST(PNGWriterPalette, PackedIndicesFillEachByteFromItsHighBits)
{
    // Palette order is ascending by colour, so black is 0, grey 1, white 2 or 3.
    const std::uint32_t black = 0x000000FF, grey = 0x808080FF, silver = 0xC0C0C0FF, white = 0xFFFFFFFF;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> row;
        int depth;
        Bytes rows;
    };
    // Worked for the last row: the indices 0, 1, 2, 3 and 3 take two bits each, so the first four
    // fill one byte as 00 01 10 11 and the fifth sits in the top of the next, 11 00 00 00. In the
    // 9-wide row the ninth pixel likewise opens a second byte and uses only its top bit.
    const Case cases[] = {
        // 3 pixels at depth 1: one byte, the low five bits zero.
        {"depth 1, 3 wide", {white, black, white}, 1, {0b1010'0000}},
        {"depth 1, 9 wide",
         {white, black, black, black, black, black, black, white, white},
         1,
         {0b1000'0001, 0b1000'0000}},
        {"depth 2, 5 wide", {black, grey, silver, white, white}, 2, {0b00'01'10'11, 0b11'00'00'00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = pngWriter::paletteImage(rgbRaster(static_cast<std::int64_t>(c.row.size()), 1, c.row, false));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bitDepth, c.depth);
        // With a single row, the length of the packed data is also the row length, rounded up to
        // whole bytes: 9 pixels at one bit take 2.
        EXPECT_EQ(image->rowBytes, static_cast<std::int64_t>(c.rows.size()));
        EXPECT_EQ(image->rows, c.rows);
    }
}

// PNG's tRNS chunk may be shorter than the palette, and entries past its end count as opaque.
// Placing the translucent entries first is what lets the list stop after them.
TEST(PNGWriterPalette, TranslucentEntriesComeFirstAndCarryTheTransparency)
{
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 10; ++i)
        colours.push_back((i << 24) | 0xFF); // opaque, red 0…9
    colours.push_back(0xFF000080);           // translucent red
    colours.push_back(0x00FF0000);           // fully transparent green
    // Twelve pixels of twelve different colours: ten opaque and two not, which needs four bits for
    // an index.
    const auto image = pngWriter::paletteImage(rgbRaster(12, 1, colours, true));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitDepth, 4);
    ASSERT_TRUE(image->transparency);
    // Two alpha values for twelve palette entries, in palette order: 0x00 for the transparent
    // green, then 0x80 for the translucent red.
    EXPECT_EQ(*image->transparency, (Bytes{0x00, 0x80}));
    // The green one sorts first (its key is lower), then the red one.
    EXPECT_EQ(Bytes(image->palette->begin(), image->palette->begin() + 6), (Bytes{0, 255, 0, 255, 0, 0}));
    // Pixel 10 (translucent red) has index 1, pixel 11 index 0; opaque red i has index 2 + i.
    EXPECT_EQ(image->rows[0], 0x23);
    // At four bits a byte holds two pixels, so byte 5 holds pixels 10 and 11 with indices 1 and 0.
    // Byte 0 holds opaque reds 0 and 1 with indices 2 and 3 in the same way.
    EXPECT_EQ(image->rows[5], 0x10);
}

// Removing alpha deletes the channel and leaves the colours as they are, without blending them: 4
// 5 6 with alpha 254 becomes 4 5 6. Whether that loses anything is a separate question, which
// isAlphaOpaque answers.
TEST(PNGWriterRaster, AlphaOpacityAndRemoval)
{
    struct Case {
        const char* name;
        CanonicalRaster raster;
        bool opaque;
        Bytes withoutAlpha;
    };
    // GCC 12 at -O3 reports the samples of these table rows as maybe used
    // uninitialised when their vectors are destroyed at the end of the test;
    // every row is fully built by its initialiser, so the report is false.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    // At 16 bits both alpha bytes count: 255 254 is 65534 of 65535 and not opaque, which a look at
    // the high byte alone would miss. A raster without alpha answers false as well, so true means
    // that there is a channel and that it can be dropped without loss.
    const Case cases[] = {
        {"8-bit opaque",
         {2, 1, CanonicalRaster::ColourModel::rgb, true, 8, {1, 2, 3, 255, 4, 5, 6, 255}},
         true,
         {1, 2, 3, 4, 5, 6}},
        {"8-bit one translucent",
         {2, 1, CanonicalRaster::ColourModel::rgb, true, 8, {1, 2, 3, 255, 4, 5, 6, 254}},
         false,
         {1, 2, 3, 4, 5, 6}},
        {"16-bit grey opaque", {1, 1, CanonicalRaster::ColourModel::grey, true, 16, {7, 8, 255, 255}}, true, {7, 8}},
        {"16-bit low byte short of full",
         {1, 1, CanonicalRaster::ColourModel::grey, true, 16, {7, 8, 255, 254}},
         false,
         {7, 8}},
        {"no alpha at all", {1, 1, CanonicalRaster::ColourModel::grey, false, 8, {9}}, false, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.raster.isAlphaOpaque(), c.opaque);
        // The result is a new raster and the source stays as it was, so the depth and model can be
        // compared with the source below.
        const CanonicalRaster removed = c.raster.removingAlpha();
        EXPECT_FALSE(removed.hasAlpha);
        EXPECT_EQ(removed.samples, c.withoutAlpha);
        EXPECT_EQ(removed.bitDepth, c.raster.bitDepth);
        EXPECT_EQ(removed.model, c.raster.model);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Each description gives width, height, bits per component, bits per pixel, place of alpha, byte
// order, colour space and the raw bytes. The fixed layout they end up in is red, green, blue, then
// alpha if there is one, with 16-bit samples high byte first.
TEST(PNGWriterRaster, CopiesEveryReadableLayoutIntoTheFixedOne)
{
    using platform::AlphaInfo;
    using platform::ByteOrder;
    using platform::ColourSpace;
    using testing::ImageDescription;
    // The table has just two entries, 10 20 30 and 40 50 60, so index 7 in the row that uses it
    // lies past its end.
    const auto palette = ColourSpace::indexed(ColourSpace::sRGB(), {10, 20, 30, 40, 50, 60});
    struct Case {
        const char* name;
        ImageDescription description;
        std::optional<CanonicalRaster> expected;
    };
    // For the BGRA row: alpha first in a 32-bit word is 09 01 02 03, and stored low byte first
    // that word is 3 2 1 9. Reading it back has to undo the byte order before taking the channels
    // apart, giving 1 2 3 9.
    const Case cases[] = {
        {"8-bit RGBA",
         {2, 1, 8, 32, AlphaInfo::last, ByteOrder::defaultOrder, ColourSpace::sRGB(), {1, 2, 3, 4, 5, 6, 7, 8}},
         CanonicalRaster{2, 1, CanonicalRaster::ColourModel::rgb, true, 8, {1, 2, 3, 4, 5, 6, 7, 8}}},
        {"BGRA in 32-bit little-endian words",
         {1, 1, 8, 32, AlphaInfo::first, ByteOrder::order32Little, ColourSpace::sRGB(), {3, 2, 1, 9}},
         CanonicalRaster{1, 1, CanonicalRaster::ColourModel::rgb, true, 8, {1, 2, 3, 9}}},
        {"skipped byte is no alpha",
         {1, 1, 8, 32, AlphaInfo::noneSkipLast, ByteOrder::defaultOrder, ColourSpace::sRGB(), {1, 2, 3, 99}},
         CanonicalRaster{1, 1, CanonicalRaster::ColourModel::rgb, false, 8, {1, 2, 3}}},
        {"skipped first byte in 32-bit little-endian words",
         {2,
          1,
          8,
          32,
          AlphaInfo::noneSkipFirst,
          ByteOrder::order32Little,
          ColourSpace::sRGB(),
          {3, 2, 1, 99, 6, 5, 4, 98}},
         CanonicalRaster{2, 1, CanonicalRaster::ColourModel::rgb, false, 8, {1, 2, 3, 4, 5, 6}}},
        {"packed 24-bit RGB",
         {2,
          2,
          8,
          24,
          AlphaInfo::none,
          ByteOrder::defaultOrder,
          ColourSpace::sRGB(),
          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
         CanonicalRaster{2, 2, CanonicalRaster::ColourModel::rgb, false, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}},
        {"16-bit little-endian grey becomes big-endian",
         {2, 1, 16, 16, AlphaInfo::none, ByteOrder::order16Little, ColourSpace::deviceGrey(), {0x34, 0x12, 0xFF, 0x00}},
         CanonicalRaster{2, 1, CanonicalRaster::ColourModel::grey, false, 16, {0x12, 0x34, 0x00, 0xFF}}},
        {"colour table resolved, an index past it reads black",
         {3, 1, 8, 8, AlphaInfo::none, ByteOrder::defaultOrder, palette, {1, 0, 7}},
         CanonicalRaster{3, 1, CanonicalRaster::ColourModel::rgb, false, 8, {40, 50, 60, 10, 20, 30, 0, 0, 0}}},
        {"premultiplied alpha is refused",
         {1, 1, 8, 32, AlphaInfo::premultipliedLast, ByteOrder::defaultOrder, ColourSpace::sRGB(), {1, 2, 3, 4}},
         std::nullopt},
        {"no colour space is refused",
         {1, 1, 8, 32, AlphaInfo::last, ByteOrder::defaultOrder, nullptr, {1, 2, 3, 4}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole raster, including size, model, alpha flag and depth, and not only the
        // samples. A refusal is an empty optional, which equals the table's nullopt.
        EXPECT_EQ(CanonicalRaster::fromImage(testing::makeImage(c.description)), c.expected);
    }
}

// straightCopy accepts two kinds of image that fromImage refuses, premultiplied alpha and a
// missing colour space, and must agree with it on an image both accept.
TEST(PNGWriterRaster, AStraightCopyDividesPremultipliedAlphaOut)
{
    testing::ImageDescription description{3,
                                          1,
                                          8,
                                          32,
                                          platform::AlphaInfo::premultipliedLast,
                                          platform::ByteOrder::defaultOrder,
                                          platform::ColourSpace::sRGB(),
                                          {100, 50, 0, 128, 7, 7, 7, 0, 9, 8, 7, 255}};
    const auto image = testing::makeImage(description);
    const auto raster = CanonicalRaster::straightCopy(image);
    ASSERT_TRUE(raster);
    // Each colour becomes colour × 255 / alpha, rounded to the nearest: 100 at alpha 128 is 199.2,
    // so 199, and 50 is 99.6, so 100. At alpha 0 there is nothing to divide by and the pixel
    // becomes all zeros, whatever its colours were. At alpha 255 the values stay.
    EXPECT_EQ(raster->samples, (Bytes{199, 100, 0, 128, 0, 0, 0, 0, 9, 8, 7, 255}));
    // From here on the same bytes are described as straight alpha, so nothing is divided out and
    // both functions have to give equal rasters.
    description.alpha = platform::AlphaInfo::last;
    EXPECT_EQ(CanonicalRaster::straightCopy(testing::makeImage(description)),
              CanonicalRaster::fromImage(testing::makeImage(description)));
    // Without a colour space the component count decides: three colours read as RGB.
    description.space = nullptr;
    // The missing colour space is now the only difference from the description accepted above, so
    // it alone causes the refusal.
    EXPECT_FALSE(CanonicalRaster::fromImage(testing::makeImage(description)));
    const auto untagged = CanonicalRaster::straightCopy(testing::makeImage(description));
    ASSERT_TRUE(untagged);
    EXPECT_EQ(untagged->model, CanonicalRaster::ColourModel::rgb);
    // The bytes already lie in the fixed order and their alpha is straight, so they come through
    // unchanged.
    EXPECT_EQ(untagged->samples, description.bytes);
}

// The neighbours are the byte one filterUnit to the left, the byte above, and the byte above that
// left one, all taken from the unfiltered rows. Any that lie outside the image count as 0.
TEST(PNGWriterFilters, EachFixedFilterPredictsFromItsNeighbours)
{
    // Two rows of two pixels, two bytes each (filterUnit 2).
    pngWriter::Image image{2, 2, 8, 4, 2, 4, {10, 20, 30, 50, 40, 60, 200, 10}, std::nullopt, std::nullopt};
    struct Case {
        pngWriter::Filter filter;
        Bytes expected;
    };
    // Each filtered row starts with its filter type, so 8 bytes of samples become 10. Differences
    // wrap modulo 256: with sub, the last byte is 10 − 60 = −50, stored as 206, and the average
    // filter's −45 is stored as 211.
    const Case cases[] = {
        {pngWriter::Filter::none, {0, 10, 20, 30, 50, 0, 40, 60, 200, 10}},
        {pngWriter::Filter::sub, {1, 10, 20, 20, 30, 1, 40, 60, 160, 206}},
        // The first row is predicted from a row of zeros.
        {pngWriter::Filter::up, {2, 10, 20, 30, 50, 2, 30, 40, 170, 216}},
        // Row 2 byte 2: 200 − floor((40 + 30) / 2) = 165; byte 3: 10 − floor((60 + 50) / 2) = −45.
        {pngWriter::Filter::average, {3, 10, 20, 25, 40, 3, 35, 50, 165, 211}},
        // Row 1 byte 2: a=10, b=0, c=0 → a; row 2 byte 2: a=40, b=30, c=10 → pa=20, pb=30, pc=50 → a;
        // row 2 byte 0: a=0, b=10, c=0 → pa=10, pb=0 → b.
        {pngWriter::Filter::paeth, {4, 10, 20, 20, 30, 4, 30, 40, 160, 206}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pngWriter::filterNames.name(c.filter)));
        EXPECT_EQ(pngWriter::filterRows(image, c.filter), c.expected);
    }
}

// A filter's score is the sum of its output bytes read as signed values without their sign, so 246
// counts as 10. The lowest sum wins, separately for each row.
TEST(PNGWriterFilters, AdaptiveTakesTheLowestScoreAndTiesKeepTheLowestType)
{
    struct Case {
        const char* name;
        Bytes rows;
        std::int64_t rowBytes;
        std::uint8_t expectedFirstType;
        std::uint8_t expectedSecondType;
    };
    // The ramp's second row depends on the signed reading: sub gives 56 + 10 + 10 + 10 = 86, just
    // under paeth's 66 + 10 + 10 + 10 = 96. Read as unsigned bytes sub would come to 938 and lose
    // to average's 405. In the second row of fives, up and paeth both score 0 and the lower type,
    // up, is kept.
    const Case cases[] = {
        // All five filters score 0 on zeros: type 0 wins.
        {"all filters tie", {0, 0, 0, 0, 0, 0, 0, 0}, 4, 0, 0},
        // Row 1 constant 5: sub and paeth both score 5, sub (1) is kept; row 2 equals row 1: up scores 0.
        {"sub ties paeth", {5, 5, 5, 5, 5, 5, 5, 5}, 4, 1, 2},
        // A ramp: sub scores 3 × 10 + 10 = 40 over none's 100.
        {"ramp", {10, 20, 30, 40, 200, 190, 180, 170}, 4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte per pixel with a filter unit of 1, so the width equals the row length and the
        // left neighbour is simply the byte before.
        pngWriter::Image image{c.rowBytes, 2, 8, 0, 1, c.rowBytes, c.rows, std::nullopt, std::nullopt};
        const Bytes filtered = pngWriter::filterRows(image, pngWriter::Filter::adaptive);
        ASSERT_EQ(filtered.size(), static_cast<std::size_t>(2 * (c.rowBytes + 1)));
        EXPECT_EQ(filtered[0], c.expectedFirstType);
        // The second row's type byte comes right after the first row's type byte and samples, at
        // offset rowBytes + 1.
        EXPECT_EQ(filtered[static_cast<std::size_t>(c.rowBytes + 1)], c.expectedSecondType);
        // The chosen row is exactly that fixed filter's output.
        for (int row = 0; row < 2; ++row) {
            const std::size_t at = static_cast<std::size_t>(row * (c.rowBytes + 1));
            // The type byte is turned back into a Filter, which relies on the fixed filters having
            // the values PNG gives them, 0 to 4. The whole image is filtered again, so the second
            // row has the same row above it as in the adaptive run.
            const Bytes fixed = pngWriter::filterRows(image, static_cast<pngWriter::Filter>(filtered[at]));
            // Adaptive and fixed output have the same layout, so the row is found at the same
            // offset in both. Its type byte is part of the comparison.
            EXPECT_TRUE(std::equal(filtered.begin() + static_cast<std::ptrdiff_t>(at),
                                   filtered.begin() + static_cast<std::ptrdiff_t>(at + c.rowBytes + 1),
                                   fixed.begin() + static_cast<std::ptrdiff_t>(at)));
        }
    }
}

TEST(PNGWriterFilters, ABufferUsedAgainHoldsOnlyTheNewRows)
{
    // A larger image's rows first, then a smaller one's, then the larger again:
    // each time exactly the rows a fresh buffer gets, with nothing left over.
    Bytes largeRows;
    for (int i = 0; i < 54; ++i)
        largeRows.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    // Six RGB pixels a row: 18 bytes, a filter unit of 3, and 54 bytes in all. Filtered this is 57
    // bytes, against 10 for the small image.
    const pngWriter::Image large{6, 3, 8, 2, 3, 18, largeRows, std::nullopt, std::nullopt};
    const pngWriter::Image small{2, 2, 8, 4, 2, 4, {10, 20, 30, 50, 40, 60, 200, 10}, std::nullopt, std::nullopt};
    for (const pngWriter::Filter filter : pngWriter::filterNames.allCases()) {
        SCOPED_TRACE(std::string(pngWriter::filterNames.name(filter)));
        // Declared outside the inner loop on purpose, as it has to carry its old contents and size
        // from one image to the next. The lengths asked of it are 57, 10 and 57.
        Bytes buffer;
        for (const pngWriter::Image* image : {&large, &small, &large}) {
            pngWriter::filterRows(*image, filter, buffer);
            // The other overload returns a buffer of its own. Comparing whole vectors also catches
            // a wrong length after the larger image.
            EXPECT_EQ(buffer, pngWriter::filterRows(*image, filter));
        }
    }
}

TEST(PNGWriterDeflate, StreamsAreZlibsOwnHoweverTheInputIsHandedOver)
{
    // Inputs over many of the writer's input steps: the stream is the one zlib
    // writes when handed the whole input in one call, at each memory level.
    Bytes noisy = halfQuietNoise(700'000);
    Bytes runs(2'000'000);
    // 400 runs of 5,000 equal bytes, far longer than deflate's longest match of 258. The value
    // wraps after run 255, so run 256 is zeros again.
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = static_cast<std::uint8_t>(i / 5000);
    for (const Bytes* input : {&noisy, &runs}) {
        // nearOptimal is left out because its stream comes from libdeflate and has no zlib stream
        // to be equal to.
        for (const pngWriter::Strategy strategy : {pngWriter::Strategy::standard, pngWriter::Strategy::filtered,
                                                   pngWriter::Strategy::runLength, pngWriter::Strategy::huffmanOnly}) {
            for (const int memoryLevel : {8, 9}) {
                SCOPED_TRACE(std::to_string(input->size()) + " " + std::string(pngWriter::strategyNames.name(strategy)) +
                             " memory " + std::to_string(memoryLevel));
                // Zeroed fields make zlib use its own allocation functions.
                z_stream z{};
                // A window of 15 bits is the full 32 KiB with a zlib header. Level and memory
                // level must be those handed to the writer below, as both can change the bytes of
                // a stream.
                ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, memoryLevel, pngWriter::zlibStrategy(strategy)), Z_OK);
                // The bound is asked for after initialising, so it takes these settings into
                // account. With that much room a single call with Z_FINISH is sure to end the
                // stream.
                Bytes whole(deflateBound(&z, static_cast<uLong>(input->size())));
                // zlib's field may be declared without const, but deflate only reads its input.
                z.next_in = const_cast<Bytef*>(input->data());
                z.avail_in = static_cast<uInt>(input->size());
                z.next_out = whole.data();
                z.avail_out = static_cast<uInt>(whole.size());
                ASSERT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
                // The bound is larger than the stream, so the buffer is cut to the bytes written
                // before it is compared.
                whole.resize(z.total_out);
                deflateEnd(&z);
                const auto stream = pngWriter::deflate(*input, 9, strategy, std::nullopt, farFuture(), memoryLevel);
                ASSERT_TRUE(stream);
                EXPECT_EQ(*stream, whole);
                // Stopped where it reaches a limit below its size, not completed.
                EXPECT_FALSE(pngWriter::deflate(*input, 9, strategy, static_cast<std::int64_t>(whole.size()) - 1,
                                                farFuture(), memoryLevel));
            }
        }
    }
}

// Equality with zlib says nothing about strategies that do not use it, so here each stream is
// judged by what it inflates to.
TEST(PNGWriterDeflate, StreamsRoundTripWithEveryStrategy)
{
    // Seventeen bytes over 3 MiB, so the length is no multiple of any large power of two and the
    // input ends in a short remainder.
    Bytes large(3 * 1'048'576 + 17);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    // The empty input is a case of its own: it must give a complete stream with header and
    // checksum that inflates to nothing, not an empty result.
    const std::vector<Bytes> inputs{{}, Bytes(1000, 7), large};
    for (const Bytes& input : inputs) {
        for (pngWriter::Strategy strategy : pngWriter::strategyNames.allCases()) {
            SCOPED_TRACE(std::to_string(input.size()) + " " + std::string(pngWriter::strategyNames.name(strategy)));
            const auto stream = pngWriter::deflate(input, 9, strategy, std::nullopt, farFuture());
            ASSERT_TRUE(stream);
            // A zlib header with a 32 KiB window.
            EXPECT_EQ((*stream)[0], 0x78);
            EXPECT_EQ(inflateAll(*stream), input);
        }
        // The quick stream that ranks the choices is a whole stream too.
        const Bytes quick = pngWriter::quickStream(input);
        ASSERT_FALSE(quick.empty());
        // The low half of 0x78 names deflate as the method and the high half, 7, a window of 2 to
        // the power 7 + 8, or 32 KiB.
        EXPECT_EQ(quick[0], 0x78);
        EXPECT_EQ(inflateAll(quick), input);
    }
}

// The limit is exclusive: a stream is returned only if its size is below the limit, so one that
// merely equals the best size so far is given up.
TEST(PNGWriterDeflate, LimitAndDeadlineAbandonTheStream)
{
    const Bytes input(5000, 42);
    // zlib's streams and libdeflate's one-call stream are abandoned alike.
    for (const pngWriter::Strategy strategy : {pngWriter::Strategy::standard, pngWriter::Strategy::nearOptimal}) {
        SCOPED_TRACE(std::string(pngWriter::strategyNames.name(strategy)));
        // A run without limit gives the exact size from which the limits below are built, so the
        // test does not depend on how well a library version compresses.
        const auto complete = pngWriter::deflate(input, 9, strategy, std::nullopt, farFuture());
        ASSERT_TRUE(complete);
        const auto size = static_cast<std::int64_t>(complete->size());
        struct Case {
            const char* name;
            std::optional<std::int64_t> limit;
            bool deadlinePassed;
            bool completes;
        };
        // Both sides of the limit are tried: for a stream of n bytes, n abandons it and n + 1 lets
        // it finish. Limits of 0 and below are ordinary limits that no stream can meet and do not
        // stand for "no limit", which is nullopt.
        const Case cases[] = {
            {"reaching the limit is enough", size, false, false},
            {"one byte more completes", size + 1, false, true},
            {"a limit of 0 abandons after the first call", 0, false, false},
            {"a negative limit too", -5, false, false},
            {"a deadline already passed", std::nullopt, true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Taken anew for each case, just before the call, so it has certainly passed or is
            // certainly an hour away.
            const auto deadline = c.deadlinePassed ? Clock::now() - std::chrono::milliseconds(1) : farFuture();
            const auto stream = pngWriter::deflate(input, 9, strategy, c.limit, deadline);
            EXPECT_EQ(stream.has_value(), c.completes);
            if (stream) {
                // A limit that is not reached must leave no trace in the bytes.
                EXPECT_EQ(*stream, *complete);
            }
        }
    }
}

TEST(PNGWriterDeflate, HuffmanCodingAloneIsAbandonedExactlyWhereItsStreamWouldReachTheLimit)
{
    // Limits about the least such a stream can take (a bit a byte, with the
    // header and checksum) and about its real size: a stream is abandoned
    // unwritten only when the whole one would have reached the limit too.
    Bytes noisy(40'000);
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    // One byte in seven is 200 and the rest are 3: two symbols, which Huffman coding alone can
    // store in about a bit each, close to the least size.
    Bytes twoBytes(70'000);
    for (std::size_t i = 0; i < twoBytes.size(); ++i)
        twoBytes[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 200 : 3);
    struct Case {
        const char* name;
        Bytes input;
    };
    // The two larger inputs are moved into the table and must not be used by their own names after
    // this.
    const Case cases[] = {
        {"one byte repeated, close to a bit a byte", Bytes(100'000, 42)},
        {"two bytes", std::move(twoBytes)},
        {"noise", std::move(noisy)},
        {"a single byte", Bytes(1, 9)},
    };
    for (const Case& c : cases) {
        const auto complete =
            pngWriter::deflate(c.input, 9, pngWriter::Strategy::huffmanOnly, std::nullopt, farFuture());
        ASSERT_TRUE(complete) << c.name;
        const auto size = static_cast<std::int64_t>(complete->size());
        // Two bytes of header, four of checksum, and one bit per input byte rounded up to whole
        // bytes. For 100,000 bytes that is 6 + 12,500 = 12,506, for a single byte 7.
        const auto least = static_cast<std::int64_t>(6 + (c.input.size() + 7) / 8);
        // Checks the estimate itself: if a real stream were smaller than this, giving up on the
        // estimate alone would throw away streams that fit.
        ASSERT_GE(size, least) << c.name;
        // Around the least size a run may be given up before any output is written; around the
        // real size the decision comes from the stream itself. The same rule has to hold at both.
        for (const std::int64_t limit : {least - 1, least, least + 1, size - 1, size, size + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit) + " of " + std::to_string(size));
            const auto stream = pngWriter::deflate(c.input, 9, pngWriter::Strategy::huffmanOnly, limit, farFuture());
            // Checked in both directions: no stream at or over its limit is returned, and none
            // under it is lost.
            EXPECT_EQ(stream.has_value(), size < limit);
            if (stream) {
                EXPECT_EQ(*stream, *complete);
            }
        }
    }
}

TEST(PNGWriterDeflate, AWorkspaceUsedAgainGivesTheStreamsOfFreshCompressors)
{
    // One workspace through streams of several sizes and levels, the larger
    // before and after the smaller (one beyond the buffer it keeps), so its
    // buffer and compressors are used again across them: each stream (or
    // abandonment) is the one made without it.
    const Bytes noisy = halfQuietNoise(300'000);
    Bytes rows(65'792);
    // Laid out like 256 filtered rows of 257 bytes: a zero type byte, then a level that rises
    // every 40 rows, with 3 added in the right half. That leaves long matches for the compressors
    // to find.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>(i % 257 == 0 ? 0 : (i / 257) / 40 + ((i % 257) > 128 ? 3 : 0));
    const Bytes small(300, 5);
    // Beyond the buffer a workspace keeps.
    Bytes large(1'300'000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 17);
    struct Case {
        const char* name;
        const Bytes* input;
        pngWriter::Strategy strategy;
        int level;
        std::optional<std::int64_t> limit;
    };
    // The order is part of the test. Sizes go up and down between neighbouring rows, levels and
    // strategies alternate, and the stopped stream comes before two more runs, so anything it left
    // behind in the workspace would show in them.
    const Case cases[] = {
        {"quick, noisy", &noisy, pngWriter::Strategy::standard, pngWriter::quickLevel, std::nullopt},
        {"near-optimal, rows", &rows, pngWriter::Strategy::nearOptimal, pngWriter::nearOptimalLevel, std::nullopt},
        {"quick, small", &small, pngWriter::Strategy::standard, pngWriter::quickLevel, std::nullopt},
        {"quick, large", &large, pngWriter::Strategy::standard, pngWriter::quickLevel, std::nullopt},
        {"near-optimal, noisy", &noisy, pngWriter::Strategy::nearOptimal, pngWriter::nearOptimalLevel, std::nullopt},
        {"quicker near-optimal, rows", &rows, pngWriter::Strategy::nearOptimal, pngWriter::quickerNearOptimalLevel,
         std::nullopt},
        {"near-optimal, rows, stopped", &rows, pngWriter::Strategy::nearOptimal, pngWriter::nearOptimalLevel, 50},
        {"zlib, rows", &rows, pngWriter::Strategy::filtered, 9, std::nullopt},
        {"quick, rows", &rows, pngWriter::Strategy::standard, pngWriter::quickLevel, std::nullopt},
    };
    // Made once for the whole table. Inside the loop each stream would get a new one and nothing
    // would be used again.
    pngWriter::DeflateWorkspace workspace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows at the quick level go through quickStream, which takes neither strategy nor limit,
        // so those two fields are not read for them.
        if (c.level == pngWriter::quickLevel) {
            const Bytes kept = pngWriter::quickStream(*c.input, &workspace);
            EXPECT_EQ(kept, pngWriter::quickStream(*c.input));
            EXPECT_EQ(inflateAll(kept), *c.input);
            continue;
        }
        // The memory level is given only because the workspace parameter comes after it. The call
        // below leaves both out, so equal zlib streams rely on the default being this same level.
        const auto kept =
            pngWriter::deflate(*c.input, c.level, c.strategy, c.limit, farFuture(), pngWriter::largestMemoryLevel,
                               &workspace);
        const auto fresh = pngWriter::deflate(*c.input, c.level, c.strategy, c.limit, farFuture());
        EXPECT_EQ(kept, fresh);
        // Only one row has a limit, 50 bytes, and it is meant to be too small for its stream. Two
        // abandoned runs would also be equal to each other, so this line makes sure that the other
        // rows were completed.
        EXPECT_EQ(kept.has_value(), !c.limit);
        if (kept) {
            EXPECT_EQ(inflateAll(*kept), *c.input);
        }
    }
}

TEST(PNGWriterChunks, LengthTypePayloadAndCRC)
{
    // One byte is already there, so the result shows that the chunk is appended and that earlier
    // output, such as the chunk before it, is kept.
    Bytes output{0xAA};
    const Bytes payload{1, 2, 3};
    pngWriter::appendChunk("tEST", payload, output);
    // Seven bytes: the four letters of the type and the three of the payload. The length field is
    // not covered.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>("tEST\x01\x02\x03"), 7);
    // The length counts the payload alone, so it is 3 and not 7. Length and checksum are both
    // written high byte first.
    const Bytes expected{0xAA,
                         0,
                         0,
                         0,
                         3,
                         't',
                         'E',
                         'S',
                         'T',
                         1,
                         2,
                         3,
                         static_cast<std::uint8_t>(crc >> 24),
                         static_cast<std::uint8_t>(crc >> 16),
                         static_cast<std::uint8_t>(crc >> 8),
                         static_cast<std::uint8_t>(crc)};
    EXPECT_EQ(output, expected);
}

// PNG requires the colour chunk to come before PLTE, and tRNS to come after PLTE and before the
// image data. The place of iTXt is the writer's own choice, and this test fixes it.
TEST(PNGWriterFile, ChunksComeInTheFixedOrder)
{
    // The first colour is translucent and the second opaque, which gives the image both a palette
    // and a transparency list.
    const auto paletted = pngWriter::paletteImage(rgbRaster(2, 1, {0xFF000080, 0x00FF00FF}, true));
    ASSERT_TRUE(paletted && paletted->transparency);
    const auto direct = pngWriter::Image::fromRaster(rgbRaster(2, 1, {0xFF0000FF, 0x00FF00FF}, false));
    const Bytes xmp{'<', 'x', '/', '>'};
    const Bytes icc(300, 9);
    struct Case {
        const char* name;
        pngWriter::Image image;
        std::optional<pngWriter::ProfileChunk> profile;
        std::optional<Bytes> xmp;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {"bare", direct, std::nullopt, std::nullopt, {"IHDR", "IDAT", "IEND"}},
        {"sRGB with XMP", direct, pngWriter::ProfileChunk::sRGB(), xmp, {"IHDR", "sRGB", "iTXt", "IDAT", "IEND"}},
        {"everything",
         *paletted,
         pngWriter::ProfileChunk::iCCP(icc),
         xmp,
         {"IHDR", "iCCP", "iTXt", "PLTE", "tRNS", "IDAT", "IEND"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = pngWriter::write(c.image, pngWriter::Filter::adaptive, pngWriter::Strategy::standard, 9,
                                             c.profile, c.xmp, std::nullopt, farFuture());
        ASSERT_EQ(result.kind, pngWriter::WriteResult::Kind::written);
        std::vector<std::string> types;
        Bytes stream;
        // If there were several IDAT chunks only the last would be kept here, but the comparison
        // of types below allows exactly one.
        for (const Chunk& chunk : chunksOf(result.file)) {
            types.push_back(chunk.type);
            EXPECT_TRUE(chunk.crcMatches) << chunk.type;
            if (chunk.type == "IDAT")
                stream = chunk.payload;
        }
        EXPECT_EQ(types, c.types);
        // The search sizes a stream's file by the image's framing alone, and
        // frames only the files it keeps: both must agree with the file written.
        const pngWriter::Framing framing = pngWriter::framing(c.image, c.profile, c.xmp);
        EXPECT_EQ(framing.file(stream), result.file);
        // The size must follow from the stream's length alone, so the filler need not be valid
        // deflate data. In the bare case the framing adds 8 + 25 + 12 + 12 = 57 bytes: signature,
        // IHDR, the wrapping of IDAT, and IEND.
        for (const std::size_t streamBytes : {std::size_t{0}, stream.size(), std::size_t{70'000}}) {
            const Bytes other(streamBytes, 0x5A);
            EXPECT_EQ(framing.fileSize(streamBytes), static_cast<std::int64_t>(framing.file(other).size()))
                << streamBytes;
        }
    }
}

TEST(PNGWriterFile, HeaderAndColourAndXMPPayloads)
{
    // An alpha of 0x40 on every pixel; the channel is kept, which makes the colour type 6 below.
    const auto image = pngWriter::Image::fromRaster(rgbRaster(3, 2, std::vector<std::uint32_t>(6, 0x10203040), true));
    const Bytes icc(500, 3);
    // The XMP here is present but empty, which is not the same as nullopt: it still produces an
    // iTXt chunk.
    const auto withICC = pngWriter::write(image, pngWriter::Filter::none, pngWriter::Strategy::standard, 9,
                                          pngWriter::ProfileChunk::iCCP(icc), Bytes{}, std::nullopt, farFuture());
    const auto chunks = chunksOf(withICC.file);
    // IHDR, iCCP, iTXt, IDAT and IEND, in that order. The expectations below pick chunks by
    // position, so the count has to be right first.
    ASSERT_EQ(chunks.size(), 5u);
    // Width 3 and height 2 in four bytes each, then depth 8 and colour type 6 for RGB with alpha.
    // The last three zeros are the compression method, the filter method and no interlacing.
    EXPECT_EQ(chunks[0].payload, (Bytes{0, 0, 0, 3, 0, 0, 0, 2, 8, 6, 0, 0, 0}));
    // The profile's name, the zero that ends it, and a zero for the compression method: 13 bytes,
    // after which the rest of the payload is a zlib stream.
    const Bytes keyword{'I', 'C', 'C', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
    EXPECT_EQ(Bytes(chunks[1].payload.begin(), chunks[1].payload.begin() + 13), keyword);
    EXPECT_EQ(inflateAll(Bytes(chunks[1].payload.begin() + 13, chunks[1].payload.end())), icc);
    // Empty XMP still gives a complete iTXt header: 17 + 5 bytes.
    const std::string itxtKeyword = "XML:com.adobe.xmp";
    Bytes expectedITXt(itxtKeyword.begin(), itxtKeyword.end());
    // In order: the end of the keyword, the flag for uncompressed text, the compression method,
    // and the ends of an empty language tag and an empty translated keyword. The XMP text would
    // follow here.
    expectedITXt.insert(expectedITXt.end(), {0, 0, 0, 0, 0});
    EXPECT_EQ(chunks[2].payload, expectedITXt);
    // The image data inflates to the filtered rows, type bytes included, and not to the raw
    // samples.
    EXPECT_EQ(inflateAll(chunks[3].payload), pngWriter::filterRows(image, pngWriter::Filter::none));

    const auto withSRGB = pngWriter::write(image, pngWriter::Filter::none, pngWriter::Strategy::standard, 9,
                                           pngWriter::ProfileChunk::sRGB(), std::nullopt, std::nullopt, farFuture());
    // One byte, the rendering intent, where 0 stands for perceptual.
    EXPECT_EQ(chunksOf(withSRGB.file)[1].payload, Bytes{0});
}

// A caller must be able to tell a stream that was too large from one that ran out of time, so the
// two results have different kinds, and neither leaves part of a file behind.
TEST(PNGWriterFile, AbandonedStreamsWriteNothing)
{
    const auto image = pngWriter::Image::fromRaster(rgbRaster(4, 4, std::vector<std::uint32_t>(16, 0x11223344), false));
    // A limit of 0 cannot be met by any stream. The deadline is far off, so size is the only
    // possible reason.
    const auto pruned = pngWriter::write(image, pngWriter::Filter::sub, pngWriter::Strategy::standard, 9, std::nullopt,
                                         std::nullopt, 0, farFuture());
    EXPECT_EQ(pruned.kind, pngWriter::WriteResult::Kind::pruned);
    EXPECT_TRUE(pruned.file.empty());
    // Here there is no limit, and only the passed deadline can stop the stream.
    const auto late = pngWriter::write(image, pngWriter::Filter::sub, pngWriter::Strategy::standard, 9, std::nullopt,
                                       std::nullopt, std::nullopt, Clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(late.kind, pngWriter::WriteResult::Kind::outOfTime);
    EXPECT_TRUE(late.file.empty());
}

TEST(PNGWriterFile, EveryRepresentationDecodesToItsPixels)
{
    // A 37 × 5 gradient with alpha, decoded by libpng after each filter and strategy.
    std::vector<std::uint32_t> colours;
    // The largest values are 252 for red, 200 for green and 144 for blue, so none spills into the
    // next channel. Odd columns are opaque and even ones have alpha 128 to 132.
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 37; ++x)
            colours.push_back(((x * 7) << 24) | ((y * 50) << 16) | ((x * y) << 8) | (x % 2 ? 255u : 128u + y));
    const CanonicalRaster rgba = rgbRaster(37, 5, colours, true);
    // A few colours: paletted at depth 2, with one translucent entry.
    std::vector<std::uint32_t> few;
    // Three colours need two bits each, so a row of 37 pixels takes 74 bits in 10 bytes and the
    // last byte is partly unused.
    for (int i = 0; i < 37 * 5; ++i)
        few.push_back(i % 3 == 0 ? 0x11223380 : i % 3 == 1 ? 0xFFFFFFFF : 0x000000FF);
    const CanonicalRaster fewRaster = rgbRaster(37, 5, few, true);
    CanonicalRaster grey16{3,     2,  CanonicalRaster::ColourModel::grey,
                           false, 16, {0x12, 0x34, 0xFF, 0x00, 0, 1, 2, 3, 4, 5, 6, 7}};

    // The case only points at its raster, so the three rasters above have to outlive the table.
    struct Case {
        const char* name;
        pngWriter::Image image;
        const CanonicalRaster* raster;
    };
    // The 16-bit image takes a raster's samples instead of copying them: the same image.
    const Case cases[] = {
        {"rgba", pngWriter::Image::fromRaster(rgba), &rgba},
        {"palette", *pngWriter::paletteImage(fewRaster), &fewRaster},
        {"grey16", pngWriter::Image::fromRaster(CanonicalRaster(grey16)), &grey16},
    };
    // The table's row built its image from a temporary copy, which leaves grey16 itself intact
    // both for this comparison and for the pointer in the table.
    EXPECT_EQ(cases[2].image, pngWriter::Image::fromRaster(grey16));
    for (const Case& c : cases) {
        for (pngWriter::Filter filter : pngWriter::filterNames.allCases()) {
            for (pngWriter::Strategy strategy : pngWriter::strategyNames.allCases()) {
                SCOPED_TRACE(std::string(c.name) + " " + std::string(pngWriter::filterNames.name(filter)) + " " +
                             std::string(pngWriter::strategyNames.name(strategy)));
                const auto result = pngWriter::write(c.image, filter, strategy, 9, std::nullopt, std::nullopt,
                                                     std::nullopt, farFuture());
                ASSERT_EQ(result.kind, pngWriter::WriteResult::Kind::written);
                // Chooses the layout that libpng decodes to, and with it how the pixels are
                // compared below.
                const bool sixteen = c.raster->bitDepth == 16;
                const Decoded decoded = decodeWithLibpng(result.file, sixteen);
                EXPECT_EQ(decoded.width, c.raster->width);
                EXPECT_EQ(decoded.height, c.raster->height);
                if (sixteen) {
                    // Linear 16-bit output of a grey file without gamma: compare the grey samples.
                    const auto* samples = reinterpret_cast<const std::uint16_t*>(decoded.pixels.data());
                    // Each pixel is four native 16-bit values with the grey repeated in red, green
                    // and blue, so only the first is read. The raster holds its samples high byte
                    // first: 0x12 and 0x34 are joined to 0x1234 before comparing.
                    for (std::int64_t i = 0; i < c.raster->width * c.raster->height; ++i)
                        EXPECT_EQ(samples[i * 4], (c.raster->samples[static_cast<std::size_t>(2 * i)] << 8) |
                                                      c.raster->samples[static_cast<std::size_t>(2 * i + 1)]);
                } else {
                    // Both 8-bit rasters have alpha, so their samples are already in the layout
                    // libpng returns, and the palette image must give back the colours behind its
                    // indices.
                    EXPECT_EQ(decoded.pixels, c.raster->samples);
                }
            }
        }
    }
}

// Grey whose values a depth of 1, 2 or 4 bits holds (multiples of 255, 85 or 17)
// is stored at the smallest such depth, packed from each byte's high bits, and
// reads back as the same 8-bit samples: through the decoder the exact check
// uses, and through libpng itself. Any value off that depth's steps, alpha, 16
// bits or colour leaves the raster at its own depth.
TEST(PNGWriterGrey, LowBitDepthsHoldExactlyTheValuesTheyWidenBackTo)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> values; // cycled over a 13 × 3 raster
        std::optional<int> depth;
    };
    std::vector<std::uint8_t> sixteenSteps;
    // Counted in an int: an 8-bit counter would wrap from 255 to 16 and the loop would never end.
    // It yields the 16 values 0, 17 and so on up to 255.
    for (int v = 0; v <= 255; v += 17)
        sixteenSteps.push_back(static_cast<std::uint8_t>(v));
    // A depth is chosen by the values that occur, not by how many there are. 85 and 170 are only
    // two greys but not multiples of 255, so they need 2 bits; a single 17 among black and white
    // forces 4; 128 is a multiple of none of the steps, so there is no low depth for it.
    const Case cases[] = {
        {"black and white", {0, 255, 255, 0, 0}, 1},
        {"white alone", {255}, 1},
        {"four greys", {0, 85, 170, 255, 85}, 2},
        {"two of the four", {85, 170}, 2},
        {"sixteen greys", sixteenSteps, 4},
        {"one step of 17 among black and white", {0, 255, 17}, 4},
        {"one grey off every step", {0, 255, 128}, std::nullopt},
        {"dark greys", {0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanonicalRaster raster{13, 3, CanonicalRaster::ColourModel::grey, false, 8, {}};
        // Steps of 7 through the list reach each value, as none of the list lengths shares a
        // factor with 7 and 39 pixels are more than the longest list of 16.
        for (std::size_t i = 0; i < 13 * 3; ++i)
            raster.samples.push_back(c.values[i * 7 % c.values.size()]);
        const std::optional<pngWriter::Image> image = pngWriter::lowBitGreyImage(raster);
        ASSERT_EQ(image.has_value(), c.depth.has_value());
        if (!image)
            continue;
        EXPECT_EQ(image->bitDepth, *c.depth);
        EXPECT_EQ(image->colourType, 0);
        EXPECT_EQ(image->filterUnit, 1);
        // Thirteen pixels never fill their last byte: 13, 26 and 52 bits take 2, 4 and 7 bytes at
        // depths 1, 2 and 4. Each depth therefore leaves unused bits to look at.
        EXPECT_EQ(image->rowBytes, (13 * *c.depth + 7) / 8);
        EXPECT_FALSE(image->palette || image->transparency);
        // The leftmost pixel in the high bits; the bits past the last pixel of a row stay 0.
        const int step = 255 / ((1 << *c.depth) - 1);
        // A sample divided by the step (255, 85 or 17) is its packed value. For the case of 85 and
        // 170 the first pixel is 85, so the top two bits hold 1.
        EXPECT_EQ(image->rows[0] >> (8 - *c.depth), raster.samples[0] / step);
        // 3, 6 and 4 bits at depths 1, 2 and 4, selected below by a mask over the low end of the
        // row's last byte.
        const int unused = static_cast<int>(image->rowBytes * 8 - 13 * *c.depth);
        EXPECT_EQ(image->rows[static_cast<std::size_t>(image->rowBytes - 1)] & ((1 << unused) - 1), 0);
        for (const pngWriter::Filter filter : {pngWriter::Filter::none, pngWriter::Filter::paeth,
                                               pngWriter::Filter::adaptive}) {
            const auto written = pngWriter::write(*image, filter, pngWriter::Strategy::standard, 9,
                                                  pngWriter::ProfileChunk::sRGB(), std::nullopt, std::nullopt,
                                                  farFuture());
            ASSERT_EQ(written.kind, pngWriter::WriteResult::Kind::written);
            // Byte 24 is the depth in IHDR: 8 bytes of signature, 4 of length, 4 of type, then 4
            // each for width and height.
            EXPECT_EQ(written.file[24], *c.depth);
            // Reads the file back along the route other images take, through the decoder and then
            // fromImage, so the low depth must be gone again by the time a raster is made.
            const platform::PlatformImage decoded =
                platform::platformDecoder::decodeFrame0("public.png", written.file, {});
            const std::optional<CanonicalRaster> back = CanonicalRaster::fromImage(decoded);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->model, CanonicalRaster::ColourModel::grey);
            // Equal samples alone would not be enough: the raster has to come back as 8-bit grey,
            // the form it had before packing.
            EXPECT_EQ(back->bitDepth, 8);
            EXPECT_EQ(back->samples, raster.samples);
            const Decoded byLibpng = decodeWithLibpng(written.file, false);
            // libpng repeats the grey in red, green and blue, so the red of pixel i, at 4 × i, is
            // compared. ASSERT stops at the first wrong pixel instead of reporting each one.
            for (std::size_t i = 0; i < raster.samples.size(); ++i)
                ASSERT_EQ(byLibpng.pixels[4 * i], raster.samples[i]) << i;
        }
    }

    // Black and white without alpha does qualify. The rasters below use only extreme values too,
    // so each is refused for its alpha, depth or model and not for its greys.
    const CanonicalRaster bilevel{2, 1, CanonicalRaster::ColourModel::grey, false, 8, {0, 255}};
    EXPECT_TRUE(pngWriter::lowBitGreyImage(bilevel));
    // Two pixels, black and white, both fully opaque: alpha rules out the low depths by being
    // there, even when it says nothing.
    CanonicalRaster withAlpha{2, 1, CanonicalRaster::ColourModel::grey, true, 8, {0, 255, 255, 255}};
    EXPECT_FALSE(pngWriter::lowBitGreyImage(withAlpha));
    // The two values are 0x0000 and 0xFFFF, which one bit could tell apart, but a 16-bit raster is
    // refused whatever it holds.
    CanonicalRaster deep{2, 1, CanonicalRaster::ColourModel::grey, false, 16, {0, 0, 255, 255}};
    EXPECT_FALSE(pngWriter::lowBitGreyImage(deep));
    CanonicalRaster colour{1, 1, CanonicalRaster::ColourModel::rgb, false, 8, {0, 0, 0}};
    EXPECT_FALSE(pngWriter::lowBitGreyImage(colour));
}

} // namespace
} // namespace veltrane
