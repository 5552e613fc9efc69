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

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/system/PlatformError.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using veltrane::testing::readFile;
using veltrane::testing::runTool;
using veltrane::testing::TemporaryDirectory;

namespace {

std::span<const std::uint8_t> asBytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Source {
    const char* file;
    const char* type;
    const char* options; // ImageMagick's, for the file written from the shared picture
};

// Every chroma layout JPEG has (the upsampling differs at a cut edge), grey,
// and a progressive stream, which is read whole before its first row.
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
};

class FrameRowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        directory_ = new TemporaryDirectory;
        // An odd size, so that blocks and block groups end part-way on both axes.
        const std::string picture = (*directory_ / "picture.png").string();
        runTool("convert -seed 11 -size 333x219 plasma:fractal -blur 0x0.6 " + picture);
        for (const Source& source : sources) {
            // Options ending in a format prefix ("PNG24:") are followed by the file directly.
            const std::string options = source.options;
            const bool prefix = options.back() == ':';
            runTool("convert " + picture + " " + options + (prefix ? "" : " ") + (*directory_ / source.file).string());
        }
        runTool("convert " + picture + " -interlace PNG " + (*directory_ / "interlaced.png").string());
        runTool("convert " + picture + " -colors 16 PNG8:" + (*directory_ / "palette.png").string());
        runTool("convert " + picture + " -define tiff:tile-geometry=64x64 " + (*directory_ / "tiled.tif").string());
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
        const PlatformImage whole = platformDecoder::decodeFrame0(source.type, asBytes(bytes), {});
        ASSERT_EQ(whole.width(), w);
        const std::int64_t pixelBytes = whole.bitsPerPixel() / 8;
        for (const Region& region : regions) {
            SCOPED_TRACE(testing::Message()
                         << "region " << region.x << "," << region.y << " " << region.width << "x" << region.height);
            const auto rows = platformDecoder::openFrame0Rows(source.type, asBytes(bytes), {});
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
                platformDecoder::decodeFrame0(source.type, asBytes(bytes), {});
            } catch (const CorruptImageError& error) {
                expected = error;
            }
            ASSERT_TRUE(expected) << "the whole decode must refuse a cut stream";
            for (const Region& region : {Region{0, 0, 333, 219}, Region{100, 0, 20, 10}}) {
                try {
                    const auto rows = platformDecoder::openFrame0Rows(source.type, asBytes(bytes), {});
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
            rows = platformDecoder::openFrame0Rows(source.type, asBytes(bytes), [&] {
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
    EXPECT_THROW(platformDecoder::openFrame0Rows("com.compuserve.gif", asBytes("GIF89a"), {}), PlatformError);
    EXPECT_FALSE(platformDecoder::openFrame0Rows("org.webmproject.webp", asBytes("RIFF"), {}));
    EXPECT_FALSE(platformDecoder::openFrame0Rows("public.heic", asBytes("...."), {}));
    EXPECT_THROW(platformDecoder::openFrame0Rows("public.jpeg", asBytes("\xFF\xD8\xFF"), {}), CorruptImageError);
}

TEST_F(FrameRowsTest, InterlacedAndPalettePngAndTiledTiffAreDecodedWhole)
{
    for (const auto& [file, type] : {std::pair{"interlaced.png", "public.png"}, std::pair{"palette.png", "public.png"},
                                     std::pair{"tiled.tif", "public.tiff"}}) {
        SCOPED_TRACE(file);
        const std::string bytes = bytesOf(file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_FALSE(platformDecoder::openFrame0Rows(type, asBytes(bytes), {}));
    }
}

} // namespace
