#include <gtest/gtest.h>

#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/pixels/PixelConverter.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;

namespace {

struct Sheet {
    platform::PlatformImage image;

    // Straight RGBA of the pixel at column x, row y from the top.
    std::array<int, 4> at(std::int64_t x, std::int64_t y) const
    {
        const std::uint8_t* pixel = image.row(y) + x * (image.bitsPerPixel() / 8);
        return {pixel[0], pixel[1], pixel[2], image.bitsPerPixel() == 32 ? pixel[3] : 255};
    }
};

Sheet decodeSheet(const std::vector<std::uint8_t>& png)
{
    return Sheet{platform::platformDecoder::decodeFrame0("public.png", png, {})};
}

// 40 × 20 of pure red; the mask keeps the left half.
struct RedScene {
    platform::PlatformImage image = veltrane::testing::rgbaImage(40, 20, std::vector<std::uint32_t>(800, 0xFF0000FF));
    SubjectAnalysis analysis;

    RedScene()
    {
        analysis.imageSize = {40, 20};
        std::vector<std::uint8_t> mask(800, 0);
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 20; ++c)
                mask[static_cast<std::size_t>(r * 40 + c)] = 255;
        analysis.maskStatistics = SubjectAnalysis::MaskStatistics(mask, 40, 20);
        analysis.mask = std::move(mask);
        analysis.isolation = SubjectAnalysis::Isolation::isolated(1);
        analysis.objects = {PixelRect{2, 2, 10, 10}};
    }
};

using Pixel = std::array<int, 4>;

} // namespace

TEST(ReviewSheet, PanelsCheckerboardMaskAndOutlines)
{
    const RedScene scene;
    const SubjectCrop crop(CropRectangle{0, 0, 40, 20}, false, SubjectCrop::Basis::mask);
    const Sheet sheet = decodeSheet(SubjectAnalyser::reviewSheet(scene.image, scene.analysis, crop, 104));
    ASSERT_EQ(sheet.image.width(), 104);
    ASSERT_EQ(sheet.image.height(), 20);
    EXPECT_EQ(sheet.at(45, 10), (Pixel{31, 31, 31, 255})); // the gap
    EXPECT_EQ(sheet.at(5, 10), (Pixel{255, 0, 0, 255}));   // subject, left panel
    EXPECT_EQ(sheet.at(30, 10), (Pixel{115, 0, 0, 255}));  // background darkened by black at 0.55
    // Right panel: the lower-left square is the light one; the subject shows through.
    EXPECT_EQ(sheet.at(88, 19), (Pixel{217, 217, 217, 255}));
    EXPECT_EQ(sheet.at(100, 19), (Pixel{153, 153, 153, 255}));
    EXPECT_EQ(sheet.at(100, 0), (Pixel{217, 217, 217, 255})); // u 36, v 12: odd + odd
    EXPECT_EQ(sheet.at(66, 0), (Pixel{255, 0, 0, 255}));
    // The mask's bounds in cyan.
    EXPECT_EQ(sheet.at(20, 10), (Pixel{33, 212, 237, 255}));
    // The objectness outline, two pixels wide, astride the rectangle's left edge.
    EXPECT_EQ(sheet.at(1, 7), (Pixel{255, 158, 26, 255}));
    EXPECT_EQ(sheet.at(2, 7), (Pixel{255, 158, 26, 255}));
    // The crop, dashed from its lower-left corner: 8 drawn, 6 left out.
    // the walk reaches the right side 2 into a gap, so its first 2 pixels stay undrawn.
    EXPECT_EQ(sheet.at(30, 19), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(sheet.at(38, 19), (Pixel{115, 0, 0, 255}));
    EXPECT_EQ(sheet.at(39, 14), (Pixel{255, 255, 255, 255}));
}

TEST(ReviewSheet, ScaleAndSizeFollowTheLargestWidth)
{
    const auto image = veltrane::testing::rgbaImage(1000, 500, std::vector<std::uint32_t>(500000, 0x336699FF));
    SubjectAnalysis analysis;
    analysis.imageSize = {1000, 500};
    const Sheet small = decodeSheet(SubjectAnalyser::reviewSheet(image, analysis, std::nullopt, 1024));
    EXPECT_EQ(small.image.width(), 1034);
    EXPECT_EQ(small.image.height(), 252);
    const Sheet whole = decodeSheet(SubjectAnalyser::reviewSheet(image, analysis, std::nullopt, 5000));
    EXPECT_EQ(whole.image.width(), 2024);
    EXPECT_EQ(whole.image.height(), 500);
    // Without a mask the right panel is the bare checkerboard.
    EXPECT_EQ(whole.at(1024, 499), (Pixel{217, 217, 217, 255}));
    EXPECT_EQ(whole.at(10, 10), (Pixel{0x33, 0x66, 0x99, 255}));
}
