// The subject analyser over the real OpenCV backend, on pictures drawn in code
// where the truth is known exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "Platform/vision/OpenCVVisionBackend.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "VeltraneEngine/subject/SubjectIsolation.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using Isolation = SubjectAnalysis::Isolation;

namespace {

// One size for every picture below; masks are indexed as y * width + x, so they must have these
// dimensions too.
constexpr std::int64_t width = 480, height = 360;

// A light vertical gradient backdrop with the pixels where subject(x, y) holds
// painted in the colour of that subject (0 backdrop, 1 and up shapes).
struct Drawing {
    // Must return 0 or a valid index into colours. Entry 0 only fills the slot, since backdrop
    // pixels take the gradient instead.
    std::function<int(std::int64_t, std::int64_t)> subject;
    std::vector<std::uint32_t> colours{0, 0xC03020FF, 0x2060A0FF};

    platform::PlatformImage image() const
    {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                const int which = subject(x, y);
                // Falls from 240 in the top row to 217 in the bottom one, where 24 × 359 / 360
                // truncates to 23.
                const auto grey = static_cast<std::uint32_t>(240 - 24 * y / height);
                pixels[static_cast<std::size_t>(y * width + x)] =
                    which ? colours[static_cast<std::size_t>(which)] : (grey << 24 | grey << 16 | grey << 8 | 0xFF);
            }
        return veltrane::testing::rgbaImage(width, height, pixels);
    }

    // Scores a mask against the drawn truth: pixels in both, divided by pixels in either. A shape
    // of 100 pixels found with 4 missing and 1 extra scores 96 / 101 = 0.9505. At least one pixel
    // must be in the shape or the mask, as otherwise this is 0 / 0.
    double intersectionOverUnion(const std::vector<std::uint8_t>& mask) const
    {
        std::int64_t both = 0, either = 0;
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                // A soft mask value counts as subject from 128 upwards.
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
        // The expectations below hold for this backend alone, so with another one in use the tests
        // are skipped rather than failed.
        if (analyser.backend()->identity().name != "OpenCV")
            GTEST_SKIP() << "the OpenCV backend did not pass its self-test here";
    }
    // GoogleTest builds a new fixture for each test, so no analysis is carried over from one test
    // to the next.
    SubjectAnalyser analyser;
};

TEST_F(OpenCVSubjectAnalysis, ShapesOnPlainBackdropsAreIsolated)
{
    // The second shape runs through the last row, so a method that takes everything at the frame's
    // border for backdrop would lose it.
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
        // The region offered for the subject has to be the bounding box of the mask itself.
        EXPECT_EQ(analysis.subjectRegion(), analysis.maskStatistics->subjectBounds);
    }
}

TEST_F(OpenCVSubjectAnalysis, TwoShapesAreTwoInstances)
{
    // The shapes lie about 110 pixels apart, from column 190 to column 300, so a correct mask
    // cannot join them.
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
    // Compares left edges to tell the boxes apart: the rectangle starts at column 300, the disc at
    // about 50.
    EXPECT_GT(analysis.objects[0].x, analysis.objects[1].x);
}

TEST_F(OpenCVSubjectAnalysis, UniformPictureHasNoSubject)
{
    const auto image =
        veltrane::testing::rgbaImage(width, height, std::vector<std::uint32_t>(width * height, 0x808080FF));
    const SubjectAnalysis analysis = analyser.analyse(image);
    // With no subject the mask is absent, not present and filled with zeros, so callers must test
    // it before reading it.
    EXPECT_EQ(analysis.isolation, Isolation::noSubject());
    EXPECT_FALSE(analysis.mask);
    EXPECT_TRUE(analysis.objects.empty());
}

TEST_F(OpenCVSubjectAnalysis, OneImageGivesOneMask)
{
    const Drawing drawing{[](std::int64_t x, std::int64_t y) { return inDisc(x, y, 200, 150, 90) ? 1 : 0; }};
    // Each call draws its own picture, so the two inputs share their pixel values but not their
    // buffer. The masks must then agree byte for byte.
    const auto first = analyser.analyse(drawing.image());
    const auto second = analyser.analyse(drawing.image());
    ASSERT_TRUE(first.mask && second.mask);
    EXPECT_EQ(*first.mask, *second.mask);
}

TEST_F(OpenCVSubjectAnalysis, TheAnalysedPixelsAreNotHeldOnceTheAnalysisReturns)
{
    const Drawing drawing{[](std::int64_t x, std::int64_t y) { return inDisc(x, y, 200, 150, 90) ? 1 : 0; }};
    // A weak pointer watches the buffer without keeping it alive, so it expires once the last
    // owner lets go.
    std::weak_ptr<const platform::PixelBuffer> pixels;
    {
        const platform::PlatformImage image = drawing.image();
        pixels = image.buffer();
        // The analysis is a temporary that dies with this statement, and the image follows at the
        // closing brace. After that, only something kept inside the analyser could still own the
        // pixels.
        ASSERT_TRUE(analyser.analyse(image).mask);
    }
    // The backend remembers its last analysis, but a full-size picture would be
    // kept resident with it until the next one.
    EXPECT_TRUE(pixels.expired());
}

namespace {

// A cut-out drawn as a product photograph: colour(x, y) paints the subject
// with fine noise and interior detail, coverage(x, y) is its alpha (0…1,
// anti-aliased at the outline); the pixels around it are fully transparent
// with the colour hidden there.
struct CutOut {
    std::function<std::uint32_t(std::int64_t, std::int64_t)> colour;
    std::function<double(std::int64_t, std::int64_t)> coverage;
    // Stored in straight images only; premultiplying by an alpha of 0 turns it into black.
    std::uint32_t hidden = 0x000000;

    // The clamp lets coverage be a signed distance plus 0.5 that runs far outside 0 to 1. A pixel
    // exactly on the outline has coverage 0.5, and 127.5 rounds to 128.
    std::uint8_t alphaAt(std::int64_t x, std::int64_t y) const
    {
        return static_cast<std::uint8_t>(std::lround(std::clamp(coverage(x, y), 0.0, 1.0) * 255));
    }

    platform::PlatformImage image(platform::AlphaInfo representation) const
    {
        veltrane::testing::ImageDescription description;
        description.width = width;
        description.height = height;
        description.alpha = representation;
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                const std::uint8_t alpha = alphaAt(x, y);
                const std::uint32_t rgb = alpha == 0 ? hidden : colour(x, y);
                // Red, green and blue in that order, followed by alpha. Adding 127 before the
                // division rounds the premultiplied sample: 200 at alpha 128 is 25727 / 255, which
                // gives 100.
                for (const int shift : {16, 8, 0}) {
                    const auto sample = static_cast<std::uint8_t>(rgb >> shift);
                    description.bytes.push_back(representation == platform::AlphaInfo::premultipliedLast
                                                    ? static_cast<std::uint8_t>((sample * alpha + 127) / 255)
                                                    : sample);
                }
                description.bytes.push_back(alpha);
            }
        return veltrane::testing::makeImage(description);
    }
};

// A fixed pseudo-random wobble of ±amount per pixel: the grain of a photograph.
std::uint32_t grainy(std::uint32_t rgb, std::int64_t x, std::int64_t y, int amount)
{
    std::uint32_t hash = static_cast<std::uint32_t>(x * 73856093 ^ y * 19349663);
    hash ^= hash >> 13;
    hash *= 0x5bd1e995;
    hash ^= hash >> 15;
    // With an amount of 14 the remainder runs from 0 to 28, which becomes -14 to 14.
    const int wobble = static_cast<int>(hash % static_cast<std::uint32_t>(2 * amount + 1)) - amount;
    std::uint32_t out = 0;
    for (const int shift : {16, 8, 0}) {
        // Clamped before packing, as a negative or too large channel would spill into its
        // neighbours' bits.
        const int channel = std::clamp(static_cast<int>((rgb >> shift) & 0xFF) + wobble, 0, 255);
        out |= static_cast<std::uint32_t>(channel) << shift;
    }
    return out;
}

double distanceTo(std::int64_t x, std::int64_t y, double cx, double cy)
{
    return std::hypot(static_cast<double>(x) - cx, static_cast<double>(y) - cy);
}

// A slice of pizza: a sector of a disc pointing down, crust along its arc,
// pepperoni, black olives and basil on the cheese.
CutOut pizzaSlice()
{
    // The tip is at (240, 20) and the arc reaches down to row 340, so the slice stays inside the
    // 360 rows.
    constexpr double cx = 240, cy = 20, radius = 320;
    const auto inside = [=](std::int64_t x, std::int64_t y) {
        // Signed distance (pixels, positive inside) to the arc and the two sides at ±28° from straight down.
        const double dx = static_cast<double>(x) - cx, dy = static_cast<double>(y) - cy;
        const double arc = radius - std::hypot(dx, dy);
        const double side = std::cos(28 * M_PI / 180), across = std::sin(28 * M_PI / 180);
        const double left = dy * across + dx * side, right = dy * across - dx * side;
        // The smallest of the three is positive only where the pixel is inside the arc and both
        // sides. At (240, 120) the arc is 220 away and each side 100 × sin 28° = 46.9, so the
        // result is 46.9.
        return std::min({arc, left, right});
    };
    // The first function tests the crust before the toppings and ends with cheese for whatever is
    // left. The second adds 0.5 to the distance, which makes a ramp one pixel wide: 0 at half a
    // pixel outside, 1 at half a pixel inside.
    return CutOut{
        [=](std::int64_t x, std::int64_t y) -> std::uint32_t {
            if (radius - distanceTo(x, y, cx, cy) < 26)
                return grainy(0xB07434, x, y, 14); // crust
            // Only the first pair names its type, and the other centres are converted to it.
            for (const auto& [px, py] : {std::pair{230.0, 120.0}, {205.0, 200.0}, {262.0, 230.0}, {238.0, 290.0}})
                if (distanceTo(x, y, px, py) < 17)
                    return grainy(0x94201A, x, y, 10); // pepperoni
            for (const auto& [ox, oy] : {std::pair{255.0, 160.0}, {222.0, 250.0}, {245.0, 95.0}})
                if (const double d = distanceTo(x, y, ox, oy); d < 8)
                    return d < 3 ? 0xE6C25A : 0x161616; // an olive ring around cheese
            if (distanceTo(x, y, 215, 150) < 10 || distanceTo(x, y, 268, 275) < 9)
                return grainy(0x2F7A2A, x, y, 12); // basil
            return grainy(0xEBBE55, x, y, 18);     // cheese
        },
        [=](std::int64_t x, std::int64_t y) { return 0.5 + inside(x, y); }, 0x000000};
}

// A bee from above: a striped body and a dark head, with wings that are half
// transparent; hidden under the transparent pixels is white.
CutOut bee()
{
    const auto inEllipse = [](std::int64_t x, std::int64_t y, double cx, double cy, double rx, double ry) {
        const double u = (static_cast<double>(x) - cx) / rx, v = (static_cast<double>(y) - cy) / ry;
        // Roughly the distance inside the outline, in pixels.
        return (1 - std::sqrt(u * u + v * v)) * std::min(rx, ry);
    };
    return CutOut{
        [=](std::int64_t x, std::int64_t y) -> std::uint32_t {
            // Tested before the body, so the head wins in rows 115 to 129, where the two ellipses
            // overlap.
            if (inEllipse(x, y, 240, 95, 38, 34) > 0)
                return grainy(0x1C1A16, x, y, 8); // head
            // Bands of 22 rows counted from the top of the body: rows 115 to 136 are yellow, 137
            // to 158 dark, and so on.
            if (inEllipse(x, y, 240, 215, 62, 100) > 0)
                return ((y - 115) / 22) % 2 == 0 ? grainy(0xE0A81C, x, y, 16) : grainy(0x221E18, x, y, 8);
            // Also reached by the faint rim just outside the head and body, where coverage is
            // above 0 but the distance is not.
            return grainy(0xC8D8E8, x, y, 6); // wings
        },
        [=](std::int64_t x, std::int64_t y) {
            // The larger of two distances joins the two ellipses into one shape.
            const double solid = std::max(inEllipse(x, y, 240, 95, 38, 34), inEllipse(x, y, 240, 215, 62, 100));
            const double wings = std::max(inEllipse(x, y, 150, 165, 70, 34), inEllipse(x, y, 330, 165, 70, 34));
            // The wings are clamped before the factor 0.45; otherwise their interior distances of
            // many pixels would still come out opaque. Their full alpha is 115. Taking the maximum
            // keeps the body solid where a wing runs beneath it.
            return std::max(std::clamp(0.5 + solid, 0.0, 1.0), std::clamp(0.5 + wings, 0.0, 1.0) * 0.45);
        },
        0xFFFFFF};
}

} // namespace

TEST_F(OpenCVSubjectAnalysis, ACutOutComesBackAsItsOwnAlpha)
{
    const struct {
        const char* name;
        CutOut cutOut;
        std::int64_t instances;
    } cases[] = {{"pizza slice", pizzaSlice(), 1}, {"bee with half-transparent wings", bee(), 1}};
    // The two representations differ in the colour stored under transparency and partial alpha,
    // yet the mask has to follow the same alpha in both.
    for (const auto& c : cases)
        for (const auto representation : {platform::AlphaInfo::last, platform::AlphaInfo::premultipliedLast}) {
            const std::string name =
                std::string(c.name) + (representation == platform::AlphaInfo::last ? ", straight" : ", premultiplied");
            SubjectAnalysis analysis = analyser.analyse(c.cutOut.image(representation));
            ASSERT_EQ(analysis.isolation, Isolation::isolated(c.instances)) << name;
            ASSERT_TRUE(analysis.mask) << name;
            // Equal to the alpha but within a few pixels of its outline, where
            // the working copy's scale may round; never beyond the alpha.
            std::int64_t differing = 0, beyond = 0;
            for (std::int64_t y = 0; y < height; ++y)
                for (std::int64_t x = 0; x < width; ++x) {
                    const int alpha = c.cutOut.alphaAt(x, y);
                    const int mask = (*analysis.mask)[static_cast<std::size_t>(y * width + x)];
                    // Checked at every pixel, outline included, with one level of slack for
                    // rounding. More than that would show pixels the source had hidden.
                    beyond += mask > alpha + 1;
                    bool nearOutline = false;
                    // Looks for a different alpha in the 7x7 block around the pixel, clamped at
                    // the frame, and stops at the first one.
                    for (std::int64_t dy = -3; dy <= 3 && !nearOutline; ++dy)
                        for (std::int64_t dx = -3; dx <= 3 && !nearOutline; ++dx) {
                            const std::int64_t nx = std::clamp<std::int64_t>(x + dx, 0, width - 1),
                                               ny = std::clamp<std::int64_t>(y + dy, 0, height - 1);
                            nearOutline = c.cutOut.alphaAt(nx, ny) != alpha;
                        }
                    // Counts only pixels in areas of even alpha. Inside a wing at 115 a mask of
                    // 114 to 116 passes, while a wing made solid at 255 is counted.
                    differing += !nearOutline && std::abs(mask - alpha) > 1;
                }
            EXPECT_EQ(differing, 0) << name;
            EXPECT_EQ(beyond, 0) << name;
            // Asserted first because the next line dereferences the optional.
            ASSERT_TRUE(analysis.alphaSubjectLeftOut) << name;
            EXPECT_LT(*analysis.alphaSubjectLeftOut, 0.01) << name;
            // The assessment builds on the analysis, so a faithful cut-out must be offered under
            // the standard policy without asking for a comparison.
            const IsolationAssessment assessment = subjectIsolation::assess(analysis, IsolationPolicy::standard);
            EXPECT_TRUE(assessment.outcome.isOffered()) << name;
            EXPECT_FALSE(assessment.needsComparison()) << name;
        }
}

TEST_F(OpenCVSubjectAnalysis, APictureWithTransparentCornersIsAnalysedAsAPhotograph)
{
    // The disc on its backdrop, with the frame's corners rounded off to transparency.
    const Drawing drawing{[](std::int64_t x, std::int64_t y) { return inDisc(x, y, 240, 180, 95) ? 1 : 0; }};
    const platform::PlatformImage opaque = drawing.image();
    veltrane::testing::ImageDescription description;
    description.width = width;
    description.height = height;
    description.bytes = veltrane::testing::packedRows(opaque);
    // Finds the nearest point of a rectangle inset by 36 pixels and measures the distance to it.
    // Pixel (0, 0) is 50.9 away from (36, 36) and counts as cut off, while (0, 180) is exactly 36
    // away and stays.
    const auto rounded = [](std::int64_t x, std::int64_t y) {
        constexpr double corner = 36;
        const double nx = std::clamp(static_cast<double>(x), corner, width - 1 - corner),
                     ny = std::clamp(static_cast<double>(y), corner, height - 1 - corner);
        return distanceTo(x, y, nx, ny) > corner;
    };
    // Only the alpha byte is cleared, so the backdrop's colour remains underneath. The index
    // relies on rows packed without padding.
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            if (rounded(x, y))
                description.bytes[static_cast<std::size_t>((y * width + x) * 4 + 3)] = 0;
    const SubjectAnalysis analysis = analyser.analyse(veltrane::testing::makeImage(description));
    ASSERT_EQ(analysis.isolation, Isolation::isolated(1));
    ASSERT_TRUE(analysis.mask);
    // Fails if the alpha were taken for the subject: the disc fills only about a sixth of the
    // opaque area.
    EXPECT_GE(drawing.intersectionOverUnion(*analysis.mask), 0.95);
    // Any mask value above 0 in a cut-off corner would bring the hidden backdrop back into view,
    // so not one is tolerated.
    std::int64_t shownInCorners = 0;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            shownInCorners += rounded(x, y) && (*analysis.mask)[static_cast<std::size_t>(y * width + x)] != 0;
    EXPECT_EQ(shownInCorners, 0);
}
