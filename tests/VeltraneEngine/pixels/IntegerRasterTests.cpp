/*
 * Checks that IntegerRaster sizes its buffer, converts background colours, composites onto a
 * canvas and becomes a platform image, and that regionHasNonOpaquePixels finds alpha below full
 * scale. Rasters are built from plain sample numbers by rasterOf and read back by samplesOf, so
 * expected values stay independent of byte layout. Refusals are compared as whole EngineError
 * values through errorOf. The tests are mostly tables of cases run through one loop. Two of them
 * end by entering a Cancellation::Scope whose token is already stopped, so checks that need an
 * uncancelled run must stand above it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stop_token>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/IntegerRaster.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using Slot = IntegerRaster::AlphaSlot;
using Samples = std::vector<std::int64_t>;

namespace {

// A raster whose pixels are given sample by sample (16-bit samples as numbers).
IntegerRaster rasterOf(std::int64_t width, std::int64_t height, std::int64_t bits, std::int64_t channels, Slot slot,
                       const Samples& samples)
{
    // The space follows the colour channel count alone, so a grey raster with an alpha slot still
    // gets a grey space.
    IntegerRaster raster(width, height, bits, channels, slot,
                         channels == 1 ? ColourSpace::deviceGrey() : ColourSpace::sRGB());
    // The list must also name the alpha or skipped slot of each pixel: one RGB pixel with
    // Slot::straight takes four samples, not three.
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()) * raster.bytesPerSample(),
              static_cast<std::int64_t>(raster.data().size()));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // 16-bit samples are stored low byte first: 65000 is 0xFDE8 and becomes the bytes E8, FD.
        if (bits == 16) {
            raster.data()[2 * i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
            raster.data()[2 * i + 1] = static_cast<std::uint8_t>(samples[i] >> 8);
        } else {
            raster.data()[i] = static_cast<std::uint8_t>(samples[i]);
        }
    }
    return raster;
}

// Inverse of rasterOf: steps through the bytes one sample at a time and joins 16-bit pairs with
// the low byte first. Alpha and skipped slots come back as samples too, so expectations must list
// them.
Samples samplesOf(const IntegerRaster& raster)
{
    Samples out;
    const auto bytes = raster.data();
    for (std::size_t i = 0; i < bytes.size(); i += static_cast<std::size_t>(raster.bytesPerSample()))
        out.push_back(raster.bitsPerComponent() == 16 ? bytes[i] | (bytes[i + 1] << 8) : bytes[i]);
    return out;
}

// Runs the body and hands back the EngineError it threw, so that callers can compare it as a
// value. Other exception types are not caught here and end the test through the framework.
EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    // Reaching this point means that nothing was thrown. The failure is recorded here, and the
    // placeholder error only gives the caller something to compare.
    ADD_FAILURE() << "no error";
    return EngineError(EngineError::Category::internalFailure, "none");
}

} // namespace

TEST(IntegerRaster, SizesAndFormats)
{
    // Channels counts colour channels only. The slot adds one more sample per pixel unless it is
    // none, so 3 × 2 pixels at 16 bits take 48 bytes with a slot (6 × 4 × 2) and 36 without (6 × 3
    // × 2).
    struct Case {
        std::int64_t width, height, bits, channels;
        Slot slot;
        std::size_t bytes;
        std::int64_t bitsPerPixel;
        std::uint32_t bitmapInfo;
    };
    // In the expected bitmap info, straight alpha contributes 3, a skipped slot 5 and no slot 0;
    // the 16-bit cases add 4096. The last case has zero width, which is a valid raster with no
    // bytes.
    const std::vector<Case> cases = {
        {3, 2, 16, 3, Slot::straight, 48, 64, 3 | 4096}, {3, 2, 16, 3, Slot::skipped, 48, 64, 5 | 4096},
        {3, 2, 16, 3, Slot::none, 36, 48, 4096},         {4, 1, 8, 3, Slot::straight, 16, 32, 3},
        {5, 5, 16, 1, Slot::none, 50, 16, 4096},         {2, 2, 8, 1, Slot::straight, 8, 16, 3},
        {0, 7, 8, 3, Slot::straight, 0, 32, 3},
    };
    for (const Case& c : cases) {
        // One-channel cases are given sRGB as well, so construction must not insist that the space
        // fits the channel count.
        const IntegerRaster raster(c.width, c.height, c.bits, c.channels, c.slot, ColourSpace::sRGB());
        EXPECT_EQ(raster.data().size(), c.bytes);
        EXPECT_TRUE(std::all_of(raster.data().begin(), raster.data().end(), [](std::uint8_t b) { return b == 0; }));
        // Rows are packed without padding, so the row size times the height gives exactly the
        // buffer size.
        EXPECT_EQ(raster.bytesPerRow() * raster.height(), static_cast<std::int64_t>(c.bytes));
        const platform::PixelFormat format = raster.vImageFormat();
        EXPECT_EQ(format.bitsPerComponent, c.bits);
        EXPECT_EQ(format.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(format.bitmapInfo.rawValue(), c.bitmapInfo);
        EXPECT_EQ(format.colourSpace, ColourSpace::sRGB());
    }
    const EngineError overflow(EngineError::Category::resourceLimitExceeded, "Raster size overflows.");
    // Negative dimensions and depths are refused with the same error as a size too large to
    // represent.
    EXPECT_EQ(errorOf([] { IntegerRaster(-1, 2, 8, 3, Slot::none, ColourSpace::sRGB()); }), overflow);
    EXPECT_EQ(errorOf([] { IntegerRaster(2, -1, 8, 3, Slot::none, ColourSpace::sRGB()); }), overflow);
    EXPECT_EQ(errorOf([] { IntegerRaster(2, 2, -8, 3, Slot::none, ColourSpace::sRGB()); }), overflow);
    // The width alone fits in 64 bits; multiplying it by 3 does not.
    EXPECT_EQ(errorOf([] { IntegerRaster(INT64_MAX / 2, 3, 8, 3, Slot::none, ColourSpace::sRGB()); }), overflow);
    // Here the pixel count, 2^62, still fits. Only the factor of 8 bytes per pixel pushes it past
    // the 64-bit range, so the check has to cover the whole product.
    EXPECT_EQ(errorOf([] { IntegerRaster(1LL << 31, 1LL << 31, 16, 3, Slot::straight, ColourSpace::sRGB()); }),
              overflow);

    // Copies are values: changing one leaves the other.
    IntegerRaster a = rasterOf(2, 1, 8, 3, Slot::none, {1, 2, 3, 4, 5, 6});
    IntegerRaster b = a;
    b.data()[0] = 99;
    EXPECT_EQ(samplesOf(a), (Samples{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(b.space(), a.space());
}

TEST(IntegerRaster, BackgroundSamples)
{
    struct Case {
        double red, green, blue;
        std::int64_t bits, channels;
        Samples expected;
    };
    // Components are scaled to the full range of the depth and rounded: 0.25 × 65535 = 16383.75
    // gives 16384. Values outside 0 to 1 end at the limits, so 1.5 gives 255 and -0.2 gives 0.
    const std::vector<Case> cases = {
        {0, 0, 0, 8, 3, {0, 0, 0}},
        {1, 1, 1, 8, 3, {255, 255, 255}},
        {0.5, 0.5, 0.5, 8, 3, {128, 128, 128}}, // 127.5 rounds away from zero
        {0.5, 0.25, 1, 16, 3, {32768, 16384, 65535}},
        {1.5, -0.2, 0.5, 8, 3, {255, 0, 128}},
        {1, 1, 1, 8, 1, {255}},
        {0, 0, 0, 16, 1, {0}},
    };
    for (const Case& c : cases) {
        const IntegerRaster raster(1, 1, c.bits, c.channels, Slot::none,
                                   c.channels == 1 ? ColourSpace::genericGrayGamma2_2() : ColourSpace::sRGB());
        EXPECT_EQ(raster.backgroundSamples(c.red, c.green, c.blue), c.expected)
            << c.red << "," << c.green << "," << c.blue << " at " << c.bits;
    }
    // Mid grey in a grey space lies strictly between black and white.
    const Samples grey =
        IntegerRaster(1, 1, 8, 1, Slot::none, ColourSpace::genericGrayGamma2_2()).backgroundSamples(0.5, 0.5, 0.5);
    // An assertion rather than an expectation, so that the test stops before grey[0] is read from
    // an empty result.
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_GT(grey[0], 64);
    EXPECT_LT(grey[0], 192);

    // Both a space that does not fit three channels and a null space must end in this one error.
    const EngineError failure(EngineError::Category::internalFailure,
                              "Background colour could not be converted into the output colour space.");
    EXPECT_EQ(
        errorOf([] { IntegerRaster(1, 1, 8, 3, Slot::none, ColourSpace::deviceGrey()).backgroundSamples(1, 0, 0); }),
        failure);
    EXPECT_EQ(errorOf([] { IntegerRaster(1, 1, 8, 3, Slot::none, nullptr).backgroundSamples(1, 0, 0); }), failure);
}

TEST(IntegerRaster, CompositeArithmetic)
{
    // x and y place the content's top left pixel on the canvas and may be negative. Background and
    // flatten hold one sample per colour channel, without alpha; nullopt leaves that step out.
    struct Case {
        const char* name;
        IntegerRaster content;
        std::int64_t canvasWidth, canvasHeight, x, y;
        std::optional<Samples> background, flatten;
        Slot canvasSlot;
        Samples expected;
    };
    // Blending is content × alpha + backdrop × (max − alpha), divided by max and rounded: (200 ×
    // 128 + 100 × 127) / 255 = 150.2 gives 150. In the 16-bit case 65000 × 60000 is 3.9 billion,
    // above the signed 32-bit limit, and 59518.6 rounds up to 59519. Background is applied before
    // flatten: it makes the pixel opaque, so a flatten of 0 leaves 150 unchanged. With neither,
    // colours are copied unblended, even where alpha is 0. At x = -1 the first content pixel falls
    // off the canvas, leaving {2, 3}.
    const std::vector<Case> cases = {
        {"alpha 128 over background",
         rasterOf(1, 1, 8, 1, Slot::straight, {200, 128}),
         1,
         1,
         0,
         0,
         Samples{100},
         std::nullopt,
         Slot::straight,
         {150, 255}},
        {"16-bit products beyond 32 bits",
         rasterOf(1, 1, 16, 1, Slot::straight, {65000, 60000}),
         1,
         1,
         0,
         0,
         Samples{100},
         std::nullopt,
         Slot::straight,
         {59519, 65535}},
        {"opaque content keeps its colour",
         rasterOf(1, 1, 8, 3, Slot::straight, {10, 20, 30, 255}),
         1,
         1,
         0,
         0,
         Samples{200, 200, 200},
         Samples{0, 0, 0},
         Slot::straight,
         {10, 20, 30, 255}},
        {"flatten without background",
         rasterOf(2, 1, 8, 1, Slot::straight, {200, 100, 7, 0}),
         2,
         1,
         0,
         0,
         std::nullopt,
         Samples{50},
         Slot::none,
         {109, 50}},
        {"background then nothing left to flatten",
         rasterOf(1, 1, 8, 1, Slot::straight, {200, 128}),
         1,
         1,
         0,
         0,
         Samples{100},
         Samples{0},
         Slot::straight,
         {150, 255}},
        {"transparent canvas around the content",
         rasterOf(1, 1, 8, 1, Slot::straight, {9, 77}),
         3,
         1,
         1,
         0,
         std::nullopt,
         std::nullopt,
         Slot::straight,
         {0, 0, 9, 77, 0, 0}},
        {"background around the content",
         rasterOf(1, 1, 8, 1, Slot::straight, {9, 255}),
         1,
         2,
         0,
         1,
         Samples{44},
         std::nullopt,
         Slot::straight,
         {44, 255, 9, 255}},
        {"flatten around the content",
         rasterOf(1, 1, 8, 1, Slot::straight, {9, 255}),
         2,
         1,
         0,
         0,
         std::nullopt,
         Samples{60},
         Slot::straight,
         {9, 255, 60, 255}},
        {"skipped canvas slot is full scale",
         rasterOf(2, 1, 16, 1, Slot::straight, {1000, 0, 2000, 300}),
         3,
         1,
         0,
         0,
         std::nullopt,
         std::nullopt,
         Slot::skipped,
         {1000, 65535, 2000, 65535, 0, 65535}},
        {"skipped content counts as opaque",
         rasterOf(1, 1, 8, 1, Slot::skipped, {30, 0}),
         1,
         1,
         0,
         0,
         Samples{200},
         Samples{100},
         Slot::straight,
         {30, 255}},
        {"content cut by the canvas edge",
         rasterOf(3, 1, 8, 1, Slot::none, {1, 2, 3}),
         2,
         1,
         -1,
         0,
         std::nullopt,
         std::nullopt,
         Slot::none,
         {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before compositing, to show at the end of the loop that the content itself was not
        // modified.
        const Samples before = samplesOf(c.content);
        const IntegerRaster canvas = c.content.compositedOnCanvas(c.canvasWidth, c.canvasHeight, c.x, c.y, c.background,
                                                                  c.flatten, c.canvasSlot);
        EXPECT_EQ(canvas.width(), c.canvasWidth);
        EXPECT_EQ(canvas.alphaSlot(), c.canvasSlot);
        EXPECT_EQ(samplesOf(canvas), c.expected);
        EXPECT_EQ(samplesOf(c.content), before);
    }
}

TEST(IntegerRaster, CompositeRefusals)
{
    const IntegerRaster content = rasterOf(1, 1, 8, 3, Slot::straight, {1, 2, 3, 4});
    const EngineError unfit(EngineError::Category::internalFailure,
                            "Background or flatten samples do not match the raster's colour channels and bit depth.");
    // Two samples for three colour channels.
    EXPECT_EQ(errorOf([&] { content.compositedOnCanvas(1, 1, 0, 0, Samples{1, 2}, std::nullopt, Slot::none); }), unfit);
    // The count is right, but 256 does not fit in 8 bits.
    EXPECT_EQ(errorOf([&] {
                  content.compositedOnCanvas(1, 1, 0, 0, std::nullopt, Samples{1, 2, 256}, Slot::none);
              }),
              unfit);
    // The canvas size meets the same limits, and the same error, as a directly constructed raster.
    EXPECT_EQ(errorOf([&] { content.compositedOnCanvas(-1, 1, 0, 0, std::nullopt, std::nullopt, Slot::none); }),
              EngineError(EngineError::Category::resourceLimitExceeded, "Raster size overflows."));

    // The stop is requested before the scope is entered, so compositing finds it through the
    // current scope without being passed a token.
    std::stop_source source;
    source.request_stop();
    Cancellation::Scope scope(source.get_token());
    EXPECT_EQ(errorOf([&] { content.compositedOnCanvas(4, 4, 0, 0, std::nullopt, std::nullopt, Slot::none); }),
              EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
}

TEST(IntegerRaster, WrapsASnapshotAsAnImage)
{
    IntegerRaster raster = rasterOf(2, 1, 16, 3, Slot::straight, {1, 2, 3, 65535, 256, 512, 1024, 0});
    const platform::PlatformImage image = raster.makeImage();
    EXPECT_EQ(image.width(), 2);
    EXPECT_EQ(image.bytesPerRow(), 16);
    EXPECT_EQ(image.bitmapInfo().rawValue(), 3u | 4096u);
    EXPECT_EQ(image.colourSpace(), ColourSpace::sRGB());
    // The samples are saved before the raster is changed. The image must still match them
    // afterwards, which holds only if makeImage does not share the raster's buffer.
    const Samples stored = samplesOf(raster);
    raster.data()[0] = 0xFF;
    EXPECT_TRUE(std::equal(image.bytes().begin(), image.bytes().end(),
                           rasterOf(2, 1, 16, 3, Slot::straight, stored).data().begin()));

    // An empty raster can be constructed but has no image form.
    EXPECT_EQ(errorOf([] { IntegerRaster(0, 0, 8, 3, Slot::none, ColourSpace::sRGB()).makeImage(); }),
              EngineError(EngineError::Category::internalFailure, "Prepared raster could not be wrapped as an image."));
}

TEST(IntegerRaster, RegionAlphaTest)
{
    // Builds an image with packed rows and derives the height from the byte count: 24 bytes at
    // width 3 with four 8-bit samples give 24 / 12 = 2 rows. The byte count must therefore be a
    // whole number of rows.
    auto image = [](std::int64_t bits, AlphaInfo alpha, ByteOrder order, std::int64_t samplesPerPixel,
                    const std::vector<std::uint8_t>& bytes, std::int64_t width) {
        platform::PlatformImage::Layout layout;
        layout.width = width;
        layout.height = static_cast<std::int64_t>(bytes.size()) / (width * samplesPerPixel * bits / 8);
        layout.bitsPerComponent = bits;
        layout.bitsPerPixel = bits * samplesPerPixel;
        layout.bytesPerRow = width * samplesPerPixel * bits / 8;
        layout.bitmapInfo = {alpha, order, false};
        auto buffer = std::make_shared<platform::PixelBuffer>(bytes.size());
        std::memcpy(buffer->data(), bytes.data(), bytes.size());
        return platform::PlatformImage(layout, samplesPerPixel >= 3 ? ColourSpace::sRGB() : ColourSpace::deviceGrey(),
                                       buffer);
    };
    // 3 × 2 RGBA, alpha 254 at (2, 1).
    std::vector<std::uint8_t> rgba(3 * 2 * 4, 255);
    // The index is (row × width + column) × 4 + 3 = 23, the last byte of the last pixel.
    rgba[(1 * 3 + 2) * 4 + 3] = 254;
    const auto withDip = image(8, AlphaInfo::last, ByteOrder::defaultOrder, 4, rgba, 3);
    // Alpha comes first in the 32-bit word, but little-endian order puts it last in memory, so
    // byte 23 is again the alpha of (2, 1).
    const auto premultipliedFirst = image(8, AlphaInfo::premultipliedFirst, ByteOrder::order32Little, 4, rgba, 3);
    const auto skipLast = image(8, AlphaInfo::noneSkipLast, ByteOrder::defaultOrder, 4, rgba, 3);
    const auto alphaOnly =
        image(8, AlphaInfo::alphaOnly, ByteOrder::defaultOrder, 1, std::vector<std::uint8_t>(4, 255), 2);
    // Each pixel is a grey sample followed by alpha. The bytes FE FF read as 65534, one below
    // opaque; the high byte alone is FF and would pass for opaque, so both bytes must count.
    const auto grey16Little =
        image(16, AlphaInfo::last, ByteOrder::order16Little, 2, {0, 0, 0xFE, 0xFF, 9, 9, 0xFF, 0xFF}, 2);
    const auto grey16Big =
        image(16, AlphaInfo::last, ByteOrder::order16Big, 2, {0, 0, 0xFF, 0xFF, 9, 9, 0xFF, 0xFE}, 2);

    // The image is held by reference, so the images above must outlive the table.
    struct Case {
        const char* name;
        const platform::PlatformImage& image;
        std::int64_t x, y, width, height;
        bool expected;
    };
    // Rectangles are cut to the image, and an empty one has no non-opaque pixels. The alpha-only
    // image answers true although its bytes are all 255: a layout that is not examined exactly
    // counts as possibly non-opaque.
    const std::vector<Case> cases = {
        {"dip inside", withDip, 0, 0, 3, 2, true},
        {"dip just outside", withDip, 0, 0, 2, 2, false},
        {"dip in a one-pixel rectangle", withDip, 2, 1, 1, 1, true},
        {"rectangle reaching past the image", withDip, 1, 1, 10, 10, true},
        {"empty rectangle", withDip, 2, 1, 0, 1, false},
        {"32 little byte order", premultipliedFirst, 2, 1, 1, 1, true},
        {"skip channel is not alpha", skipLast, 0, 0, 3, 2, false},
        {"alpha only has no exact layout", alphaOnly, 0, 0, 1, 1, true},
        {"16-bit 65534 little-endian", grey16Little, 0, 0, 1, 1, true},
        {"16-bit 65535 little-endian", grey16Little, 1, 0, 1, 1, false},
        {"16-bit 65534 big-endian", grey16Big, 1, 0, 1, 1, true},
        {"16-bit 65535 big-endian", grey16Big, 0, 0, 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(regionHasNonOpaquePixels(c.image, c.x, c.y, c.width, c.height), c.expected) << c.name;

    std::stop_source source;
    source.request_stop();
    Cancellation::Scope scope(source.get_token());
    // Answers that need no pixels come first.
    EXPECT_FALSE(regionHasNonOpaquePixels(skipLast, 0, 0, 3, 2));
    EXPECT_TRUE(regionHasNonOpaquePixels(alphaOnly, 0, 0, 1, 1));
    EXPECT_FALSE(regionHasNonOpaquePixels(withDip, 0, 0, 0, 0));
    // This rectangle has to be scanned, so the pending stop surfaces as an error instead of an
    // answer.
    EXPECT_EQ(errorOf([&] { regionHasNonOpaquePixels(withDip, 0, 0, 3, 2); }),
              EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
}
