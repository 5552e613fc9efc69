// The crop editor's picture: the whole-number reduction that fits it into its
// bounds, block means that count only the pixels a narrower edge block holds,
// the upright size of an EXIF-rotated JPEG, and files that are no regular file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "VeltraneDirect/workspace/CropPicture.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;

TEST(CropPicture, ReducesByTheSmallestWholeFactorThatFits)
{
    struct Case {
        PixelSize source;
        PixelSize bounds;
        std::int64_t reduction;
        PixelSize size;
    };
    const Case cases[] = {
        {{6000, 4000}, {1344, 760}, 6, {1000, 667}},
        {{1000, 500}, {1344, 760}, 1, {1000, 500}},
        {{1345, 10}, {1344, 760}, 2, {673, 5}},
        {{7, 3}, {3, 3}, 3, {3, 1}},
        {{5, 5}, {0, 0}, 5, {1, 1}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(CropPicture::reduction(each.source, each.bounds), each.reduction)
            << each.source.width << "×" << each.source.height;
        EXPECT_EQ(CropPicture::reducedSize(each.source, each.reduction), each.size);
    }
}

TEST(CropPicture, EachPixelIsTheMeanOfItsBlockAndEdgeBlocksCountOnlyTheirPixels)
{
    TemporaryDirectory folder;
    // Seven columns, four white then three black: blocks of three are
    // white, one white and two black, and a last block of one black column.
    const auto file = veltrane::testing::makeImage(folder / "bars.png",
                                                   "-size 4x3 xc:white -size 3x3 xc:black +append PNG24:");
    const CropPicture picture = CropPicture::load(file, PixelSize{3, 3});
    ASSERT_EQ(picture.width, 3);
    ASSERT_EQ(picture.height, 1);
    EXPECT_EQ(picture.sourceSize, (PixelSize{7, 3}));
    ASSERT_EQ(picture.pixels.size(), 12u);
    const std::uint8_t expected[] = {255, 255, 255, 255, 85, 85, 85, 255, 0, 0, 0, 255};
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(picture.pixels[i], expected[i]) << i;
}

TEST(CropPicture, AnExifRotatedJpegComesUpright)
{
    TemporaryDirectory folder;
    const auto file = veltrane::testing::makeImage(folder / "turned.jpg", "-size 60x40 xc:gray");
    veltrane::testing::setOrientation(file, 6);
    const CropPicture picture = CropPicture::load(file, PixelSize{1000, 1000});
    EXPECT_EQ(picture.sourceSize, (PixelSize{40, 60}));
    EXPECT_EQ(picture.width, 40);
    EXPECT_EQ(picture.height, 60);
}

TEST(CropPicture, RefusesWhatIsNoRegularFileOrNoImage)
{
    TemporaryDirectory folder;
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    veltrane::testing::writeBytes(folder / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"pipe.jpg", "missing.jpg", "text.jpg", ""})
        EXPECT_THROW((void)CropPicture::load(folder / name, PixelSize{100, 100}), EngineError) << name;
}
