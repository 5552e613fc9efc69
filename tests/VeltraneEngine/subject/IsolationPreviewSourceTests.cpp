/*
 * Exercises the preview of an isolated subject: the constructor scales an image and its mask down
 * to a bounded size, and renderPreview turns that pair into PNG bytes for a chosen mode. Pictures
 * and masks are built in code, mostly flat, so expected pixels can be worked out by hand. Size,
 * colour matching and mask scaling are read straight from the source object, while the modes are
 * judged after decoding the PNG again. The last two tests cover rendering from one const source on
 * several threads and a cancellation picked up from the surrounding scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stop_token>
#include <thread>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/subject/IsolationPreviewSource.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using Mode = IsolationPreviewSource::Mode;

namespace {

// The word holds red in its top byte and alpha in its lowest, so 0x20A0E0FF stands for the samples
// 20, A0, E0, FF.
platform::PlatformImage uniform(std::int64_t width, std::int64_t height, std::uint32_t rgba,
                                platform::ColourSpace::Ptr space = platform::ColourSpace::sRGB())
{
    return veltrane::testing::rgbaImage(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), rgba), space);
}

// The left half of the mask is background, the right half subject.
SubjectMask halves(std::int64_t width, std::int64_t height)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height));
    // Integer division puts the middle column of an odd width in the subject: at width 5, columns
    // 0 and 1 become 0 and columns 2 to 4 become 255.
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            bytes[static_cast<std::size_t>(y * width + x)] = x < width / 2 ? 0 : 255;
    return SubjectMask({width, height}, bytes);
}

struct Decoded {
    std::int64_t width, height;
    std::vector<std::uint8_t> rgba; // rows from the top, straight alpha

    // Returns ints, so a failed comparison prints plain numbers and differences cannot wrap. The
    // coordinates are not checked and must lie inside the picture.
    std::array<int, 4> at(std::int64_t x, std::int64_t y) const
    {
        const std::uint8_t* p = rgba.data() + (y * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Copies width × 4 bytes per row through row(y), so padding at a row's end stays out and at() can
// index by width alone.
Decoded decodePNG(const std::vector<std::uint8_t>& png)
{
    const auto image = platform::platformDecoder::decodeFrame0("public.png", png, {});
    EXPECT_EQ(image.bitsPerPixel(), 32);
    Decoded out{image.width(), image.height(), {}};
    for (std::int64_t y = 0; y < image.height(); ++y)
        out.rgba.insert(out.rgba.end(), image.row(y), image.row(y) + image.width() * 4);
    return out;
}

} // namespace

TEST(IsolationPreviewSource, PreviewSizeIsNeverEnlargedAndAtLeastOnePixel)
{
    // The longer side is brought down to maxDimension and the other follows, rounded: 30x41 at 20
    // gives 30 × 20 / 41 = 14.6, so 15. For 1000x1 at 10 the height would be 0.01 and is raised to
    // 1.
    const struct {
        std::int64_t width, height, maxDimension, previewWidth, previewHeight;
    } cases[] = {
        {200, 100, 1600, 200, 100}, {1600, 10, 160, 160, 1}, {90, 60, 1600, 90, 60}, {40, 30, 16, 16, 12},
        {1000, 1, 10, 10, 1},       {30, 41, 20, 15, 20},    {5, 3, 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.maxDimension));
        const IsolationPreviewSource source(
            uniform(c.width, c.height, 0x336699FF),
            SubjectMask({c.width, c.height},
                        std::vector<std::uint8_t>(static_cast<std::size_t>(c.width * c.height), 255)),
            c.maxDimension);
        EXPECT_EQ(source.previewSize(), (PixelSize{c.previewWidth, c.previewHeight}));
        EXPECT_EQ(source.image().width(), c.previewWidth);
        EXPECT_EQ(source.mask().height(), c.previewHeight);
        EXPECT_EQ(source.image().alphaInfo(), platform::AlphaInfo::premultipliedLast);
        EXPECT_EQ(source.image().colourSpace(), platform::ColourSpace::sRGB());
        EXPECT_EQ(source.mask().bitsPerPixel(), 8);
    }
}

TEST(IsolationPreviewSource, ScalingKeepsFlatAreasFlatAndMatchesColourIntoSRGB)
{
    // The scale is 4 to 1, so the mask's edge at source column 150 falls at preview column 37.5.
    // Columns 30 and 45 are far enough from it that the resampling filter must leave them at
    // exactly 0 and 255.
    const IsolationPreviewSource source(uniform(300, 200, 0x20A0E0FF), halves(300, 200), 75);
    ASSERT_EQ(source.previewSize(), (PixelSize{75, 50}));
    const auto& mask = source.mask();
    for (std::int64_t y : {0, 25, 49}) {
        EXPECT_EQ(mask.row(y)[0], 0);
        EXPECT_EQ(mask.row(y)[30], 0);
        EXPECT_EQ(mask.row(y)[45], 255);
        EXPECT_EQ(mask.row(y)[74], 255);
        const std::uint8_t* pixel = source.image().row(y) + 4 * 60;
        EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}),
                  (std::array<int, 4>{0x20, 0xA0, 0xE0, 255}));
    }

    // A Display P3 green is matched into sRGB, where it is a brighter green with its red clipped.
    const IsolationPreviewSource wide(uniform(8, 8, 0x008000FF, platform::ColourSpace::displayP3()),
                                      SubjectMask({8, 8}, std::vector<std::uint8_t>(64, 255)), 4);
    // Second pixel of the second row in the 4x4 preview.
    const std::uint8_t* pixel = wide.image().row(1) + 4;
    EXPECT_EQ(pixel[0], 0);
    // The tolerance spans 129 to 135, so a green of 128 copied without conversion fails here.
    EXPECT_NEAR(pixel[1], 132, 3);
    EXPECT_NE(pixel[1], 128);
}

TEST(IsolationPreviewSource, InvertedMask)
{
    const auto mask = SubjectAnalyser::maskImage(std::vector<std::uint8_t>{0, 1, 128, 255, 200, 55}, 3, 2);
    ASSERT_TRUE(mask);
    const auto inverted = IsolationPreviewSource::invertedMask(*mask);
    ASSERT_TRUE(inverted);
    EXPECT_EQ(inverted->width(), 3);
    const std::vector<std::uint8_t> expected{255, 254, 127, 0, 55, 200};
    // Pixels are fetched through row(y) because a row of three bytes may be padded in memory.
    for (std::int64_t y = 0; y < 2; ++y)
        for (std::int64_t x = 0; x < 3; ++x)
            EXPECT_EQ(inverted->row(y)[x], expected[static_cast<std::size_t>(y * 3 + x)]);
    // A 32-bit picture is no mask, and the answer is an empty result rather than an exception.
    EXPECT_FALSE(IsolationPreviewSource::invertedMask(uniform(2, 2, 0xFFFFFFFF)));
}

TEST(IsolationPreviewSource, CheckerboardStartsLightAtTheLowerLeft)
{
    // The three values fit one eightieth of the given size with a floor of 8: 1600 / 80 = 20,
    // while 639 / 80 is just under 8.
    EXPECT_EQ(IsolationPreviewSource::checkerSquare(639), 8);
    EXPECT_EQ(IsolationPreviewSource::checkerSquare(640), 8);
    EXPECT_EQ(IsolationPreviewSource::checkerSquare(1600), 20);

    // Nothing of the subject shows: the whole preview is the board.
    const IsolationPreviewSource source(uniform(24, 20, 0xFF0000FF),
                                        SubjectMask({24, 20}, std::vector<std::uint8_t>(480)), 1600);
    // With squares of 8 counted from the bottom, rows 12 to 19 form the first row of squares, 4 to
    // 11 the second and 0 to 3 a cut-off third.
    const Decoded preview = decodePNG(source.renderPreview(Mode::transparent()));
    ASSERT_EQ(preview.width, 24);
    ASSERT_EQ(preview.height, 20);
    const std::array<int, 4> light{217, 217, 217, 255}, dark{153, 153, 153, 255};
    EXPECT_EQ(preview.at(0, 19), light); // lower left
    EXPECT_EQ(preview.at(8, 19), dark);  // its right neighbour
    EXPECT_EQ(preview.at(0, 11), dark);  // the square above it
    EXPECT_EQ(preview.at(8, 11), light);
    // The top four rows are the lower part of a row of squares cut off by the edge.
    EXPECT_EQ(preview.at(23, 0), light);
    EXPECT_EQ(preview.at(8, 0), dark);
}

TEST(IsolationPreviewSource, ModesLayerTheSubjectAsTheReviewShowsIt)
{
    const std::uint32_t colour = 0x3080C0FF;
    // At 40x20 nothing is scaled, so colours come through exactly; columns 0 to 19 are background
    // and 20 to 39 subject.
    const IsolationPreviewSource source(uniform(40, 20, colour), halves(40, 20), 1600);
    const std::array<int, 4> image{0x30, 0x80, 0xC0, 255};

    const Decoded original = decodePNG(source.renderPreview(Mode::original()));
    EXPECT_EQ(original.at(2, 5), image);
    EXPECT_EQ(original.at(37, 5), image);

    const Decoded overlay = decodePNG(source.renderPreview(Mode::maskOverlay()));
    EXPECT_EQ(overlay.at(37, 5), image); // subject untouched
    const auto tinted = overlay.at(2, 5);
    // The tint covers the background at 55 percent: for red, 0.55 × 216.75 + 0.45 × 48 = 140.8,
    // and a rounding step of 1 is allowed.
    const double pink[3] = {0.85 * 255, 0.1 * 255, 0.45 * 255};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(tinted[c], 0.55 * pink[c] + 0.45 * image[c], 1.0) << c;
    EXPECT_EQ(tinted[3], 255);

    const Decoded white = decodePNG(source.renderPreview(Mode::solid(RGBColour::white())));
    EXPECT_EQ(white.at(2, 5), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(white.at(37, 5), image);

    const Decoded board = decodePNG(source.renderPreview(Mode::transparent()));
    EXPECT_EQ(board.at(37, 5), image);
    EXPECT_EQ(board.at(0, 19), (std::array<int, 4>{217, 217, 217, 255}));
}

TEST(IsolationPreviewSource, RendersFromSeveralThreadsAtOnce)
{
    std::vector<std::uint32_t> colours;
    // The multiplication scatters neighbouring indices into unrelated colours, and the OR keeps
    // each pixel opaque.
    for (std::uint32_t i = 0; i < 96 * 64; ++i)
        colours.push_back((i * 2654435761u) | 0xFF);
    const IsolationPreviewSource source(veltrane::testing::rgbaImage(96, 64, colours), halves(96, 64), 48);
    const std::vector<Mode> modes{Mode::original(), Mode::maskOverlay(), Mode::transparent(),
                                  Mode::solid({0.2, 0.4, 0.6})};
    std::vector<std::vector<std::uint8_t>> serial;
    for (const Mode& mode : modes)
        serial.push_back(source.renderPreview(mode));
    // Sized before the threads start, so each thread writes its own element and no vector is
    // resized under them.
    std::vector<std::vector<std::uint8_t>> parallel(modes.size() * 3);
    {
        // The jthreads join when this block ends, so the comparison below reads finished results.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < parallel.size(); ++i)
            threads.emplace_back([&, i] { parallel[i] = source.renderPreview(modes[i % modes.size()]); });
    }
    for (std::size_t i = 0; i < parallel.size(); ++i)
        EXPECT_EQ(parallel[i], serial[i % modes.size()]) << i;
    // Guards against a pass in which the mode has no effect.
    EXPECT_NE(serial[0], serial[1]);
}

TEST(IsolationPreviewSource, ACancelledCallerGetsTheCancellationNotAFailure)
{
    const auto image = uniform(64, 48, 0x204060FF);
    const SubjectMask mask({64, 48}, std::vector<std::uint8_t>(64 * 48, 255));
    std::stop_source stop;
    stop.request_stop();
    // The token is not handed to the constructor; it takes effect through this scope, which must
    // therefore outlive the call.
    const Cancellation::Scope scope(stop.get_token());
    try {
        const IsolationPreviewSource source(image, mask, 16);
        // Without this line a constructor that ignored the cancellation would pass silently.
        ADD_FAILURE() << "nothing was thrown";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
    }
}
