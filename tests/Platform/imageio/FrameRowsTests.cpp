// Rows decoded one after another must be the whole decode's, byte for byte,
// wherever the caller starts, however few columns it keeps, and must fail
// where and as the whole decode fails.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/system/PlatformError.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using veltrane::testing::asSpan;
using veltrane::testing::readFile;
using veltrane::testing::runTool;
using veltrane::testing::TemporaryDirectory;

namespace {

struct Source {
    const char* file;
    const char* type;
    // ImageMagick's, for the file written from the shared picture; or, when it
    // begins with "tiffcp", that tool's, over the picture as a plain 8-bit TIFF.
    const char* options;
};

// Every chroma layout JPEG has (the upsampling differs at a cut edge), grey,
// and a progressive stream, which is read whole before its first row; PNG
// interlaced (Adam7 rows are held until the last pass) and palettes with and
// without transparency; TIFF in tiles, in planes and in YCbCr (converted by
// the library, also with chroma halved: made in code).
const std::vector<Source> sources = {
    {"444.jpg", "public.jpeg", "-sampling-factor 1x1 -quality 92"},
    {"422.jpg", "public.jpeg", "-sampling-factor 2x1 -quality 92"},
    {"420.jpg", "public.jpeg", "-sampling-factor 2x2 -quality 92"},
    {"440.jpg", "public.jpeg", "-sampling-factor 1x2 -quality 92"},
    {"grey.jpg", "public.jpeg", "-colorspace gray -quality 92"},
    {"progressive.jpg", "public.jpeg", "-sampling-factor 2x2 -interlace JPEG -quality 85"},
    {"cmyk.jpg", "public.jpeg", "-colorspace cmyk -quality 90"},
    {"rgb.png", "public.png", "-depth 8 PNG24:"},
    {"rgb16.png", "public.png", "-depth 16 PNG48:"},
    {"grey.png", "public.png", "-colorspace gray -depth 8 -define png:color-type=0 PNG:"},
    {"rgba.png", "public.png", "-alpha set -channel A -evaluate set 60% +channel PNG32:"},
    {"lzw.tif", "public.tiff", "-compress lzw -define tiff:rows-per-strip=16"},
    {"deep.tif", "public.tiff", "-depth 16 -compress zip -define tiff:rows-per-strip=32"},
    {"interlaced.png", "public.png", "-depth 8 -interlace PNG PNG24:"},
    {"interlaced16-alpha.png", "public.png",
     "-alpha set -channel A -evaluate set 60% +channel -depth 16 -interlace PNG PNG64:"},
    {"interlaced-palette.png", "public.png", "-colors 16 -interlace PNG PNG8:"},
    {"palette.png", "public.png", "-colors 16 PNG8:"},
    {"palette4.png", "public.png", "-colors 13 -define png:bit-depth=4 PNG8:"},
    {"palette-alpha.png", "public.png",
     "\\( -size 333x219 gradient: \\) -alpha off -compose copy_opacity -composite -colors 40 PNG8:"},
    {"palette.tif", "public.tiff", "-colors 12 -type palette -define tiff:rows-per-strip=16"},
    {"jpeg.tif", "public.tiff", "-depth 8 -compress jpeg -quality 90 -define tiff:rows-per-strip=16"},
    {"tiled.tif", "public.tiff", "tiffcp -t -w 64 -l 32 -c zip"},
    {"tiled-alpha16.tif", "public.tiff",
     "-alpha set -channel A -evaluate set 70% +channel -depth 16 -compress zip -define tiff:tile-geometry=48x48"},
    {"planar.tif", "public.tiff", "tiffcp -p separate -c zip -r 16"},
    {"planar-alpha.tif", "public.tiff",
     "-alpha set -channel A -evaluate set 40% +channel -depth 8 -interlace plane -define tiff:rows-per-strip=24"},
    {"tiled-planar.tif", "public.tiff", "tiffcp -t -w 48 -l 48 -p separate -c zip"},
    {"ycbcr.tif", "public.tiff", "-colorspace YCbCr -depth 8 -compress lzw -define tiff:rows-per-strip=16"},
    {"ycbcr420.tif", "public.tiff", nullptr},
    {"ycbcr420-tiled.tif", "public.tiff", nullptr},
};

// A YCbCr TIFF with chroma halved both ways (ImageMagick writes it whole),
// LZW in strips of 16 rows or in 32 × 32 tiles, of a smooth made-up picture.
void writeHalvedChromaTiff(const std::string& path, bool tiled)
{
    const std::uint32_t width = 333;
    const std::uint32_t height = 219;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tiff);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const std::uint32_t blockWidth = tiled ? 32 : width;
    const std::uint32_t blockHeight = tiled ? 32 : 16;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, blockWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, blockHeight);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, blockHeight);
    }
    // Each unit: four luma samples of a 2 × 2 square, row by row, then Cb and Cr.
    const auto luma = [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(40 + (x * 7 + y * 3) % 170 + ((x / 9 + y / 5) % 2) * 20);
    };
    std::vector<std::uint8_t> block;
    std::uint32_t index = 0;
    for (std::uint32_t y0 = 0; y0 < height; y0 += blockHeight) {
        for (std::uint32_t x0 = 0; x0 < width; x0 += blockWidth, ++index) {
            block.clear();
            const std::uint32_t rows = tiled ? blockHeight : std::min(blockHeight, height - y0);
            for (std::uint32_t y = y0; y < y0 + rows; y += 2) {
                for (std::uint32_t x = x0; x < x0 + blockWidth && (tiled || x < width); x += 2) {
                    block.insert(block.end(), {luma(x, y), luma(x + 1, y), luma(x, y + 1), luma(x + 1, y + 1),
                                               static_cast<std::uint8_t>(128 + (x % 64) - 32),
                                               static_cast<std::uint8_t>(100 + (y % 90))});
                }
            }
            const tmsize_t written =
                tiled ? TIFFWriteEncodedTile(tiff, index, block.data(), static_cast<tmsize_t>(block.size()))
                      : TIFFWriteEncodedStrip(tiff, index, block.data(), static_cast<tmsize_t>(block.size()));
            EXPECT_EQ(written, static_cast<tmsize_t>(block.size()));
        }
    }
    TIFFClose(tiff);
}

class FrameRowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        directory_ = new TemporaryDirectory;
        // An odd size, so that blocks and block groups end part-way on both axes.
        const std::string picture = (*directory_ / "picture.png").string();
        runTool("convert -seed 11 -size 333x219 plasma:fractal -blur 0x0.6 " + picture);
        const std::string plain = (*directory_ / "plain.tif").string();
        runTool("convert " + picture + " -depth 8 -compress none " + plain);
        for (const Source& source : sources) {
            const std::string out = (*directory_ / source.file).string();
            if (!source.options) {
                writeHalvedChromaTiff(out, std::string(source.file).find("tiled") != std::string::npos);
                continue;
            }
            const std::string options = source.options;
            if (options.starts_with("tiffcp")) {
                runTool(options + " " + plain + " " + out);
                continue;
            }
            // Options ending in a format prefix ("PNG24:") are followed by the file directly.
            const bool prefix = options.back() == ':';
            runTool("convert " + picture + " " + options + (prefix ? "" : " ") + out);
        }
    }
    static void TearDownTestSuite()
    {
        delete directory_;
        directory_ = nullptr;
    }

    static std::string bytesOf(const char* file) { return readFile(*directory_ / file); }

    static TemporaryDirectory* directory_;
};

TemporaryDirectory* FrameRowsTest::directory_ = nullptr;

struct Region {
    std::int64_t x, y, width, height;
};

// Region (x, y, width, height) of the frame read row by row after passing
// over the rows above it, then finished.
std::vector<std::uint8_t> readRegion(FrameRows& rows, const Region& region, std::int64_t pixelBytes)
{
    const std::int64_t first = rows.keepColumns(region.x, region.width);
    EXPECT_LE(first, region.x);
    EXPECT_GE(first + rows.rowWidth(), region.x + region.width);
    rows.skip(region.y);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rows.rowWidth() * pixelBytes));
    std::vector<std::uint8_t> out;
    for (std::int64_t y = 0; y < region.height; ++y) {
        rows.read(row.data(), static_cast<std::int64_t>(row.size()), 1);
        const std::uint8_t* from = row.data() + (region.x - first) * pixelBytes;
        out.insert(out.end(), from, from + region.width * pixelBytes);
    }
    rows.finish();
    EXPECT_EQ(rows.nextRow(), rows.description().layout.height);
    return out;
}

std::vector<std::uint8_t> regionOf(const PlatformImage& image, const Region& region)
{
    const std::int64_t pixelBytes = image.bitsPerPixel() / 8;
    std::vector<std::uint8_t> out;
    for (std::int64_t y = region.y; y < region.y + region.height; ++y)
        out.insert(out.end(), image.row(y) + region.x * pixelBytes,
                   image.row(y) + (region.x + region.width) * pixelBytes);
    return out;
}

TEST_F(FrameRowsTest, RowsAreTheWholeDecodesInEveryRegion)
{
    const std::int64_t w = 333;
    const std::int64_t h = 219;
    // Whole rows; cuts on and off block edges, one column, the last columns,
    // a sliver in the middle, and regions narrower than a block group.
    const std::vector<Region> regions = {
        {0, 0, w, h},        {0, 0, 100, h},   {1, 7, 50, 100},    {15, 16, 17, 33}, {16, 0, 16, h},
        {100, 50, 200, 100}, {w - 1, 0, 1, h}, {w - 37, 3, 37, 9}, {166, 100, 3, 1}, {31, 1, 2, h - 1},
        {48, 0, 240, h},     {0, h - 1, w, 1}, {200, 0, 133, h},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.file);
        const std::string bytes = bytesOf(source.file);
        ASSERT_FALSE(bytes.empty());
        const PlatformImage whole = platformDecoder::decodeFrame0(source.type, asSpan(bytes), {});
        ASSERT_EQ(whole.width(), w);
        const std::int64_t pixelBytes = whole.bitsPerPixel() / 8;
        for (const Region& region : regions) {
            SCOPED_TRACE(testing::Message()
                         << "region " << region.x << "," << region.y << " " << region.width << "x" << region.height);
            const auto rows = platformDecoder::openFrame0Rows(source.type, asSpan(bytes), {});
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->description().layout, whole.layout());
            EXPECT_EQ(readRegion(*rows, region, pixelBytes), regionOf(whole, region));
            // JPEG decodes only the block columns a narrow region needs.
            if (std::string(source.type) == "public.jpeg" && region.width < w / 2) {
                EXPECT_LT(rows->rowWidth(), w);
            }
        }
    }
}

// The same failure, with its status and text, from rows read up to the damage or
// from a caller that stopped wanting rows before it (found when finishing).
TEST_F(FrameRowsTest, DamagedStreamsFailAsTheWholeDecodeFails)
{
    for (const Source& source : sources) {
        const std::string intact = bytesOf(source.file);
        for (double keep : {0.3, 0.6, 0.9, 0.995}) {
            SCOPED_TRACE(testing::Message() << source.file << " kept " << keep);
            std::string bytes = intact;
            bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
            std::optional<CorruptImageError> expected;
            try {
                platformDecoder::decodeFrame0(source.type, asSpan(bytes), {});
            } catch (const CorruptImageError& error) {
                expected = error;
            }
            ASSERT_TRUE(expected) << "the whole decode must refuse a cut stream";
            for (const Region& region : {Region{0, 0, 333, 219}, Region{100, 0, 20, 10}}) {
                try {
                    const auto rows = platformDecoder::openFrame0Rows(source.type, asSpan(bytes), {});
                    readRegion(*rows, region, rows->description().layout.bitsPerPixel / 8);
                    ADD_FAILURE() << "rows of a cut stream were read to the end";
                } catch (const CorruptImageError& error) {
                    EXPECT_EQ(error.status(), expected->status());
                    EXPECT_STREQ(error.what(), expected->what());
                }
            }
        }
    }
}

// Damage inside the data, at a quarter and at four fifths of the file (a TIFF
// keeps its directory at the end, so a cut file fails before any row). Rows
// fail as the whole decode fails, or equal its pixels where it reads through:
// two damaged blocks in separate planes are met in another order by rows, and
// must still be reported as the whole decode reports the first it meets.
TEST_F(FrameRowsTest, OverwrittenDataFailsAsTheWholeDecodeFails)
{
    for (const Source& source : sources) {
        SCOPED_TRACE(source.file);
        std::string bytes = bytesOf(source.file);
        std::uint32_t noise = 12345;
        for (const double at : {0.25, 0.8}) {
            const auto start = static_cast<std::size_t>(static_cast<double>(bytes.size()) * at);
            for (std::size_t i = start; i < start + 48 && i < bytes.size(); ++i) {
                noise = noise * 1103515245u + 12345u;
                bytes[i] = static_cast<char>(noise >> 24);
            }
        }
        std::optional<PlatformImage> whole;
        std::optional<CorruptImageError> expected;
        try {
            whole = platformDecoder::decodeFrame0(source.type, asSpan(bytes), {});
        } catch (const CorruptImageError& error) {
            expected = error;
        }
        for (const Region& region : {Region{0, 0, 333, 219}, Region{100, 0, 20, 10}}) {
            try {
                const auto rows = platformDecoder::openFrame0Rows(source.type, asSpan(bytes), {});
                const auto pixels = readRegion(*rows, region, rows->description().layout.bitsPerPixel / 8);
                ASSERT_TRUE(whole) << "rows of a stream the whole decode refuses were read to the end";
                EXPECT_EQ(pixels, regionOf(*whole, region));
            } catch (const CorruptImageError& error) {
                ASSERT_TRUE(expected) << "rows failed where the whole decode did not: " << error.what();
                EXPECT_EQ(error.status(), expected->status());
                EXPECT_STREQ(error.what(), expected->what());
            }
        }
    }
}

TEST_F(FrameRowsTest, AnExceptionFromPollStopsTheRowsAndPassesThrough)
{
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stop") { }
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.file);
        const std::string bytes = bytesOf(source.file);
        // The first poll passes; a later one stops the rows mid-frame.
        int polls = 0;
        std::unique_ptr<FrameRows> rows;
        try {
            rows = platformDecoder::openFrame0Rows(source.type, asSpan(bytes), [&] {
                if (++polls > 1)
                    throw Stop();
            });
        } catch (const Stop&) {
            continue; // a progressive stream polls while it is read whole
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->description().layout.bytesPerRow));
        std::int64_t read = 0;
        EXPECT_THROW(
            {
                for (; read < 219; ++read)
                    rows->read(row.data(), static_cast<std::int64_t>(row.size()), 1);
            },
            Stop);
        EXPECT_LT(read, 219);
    }
}

TEST(FrameRows, OnlyFormatsAndCodingsDecodedInOrderHaveRows)
{
    EXPECT_THROW(platformDecoder::openFrame0Rows("com.compuserve.gif", asSpan("GIF89a"), {}), PlatformError);
    EXPECT_FALSE(platformDecoder::openFrame0Rows("org.webmproject.webp", asSpan("RIFF"), {}));
    EXPECT_FALSE(platformDecoder::openFrame0Rows("public.heic", asSpan("...."), {}));
    EXPECT_THROW(platformDecoder::openFrame0Rows("public.jpeg", asSpan("\xFF\xD8\xFF"), {}), CorruptImageError);
}

// A palette of four entries whose row 150 uses index 9. libpng reads it as
// black with a warning; the whole decode refuses it after the rest of the
// stream, and so must rows, also when the caller wants only rows above it.
TEST(FrameRows, APaletteIndexBeyondThePaletteFailsAsTheWholeDecodeFails)
{
    for (const bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "with tRNS" : "opaque");
        std::string bytes;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        ASSERT_TRUE(png);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(
            png, &bytes,
            [](png_structp writer, png_bytep data, png_size_t length) {
                static_cast<std::string*>(png_get_io_ptr(writer))->append(reinterpret_cast<const char*>(data), length);
            },
            nullptr);
        png_set_check_for_invalid_index(png, 0);
        const png_uint_32 width = 40;
        const png_uint_32 height = 200;
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        const png_color entries[4] = {{0, 0, 0}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
        png_set_PLTE(png, info, entries, 4);
        const png_byte alpha[2] = {0, 128};
        if (transparent)
            png_set_tRNS(png, info, alpha, 2, nullptr);
        png_write_info(png, info);
        std::vector<png_byte> row(width);
        for (png_uint_32 y = 0; y < height; ++y) {
            for (png_uint_32 x = 0; x < width; ++x)
                row[x] = static_cast<png_byte>((x + y) % 4);
            if (y == 150)
                row[7] = 9;
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);

        std::optional<CorruptImageError> expected;
        try {
            platformDecoder::decodeFrame0("public.png", asSpan(bytes), {});
        } catch (const CorruptImageError& error) {
            expected = error;
        }
        ASSERT_TRUE(expected) << "the whole decode must refuse the index";
        for (const Region& region : {Region{0, 0, 40, 200}, Region{0, 10, 5, 20}}) {
            const auto rows = platformDecoder::openFrame0Rows("public.png", asSpan(bytes), {});
            ASSERT_TRUE(rows);
            try {
                readRegion(*rows, region, rows->description().layout.bitsPerPixel / 8);
                ADD_FAILURE() << "rows with an index beyond the palette were read to the end";
            } catch (const CorruptImageError& error) {
                EXPECT_EQ(error.status(), expected->status());
                EXPECT_STREQ(error.what(), expected->what());
            }
        }
    }
}

} // namespace
