/*
 * Feeds images of many pixel layouts to RepackedPixels::of and checks what libwebp would then read
 * from the result. Layouts already in R, G, B order with straight or no alpha are used where they
 * lie, with their own stride; the others are copied into packed four-byte pixels. The tests tell
 * the two routes apart, since padding, the spare byte and the reported alpha behave differently in
 * each. The remaining tests cover images that cannot be repacked and a copy stopped by
 * cancellation.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneWebP/RepackedPixels.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using veltrane::testing::ImageDescription;
using Bytes = std::vector<std::uint8_t>;

namespace {

// R, G, B, A of every pixel as libwebp will read them: three-byte pixels are
// opaque; alpha reads 0 where it is to be ignored.
Bytes rowsOf(const webp::RepackedPixels& pixels, bool withAlpha)
{
    Bytes out;
    const int step = pixels.bytesPerPixel();
    for (int y = 0; y < pixels.height(); ++y) {
        // Each row starts from the stride and not from where the last one ended, so padding bytes
        // such as the 99s in the table never reach the output.
        const std::uint8_t* p = pixels.bytes().data() + static_cast<std::size_t>(y) * pixels.stride();
        for (int x = 0; x < pixels.width(); ++x, p += step) {
            out.insert(out.end(), p, p + 3);
            // Writes 0 when alpha is to be ignored, so that a spare byte like the 77 in the RGBX
            // row cannot affect the comparison. Three-byte pixels have no fourth byte to read and
            // count as 255.
            out.push_back(!withAlpha ? 0 : step == 3 ? 255 : p[3]);
        }
    }
    return out;
}

// Returns the EngineError thrown by the repacking. If none is thrown, it marks the test failed and
// returns a placeholder so that the caller's comparison can still run.
EngineError errorOf(const platform::PlatformImage& image)
{
    try {
        webp::RepackedPixels::of(image);
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "the image was repacked";
    return EngineError(EngineError::Category::internalFailure, "none");
}

} // namespace

TEST(RepackedPixels, EveryEightBitLayoutBecomesStraightRGBA)
{
    const ColourSpace::Ptr palette = ColourSpace::indexed(ColourSpace::displayP3(), {10, 20, 30, 200, 210, 220});
    struct Case {
        const char* name;
        ImageDescription imageDescription;
        Bytes expected; // R, G, B, A of each pixel; alpha 0 where the image has none
        // Says whether rowsOf should read alpha, not whether the layout has it: the 24-bit RGB and
        // BGRX rows set it to true because they must read as opaque.
        bool hasAlpha;
        bool inPlace;
        int bytesPerPixel;
        ColourSpace::Ptr space;
    };
    // In the premultiplied row the first pixel is B 50, G 100, R 128, A 128. Dividing by alpha
    // gives R 128 × 255 / 128 = 255, G 199.2, stored as 199, and B 99.6, stored as 100, so results
    // round to nearest. Alpha 0 gives zeros without a division, and alpha 255 changes nothing but
    // the order.
    const std::vector<Case> cases = {
        {"RGBA straight, rows padded",
         {2, 2, 8, 32, AlphaInfo::last, ByteOrder::defaultOrder, ColourSpace::sRGB(), {1,  2,  3,  4,  5,  6,  7,
                                                                                       8,  99, 99, 9,  10, 11, 12,
                                                                                       13, 14, 15, 16, 99, 99}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         true,
         true,
         4,
         ColourSpace::sRGB()},
        {"RGBX",
         {2,
          1,
          8,
          32,
          AlphaInfo::noneSkipLast,
          ByteOrder::defaultOrder,
          ColourSpace::sRGB(),
          {1, 2, 3, 77, 4, 5, 6, 77}},
         {1, 2, 3, 0, 4, 5, 6, 0},
         false,
         true,
         4,
         ColourSpace::sRGB()},
        {"BGRA premultiplied (32-bit little-endian, alpha first)",
         {3,
          1,
          8,
          32,
          AlphaInfo::premultipliedFirst,
          ByteOrder::order32Little,
          ColourSpace::sRGB(),
          {50, 100, 128, 128, 0, 0, 0, 0, 1, 2, 3, 255}},
         {255, 199, 100, 128, 0, 0, 0, 0, 3, 2, 1, 255},
         true,
         false,
         4,
         ColourSpace::sRGB()},
        {"ARGB straight",
         {1, 1, 8, 32, AlphaInfo::first, ByteOrder::defaultOrder, ColourSpace::sRGB(), {7, 1, 2, 3}},
         {1, 2, 3, 7},
         true,
         false,
         4,
         ColourSpace::sRGB()},
        {"XRGB premultiplied last with alpha 0 keeps nothing hidden",
         {1, 1, 8, 32, AlphaInfo::premultipliedLast, ByteOrder::defaultOrder, ColourSpace::sRGB(), {0, 0, 0, 0}},
         {0, 0, 0, 0},
         true,
         false,
         4,
         ColourSpace::sRGB()},
        {"RGB, 24 bits per pixel, rows padded",
         {2,
          2,
          8,
          24,
          AlphaInfo::none,
          ByteOrder::defaultOrder,
          ColourSpace::sRGB(),
          {1, 2, 3, 4, 5, 6, 99, 7, 8, 9, 10, 11, 12, 99}},
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255},
         true,
         true,
         3,
         ColourSpace::sRGB()},
        {"BGRX (32-bit little-endian, skipped byte first), copied",
         {1, 1, 8, 32, AlphaInfo::noneSkipFirst, ByteOrder::order32Little, ColourSpace::sRGB(), {3, 2, 1, 0}},
         {1, 2, 3, 255},
         true,
         false,
         4,
         ColourSpace::sRGB()},
        {"indexed over Display P3, an index past the table reads black",
         {3, 1, 8, 8, AlphaInfo::none, ByteOrder::defaultOrder, palette, {1, 0, 2}},
         {200, 210, 220, 255, 10, 20, 30, 255, 0, 0, 0, 255},
         true,
         false,
         4,
         ColourSpace::displayP3()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is a temporary that ends with this statement, yet the pixels are read below,
        // so an in-place result has to keep the image's bytes alive itself.
        const webp::RepackedPixels pixels = webp::RepackedPixels::of(veltrane::testing::makeImage(c.imageDescription));
        EXPECT_EQ(pixels.width(), c.imageDescription.width);
        EXPECT_EQ(pixels.height(), c.imageDescription.height);
        EXPECT_EQ(pixels.usesImageInPlace(), c.inPlace);
        EXPECT_EQ(pixels.bytesPerPixel(), c.bytesPerPixel);
        // In place, the stride is the image's own, padding included: 20 bytes over 2 rows give 10
        // for the padded RGBA picture and 14 over 2 give 7 for RGB. A copy is packed, so three
        // pixels take 12.
        EXPECT_EQ(pixels.stride(), c.inPlace
                                       ? static_cast<int>(c.imageDescription.bytes.size() / c.imageDescription.height)
                                       : pixels.width() * 4);
        // A layout without alpha reads as opaque in a copy; in place the fourth byte is the image's.
        const bool layoutAlpha = c.imageDescription.alpha != AlphaInfo::none &&
                                 c.imageDescription.alpha != AlphaInfo::noneSkipLast &&
                                 c.imageDescription.alpha != AlphaInfo::noneSkipFirst;
        // Follows the layout alone: a copied BGRX picture holds 255 in each fourth byte and still
        // reports no alpha channel.
        EXPECT_EQ(pixels.hasAlphaChannel(), layoutAlpha);
        EXPECT_EQ(rowsOf(pixels, c.hasAlpha), c.expected);
        // An indexed image reports its base space, Display P3 here, because its pixels are no
        // longer indices.
        EXPECT_EQ(pixels.colourSpace(), c.space);
    }
}

// Separates two kinds of refusal. Unsuitable depth, pixel size or a missing colour space is an
// invalid request; a grey palette passes those checks and fails later, as an internal failure
// without encoder context.
TEST(RepackedPixels, RefusesWhatCannotBecomeEightBitRGBA)
{
    const EngineError needsEightBit(EngineError::Category::invalidRequest,
                                    "The libwebp adapter needs an 8-bit prepared reference.", {{"encoder", "libwebp"}});
    const EngineError notRepackable(EngineError::Category::internalFailure,
                                    "The prepared reference could not be repacked for libwebp.");
    struct Case {
        const char* name;
        ImageDescription imageDescription;
        EngineError expected;
    };
    const std::vector<Case> cases = {
        {"16-bit RGBA",
         {1, 1, 16, 64, AlphaInfo::last, ByteOrder::order16Little, ColourSpace::sRGB(), Bytes(8, 0)},
         needsEightBit},
        {"no colour space",
         {1, 1, 8, 32, AlphaInfo::last, ByteOrder::defaultOrder, nullptr, Bytes(4, 0)},
         needsEightBit},
        {"8-bit samples in a 40-bit pixel",
         {1, 1, 8, 40, AlphaInfo::last, ByteOrder::defaultOrder, ColourSpace::sRGB(), Bytes(5, 0)},
         needsEightBit},
        {"indexed over grey",
         {1, 1, 8, 8, AlphaInfo::none, ByteOrder::defaultOrder,
          ColourSpace::indexed(ColourSpace::genericGrayGamma2_2(), {0, 128}), Bytes(1, 0)},
         notRepackable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(veltrane::testing::makeImage(c.imageDescription)), c.expected) << c.name;
}

// Uses a premultiplied little-endian layout because that one has to be copied; a picture used in
// place would not exercise the copy.
TEST(RepackedPixels, ACancelledTaskStopsTheCopy)
{
    std::stop_source stop;
    // Stop is requested before the scope is opened, so the copy finds the task already cancelled
    // and the outcome does not depend on timing.
    stop.request_stop();
    const Cancellation::Scope scope(stop.get_token());
    const platform::PlatformImage image = veltrane::testing::makeImage(
        {4, 4, 8, 32, AlphaInfo::premultipliedFirst, ByteOrder::order32Little, ColourSpace::sRGB(), Bytes(64, 1)});
    EXPECT_EQ(errorOf(image), EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
}
