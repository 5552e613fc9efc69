// HEIC grids: a tile the grid names many times is decoded once and copied into
// every cell it fills, and the decode hears its poll between tiles.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/pixels/PlatformImage.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/HeifGrid.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using veltrane::testing::asSpan;
using veltrane::testing::heicGridOfOneTile;
using veltrane::testing::readFile;
using veltrane::testing::runTool;
using veltrane::testing::TemporaryDirectory;

namespace {

class HeifGridTest : public ::testing::Test {
protected:
    // A 64 × 64 tile, as heif-enc codes it (a size x265 cannot code whole would
    // come as a grid of its own, cropped).
    std::string tile()
    {
        const auto png = directory / "tile.png";
        const auto heic = directory / "tile.heic";
        runTool("convert -seed 9 -size 64x64 plasma:fractal PNG24:" + png.string() + " && heif-enc -q 70 " +
                png.string() + " -o " + heic.string());
        return readFile(heic);
    }

    TemporaryDirectory directory;
};

struct Stop { };

TEST_F(HeifGridTest, EveryCellHoldsTheTilesPixels)
{
    const std::string tileBytes = tile();
    const PlatformImage single = platformDecoder::decodeFrame0("public.heic", asSpan(tileBytes), {});
    // Rows of cells, columns of cells: a wide grid and a tall one.
    for (const auto& [columns, rows] : {std::pair{7, 3}, std::pair{2, 9}}) {
        SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
        const std::string grid = heicGridOfOneTile(tileBytes, columns, rows);
        ASSERT_FALSE(grid.empty());
        const PlatformImage image = platformDecoder::decodeFrame0("public.heic", asSpan(grid), {});
        ASSERT_EQ(image.width(), single.width() * columns);
        ASSERT_EQ(image.height(), single.height() * rows);
        ASSERT_EQ(image.bitsPerPixel(), single.bitsPerPixel());
        const std::int64_t cellBytes = single.width() * single.bitsPerPixel() / 8;
        int differing = 0;
        for (std::int64_t y = 0; y < image.height(); ++y)
            for (int column = 0; column < columns; ++column)
                differing += std::memcmp(image.row(y) + column * cellBytes, single.row(y % single.height()),
                                         static_cast<std::size_t>(cellBytes)) != 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(HeifGridTest, TheDecodeStopsWhenItsPollThrowsBetweenTiles)
{
    const std::string grid = heicGridOfOneTile(tile(), 10, 10);
    ASSERT_FALSE(grid.empty());
    // A whole decode asks the poll before it starts and once for each of the 100 tiles.
    int calls = 0;
    (void)platformDecoder::decodeFrame0("public.heic", asSpan(grid), [&] { ++calls; });
    ASSERT_GT(calls, 100);
    // Stopped in the middle of the tiles: what the poll threw comes out, and no tile is decoded after.
    for (const int stopAt : {2, 3, 50}) {
        SCOPED_TRACE(stopAt);
        int asked = 0;
        EXPECT_THROW((void)platformDecoder::decodeFrame0("public.heic", asSpan(grid),
                                                         [&] {
                                                             if (++asked == stopAt)
                                                                 throw Stop{};
                                                         }),
                     Stop);
        EXPECT_EQ(asked, stopAt);
    }
}

} // namespace
