// The subject analyser over the real OpenCV backend, on pictures drawn in code
// where the truth is known exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Platform/vision/OpenCVVisionBackend.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using Isolation = SubjectAnalysis::Isolation;

namespace {

constexpr std::int64_t width = 480, height = 360;

// A light vertical gradient backdrop with the pixels where subject(x, y) holds
// painted in the colour of that subject (0 backdrop, 1 and up shapes).
struct Drawing {
    std::function<int(std::int64_t, std::int64_t)> subject;
    std::vector<std::uint32_t> colours{0, 0xC03020FF, 0x2060A0FF};

    platform::PlatformImage image() const
    {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                const int which = subject(x, y);
                const auto grey = static_cast<std::uint32_t>(240 - 24 * y / height);
                pixels[static_cast<std::size_t>(y * width + x)] =
                    which ? colours[static_cast<std::size_t>(which)] : (grey << 24 | grey << 16 | grey << 8 | 0xFF);
            }
        return veltrane::testing::rgbaImage(width, height, pixels);
    }

    double intersectionOverUnion(const std::vector<std::uint8_t>& mask) const
    {
        std::int64_t both = 0, either = 0;
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                const bool truth = subject(x, y) != 0, found = mask[static_cast<std::size_t>(y * width + x)] >= 128;
                both += truth && found;
                either += truth || found;
            }
        return static_cast<double>(both) / static_cast<double>(either);
    }
};

bool inDisc(std::int64_t x, std::int64_t y, double cx, double cy, double r)
{
    return std::hypot(static_cast<double>(x) - cx, static_cast<double>(y) - cy) <= r;
}

} // namespace

class OpenCVSubjectAnalysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (analyser.backend()->identity().name != "OpenCV")
            GTEST_SKIP() << "the OpenCV backend did not pass its self-test here";
    }
    SubjectAnalyser analyser;
};

TEST_F(OpenCVSubjectAnalysis, ShapesOnPlainBackdropsAreIsolated)
{
    const struct {
        const char* name;
        Drawing drawing;
    } cases[] = {
        {"disc", {[](std::int64_t x, std::int64_t y) { return inDisc(x, y, 240, 170, 100) ? 1 : 0; }}},
        {"touching the bottom edge",
         {[](std::int64_t x, std::int64_t y) { return x >= 180 && x < 300 && y >= 140 ? 2 : 0; }}},
    };
    for (const auto& c : cases) {
        const SubjectAnalysis analysis = analyser.analyse(c.drawing.image());
        ASSERT_EQ(analysis.isolation, Isolation::isolated(1)) << c.name;
        ASSERT_TRUE(analysis.mask);
        EXPECT_GE(c.drawing.intersectionOverUnion(*analysis.mask), 0.95) << c.name;
        ASSERT_EQ(analysis.objects.size(), 1u);
        EXPECT_EQ(analysis.subjectRegion(), analysis.maskStatistics->subjectBounds);
    }
}

TEST_F(OpenCVSubjectAnalysis, TwoShapesAreTwoInstances)
{
    const Drawing drawing{[](std::int64_t x, std::int64_t y) {
        if (inDisc(x, y, 120, 180, 70))
            return 1;
        return x >= 300 && x < 420 && y >= 100 && y < 260 ? 2 : 0;
    }};
    const SubjectAnalysis analysis = analyser.analyse(drawing.image());
    EXPECT_EQ(analysis.isolation, Isolation::isolated(2));
    ASSERT_TRUE(analysis.mask);
    EXPECT_GE(drawing.intersectionOverUnion(*analysis.mask), 0.95);
    // Objectness boxes come largest first: the rectangle (19,200 px) before the disc (15,400 px).
    ASSERT_EQ(analysis.objects.size(), 2u);
    EXPECT_GT(analysis.objects[0].x, analysis.objects[1].x);
}

TEST_F(OpenCVSubjectAnalysis, UniformPictureHasNoSubject)
{
    const auto image =
        veltrane::testing::rgbaImage(width, height, std::vector<std::uint32_t>(width * height, 0x808080FF));
    const SubjectAnalysis analysis = analyser.analyse(image);
    EXPECT_EQ(analysis.isolation, Isolation::noSubject());
    EXPECT_FALSE(analysis.mask);
    EXPECT_TRUE(analysis.objects.empty());
}

TEST_F(OpenCVSubjectAnalysis, OneImageGivesOneMask)
{
    const Drawing drawing{[](std::int64_t x, std::int64_t y) { return inDisc(x, y, 200, 150, 90) ? 1 : 0; }};
    const auto first = analyser.analyse(drawing.image());
    const auto second = analyser.analyse(drawing.image());
    ASSERT_TRUE(first.mask && second.mask);
    EXPECT_EQ(*first.mask, *second.mask);
}

TEST_F(OpenCVSubjectAnalysis, TheAnalysedPixelsAreNotHeldOnceTheAnalysisReturns)
{
    const Drawing drawing{[](std::int64_t x, std::int64_t y) { return inDisc(x, y, 200, 150, 90) ? 1 : 0; }};
    std::weak_ptr<const platform::PixelBuffer> pixels;
    {
        const platform::PlatformImage image = drawing.image();
        pixels = image.buffer();
        ASSERT_TRUE(analyser.analyse(image).mask);
    }
    // The backend remembers its last analysis, but a full-size picture would be
    // kept resident with it until the next one.
    EXPECT_TRUE(pixels.expired());
}
