/*
 * Runs SlicoSuperpixels::segment against ximgproc's SLICO on the same 8-bit Lab pixels and
 * requires equal counts and labels. labOf renders each picture from a colour callback, and both
 * sides get the same region size and 10 iterations. Two smaller tests pin the result when no seed
 * fits and the arguments that are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "Platform/system/PlatformError.h"
#include "Platform/vision/SlicoSuperpixels.h"

using namespace veltrane::platform;

namespace {

// An 8-bit Lab picture made from RGB the way the analysis makes it.
cv::Mat labOf(int width, int height, const std::function<cv::Vec3b(int x, int y)>& rgbAt)
{
    cv::Mat rgb(height, width, CV_8UC3);
    // The callback runs once a pixel, row by row; callbacks that draw noise depend on this order
    // for a repeatable picture.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.at<cv::Vec3b>(y, x) = rgbAt(x, y);
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    return lab;
}

// A scene of discs on a gradient, with some noise, like a photograph at the
// analysis's working size.
cv::Vec3b scene(int x, int y, std::mt19937& random)
{
    std::uniform_int_distribution<int> noise(-6, 6);
    // Clamping comes before the cast because a value outside 0 to 255 would wrap: -1 would become
    // 255.
    const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    int r = 40 + x / 3, g = 90 + y / 4, b = 160 - x / 5;
    if ((x - 180) * (x - 180) + (y - 150) * (y - 150) < 90 * 90) {
        r = 200;
        g = 60;
        b = 50;
    }
    if ((x - 380) * (x - 380) + (y - 120) * (y - 120) < 50 * 50) {
        r = 30;
        g = 30;
        b = 35;
    }
    return {clamp(r + noise(random)), clamp(g + noise(random)), clamp(b + noise(random))};
}

} // namespace

TEST(SlicoSuperpixels, LabelsMatchOpenCVsSLICOLabelForLabel)
{
    // One seeded generator feeds several cases in list order, so moving or adding a noisy case
    // changes the pictures after it.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    const struct {
        std::string name;
        cv::Mat lab;
        int regionSize;
    } cases[] = {
        {"photograph-like at the working size", labOf(512, 320, [&](int x, int y) { return scene(x, y, random); }), 23},
        {"noise, odd sizes",
         labOf(97, 61, [&](int, int) { return cv::Vec3b(byte(random), byte(random), byte(random)); }), 10},
        {"flat", labOf(64, 48, [](int, int) { return cv::Vec3b(120, 120, 120); }), 10},
        {"stripes",
         labOf(150, 90, [](int x, int) { return x % 20 < 10 ? cv::Vec3b(250, 250, 0) : cv::Vec3b(0, 0, 250); }), 12},
        {"portrait, small regions", labOf(80, 200, [&](int x, int y) { return scene(x * 5, y * 2, random); }), 4},
        {"thin strip",
         labOf(60, 3,
               [&](int x, int y) {
                   return cv::Vec3b(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 80), 200);
               }),
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto slic = cv::ximgproc::createSuperpixelSLIC(c.lab, cv::ximgproc::SLICO, c.regionSize);
        slic->iterate(10);
        cv::Mat expected;
        slic->getLabels(expected);

        // The span takes the rows as one block of total() * 3 bytes, which holds because labOf
        // returns a freshly allocated, unpadded matrix.
        const SlicoSuperpixels ours =
            SlicoSuperpixels::segment(std::span<const std::uint8_t>(c.lab.ptr<std::uint8_t>(), c.lab.total() * 3),
                                      c.lab.cols, c.lab.rows, c.regionSize, 10);
        // These two stop the test on failure, since the loop below indexes our labels by OpenCV's
        // dimensions.
        ASSERT_EQ(ours.count, slic->getNumberOfSuperpixels());
        ASSERT_EQ(ours.labels.size(), expected.total());
        // Counting gives one failure with a total instead of up to 163840 for the 512 by 320
        // picture.
        std::size_t differing = 0;
        for (int y = 0; y < expected.rows; ++y)
            for (int x = 0; x < expected.cols; ++x)
                differing += ours.labels[static_cast<std::size_t>(y * expected.cols + x)] != expected.at<int>(y, x);
        EXPECT_EQ(differing, 0u);
    }
}

TEST(SlicoSuperpixels, PictureSmallerThanHalfARegionIsOneSuperpixel)
{
    // No seed fits; ximgproc would index an empty seed list here.
    const std::vector<std::uint8_t> pixels(12 * 3 * 3, 100);
    // Half a region is 5 pixels, more than the 3 rows; all 36 pixels then share label 0.
    const SlicoSuperpixels one = SlicoSuperpixels::segment(pixels, 12, 3, 10, 10);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.labels, std::vector<std::int32_t>(36, 0));
}

TEST(SlicoSuperpixels, RefusesEmptyPicturesAndShortBytes)
{
    // 48 bytes are exactly 4 by 4 by 3, so 4 by 5, needing 60, is refused while the last call
    // passes.
    const std::vector<std::uint8_t> pixels(4 * 4 * 3, 0);
    EXPECT_THROW((void)SlicoSuperpixels::segment(pixels, 0, 4, 2, 1), PlatformError);
    EXPECT_THROW((void)SlicoSuperpixels::segment(pixels, 4, 4, 0, 1), PlatformError);
    EXPECT_THROW((void)SlicoSuperpixels::segment(pixels, 4, 5, 2, 1), PlatformError);
    EXPECT_NO_THROW((void)SlicoSuperpixels::segment(pixels, 4, 4, 2, 1));
}
