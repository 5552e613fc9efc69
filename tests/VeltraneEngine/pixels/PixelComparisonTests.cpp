/*
 * Checks how two images are compared pixel by pixel: which pairs are refused and why, how
 * differences are counted, how cancellation ends the work, and how the result travels through
 * JSON. Small descriptions with defaults are altered by helper functions and turned into images by
 * one builder, so a test states only what differs from a plain 2 × 1 RGBA image. Expected results
 * come from two more helpers and are compared as whole values. The last test has no hand-written
 * counts: it stores the same random pixels in several layouts and requires the layouts to agree
 * with each other.
 */
#include <gtest/gtest.h>

#include <random>
#include <stop_token>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/PixelComparison.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using Outcome = PixelComparison::Outcome;

namespace {

// The defaults describe two straight-alpha 8-bit sRGB pixels side by side, so the helpers below
// override just the fields that differ. The number of bytes must match the other fields, since
// nothing here checks it: 2 × 1 pixels at 32 bits need at least 8 bytes.
struct ImageDescription {
    std::int64_t bitsPerComponent = 8;
    std::int64_t bitsPerPixel = 32;
    AlphaInfo alpha = AlphaInfo::last;
    ByteOrder order = ByteOrder::defaultOrder;
    ColourSpace::Ptr space = ColourSpace::sRGB();
    std::vector<std::uint8_t> bytes; // memory order, rows packed unless bytesPerRow says otherwise
    std::int64_t width = 2;
    std::int64_t height = 1;
    std::int64_t bytesPerRow = 0; // 0: bytes / height
    bool floatComponents = false;
};

platform::PlatformImage makeImage(const ImageDescription& imageDescription)
{
    platform::PlatformImage::Layout layout;
    layout.width = imageDescription.width;
    layout.height = imageDescription.height;
    layout.bitsPerComponent = imageDescription.bitsPerComponent;
    layout.bitsPerPixel = imageDescription.bitsPerPixel;
    // Surplus bytes become row padding: 10 bytes with height 1 give 10 bytes per row, although two
    // RGBA pixels fill 8. The division truncates and needs a height above zero.
    layout.bytesPerRow = imageDescription.bytesPerRow
                             ? imageDescription.bytesPerRow
                             : static_cast<std::int64_t>(imageDescription.bytes.size()) / imageDescription.height;
    layout.bitmapInfo = {imageDescription.alpha, imageDescription.order, imageDescription.floatComponents};
    // The buffer has exactly the size of the given bytes, so bytesPerRow × height must not exceed
    // that size.
    auto buffer = std::make_shared<platform::PixelBuffer>(imageDescription.bytes.size());
    std::copy(imageDescription.bytes.begin(), imageDescription.bytes.end(), buffer->data());
    return platform::PlatformImage(layout, imageDescription.space, std::move(buffer));
}

ImageDescription rgba(std::vector<std::uint8_t> bytes, AlphaInfo alpha = AlphaInfo::last)
{
    ImageDescription imageDescription;
    imageDescription.alpha = alpha;
    imageDescription.bytes = std::move(bytes);
    return imageDescription;
}

// Without an alpha channel a pixel takes 3 bytes, so the default 2 × 1 size needs 6.
ImageDescription rgb(std::vector<std::uint8_t> bytes)
{
    ImageDescription imageDescription;
    imageDescription.bitsPerPixel = 24;
    imageDescription.alpha = AlphaInfo::none;
    imageDescription.bytes = std::move(bytes);
    return imageDescription;
}

ImageDescription grey(std::vector<std::uint8_t> bytes)
{
    ImageDescription imageDescription;
    imageDescription.bitsPerPixel = 8;
    imageDescription.alpha = AlphaInfo::none;
    imageDescription.space = ColourSpace::deviceGrey();
    imageDescription.bytes = std::move(bytes);
    return imageDescription;
}

// Two RGB entries of three bytes: index 0 is (10, 20, 30) and index 1 is (200, 150, 100). An index
// of 2 or more lies past the end.
const std::vector<std::uint8_t> twoEntryTable = {10, 20, 30, 200, 150, 100};

// Starts from the grey form because indices are also one 8-bit sample per pixel without alpha;
// replacing the space is what turns the samples into table lookups.
ImageDescription indexed(std::vector<std::uint8_t> indices)
{
    ImageDescription imageDescription = grey(std::move(indices));
    imageDescription.space = ColourSpace::indexed(ColourSpace::sRGB(), twoEntryTable);
    return imageDescription;
}

// A pixel is four 16-bit samples, 8 bytes, so the default size needs 16. The bytes are given in
// memory order and must already follow the requested byte order.
ImageDescription rgba16(std::vector<std::uint8_t> bytes, ByteOrder order, AlphaInfo alpha = AlphaInfo::last)
{
    ImageDescription imageDescription;
    imageDescription.bitsPerComponent = 16;
    imageDescription.bitsPerPixel = 64;
    imageDescription.alpha = alpha;
    imageDescription.order = order;
    imageDescription.bytes = std::move(bytes);
    return imageDescription;
}

// With just an outcome, the counts stay zero, which is the full expected value for identical
// images and the base for a refusal.
PixelComparison result(Outcome outcome, std::int64_t differing = 0, std::int64_t hidden = 0,
                       std::int64_t maxDifference = 0)
{
    PixelComparison r;
    r.outcome = outcome;
    r.differingPixels = differing;
    r.hiddenColourDifferences = hidden;
    r.maxChannelDifference = maxDifference;
    return r;
}

// A refusal is expected to carry a reason and leave the three counts at zero.
PixelComparison notComparable(std::string_view reason)
{
    PixelComparison r = result(Outcome::notComparable);
    r.reason = std::string(reason);
    return r;
}

} // namespace

TEST(PixelComparison, OutcomesAndReasons)
{
    // The same 8 bytes arranged as two rows of one pixel, so only the dimensions can set it apart
    // from a 2 × 1 image.
    ImageDescription tall = rgba({1, 2, 3, 255, 4, 5, 6, 255});
    tall.width = 1;
    tall.height = 2;
    // The samples are valid 16-bit zeros; the float flag set below is what makes the layout
    // unreadable. Its premultiplied alpha also differs from the straight integer image it meets,
    // so the expected reason shows that layouts are checked before alpha kinds.
    ImageDescription floatImage =
        rgba16(std::vector<std::uint8_t>(16, 0), ByteOrder::order16Little, AlphaInfo::premultipliedLast);
    floatImage.floatComponents = true;
    // Both images of this pair have an unreadable layout and their sizes differ, so the expected
    // reason proves that the size is checked first.
    ImageDescription floatTall = floatImage;
    floatTall.width = 1;
    floatTall.height = 2;
    ImageDescription untagged = rgba({1, 2, 3, 255, 4, 5, 6, 255});
    untagged.space = nullptr;

    const std::vector<std::uint8_t> opaquePair = {1, 2, 3, 255, 4, 5, 6, 255};
    // One row of 10 bytes: 8 hold the pixels and the last two are padding. Only the padding
    // differs between the two images, so reading past the width would turn up a false difference.
    ImageDescription paddedA = rgba({1, 2, 3, 255, 4, 5, 6, 255, 0xAA, 0xBB});
    ImageDescription paddedB = rgba({1, 2, 3, 255, 4, 5, 6, 255, 0x11, 0x22});
    // The fourth bytes differ (0 against 77, 9 against 88) but belong to a skipped channel. If
    // they were read as alpha, the first pixel would also look transparent in one image.
    ImageDescription skipA = rgba({1, 2, 3, 0, 4, 5, 6, 9}, AlphaInfo::noneSkipLast);
    ImageDescription skipB = rgba({1, 2, 3, 77, 4, 5, 6, 88}, AlphaInfo::noneSkipLast);

    struct Case {
        const char* name;
        ImageDescription first;
        ImageDescription second;
        PixelComparison expected;
    };
    // An absent or skipped alpha counts as opaque, so alpha 254 against none gives a difference of
    // 1. A pixel transparent in both images adds to the hidden count and not to the maximum: in
    // the hidden and visible case red 1 against 200 is ignored, and blue 6 against 26 gives 20.
    // The maximum spans colour and alpha, so 2 against 42 beats alpha 10 against 13 and gives 40.
    // In the last case the 16-bit samples 0x0001 and 0x012D differ by 300.
    const std::vector<Case> cases = {
        {"sizes differ", rgba(opaquePair), tall, notComparable(PixelComparison::dimensionsDiffer)},
        {"sizes differ before layouts are read", floatImage, floatTall,
         notComparable(PixelComparison::dimensionsDiffer)},
        {"floating point", floatImage, rgba16(std::vector<std::uint8_t>(16, 0), ByteOrder::order16Little),
         notComparable(PixelComparison::layoutNotReadable)},
        {"no colour space", rgba(opaquePair), untagged, notComparable(PixelComparison::layoutNotReadable)},
        {"16 then 8 bits", rgba16(std::vector<std::uint8_t>(16, 0), ByteOrder::order16Big), rgba(opaquePair),
         notComparable("Bit depths differ (16 and 8 bits per component).")},
        {"8 then 16 bits", rgba(opaquePair), rgba16(std::vector<std::uint8_t>(16, 0), ByteOrder::order16Big),
         notComparable("Bit depths differ (8 and 16 bits per component).")},
        {"grey against rgb", grey({1, 2}), rgb({1, 1, 1, 2, 2, 2}),
         notComparable(PixelComparison::colourChannelCountsDiffer)},
        {"grey against indexed", grey({1, 2}), indexed({0, 1}),
         notComparable(PixelComparison::colourChannelCountsDiffer)},
        {"straight against premultiplied", rgba(opaquePair), rgba(opaquePair, AlphaInfo::premultipliedLast),
         notComparable(PixelComparison::alphaKindsDiffer)},
        {"premultiplied against no alpha", rgba(opaquePair, AlphaInfo::premultipliedLast), rgb({1, 2, 3, 4, 5, 6}),
         result(Outcome::identical)},
        {"bgra 32 little against rgba",
         [] {
             // Alpha first in a 32-bit little-endian word puts blue at the lowest address: the
             // bytes 3, 2, 1, 200 read as red 1, green 2, blue 3, alpha 200.
             ImageDescription s = rgba({3, 2, 1, 200, 6, 5, 4, 0}, AlphaInfo::premultipliedFirst);
             s.order = ByteOrder::order32Little;
             return s;
         }(),
         rgba({1, 2, 3, 200, 4, 5, 6, 0}, AlphaInfo::premultipliedLast), result(Outcome::identical)},
        {"rgb against opaque rgba", rgb({1, 2, 3, 4, 5, 6}), rgba(opaquePair), result(Outcome::identical)},
        {"skip channel against opaque rgba", skipA, rgba(opaquePair), result(Outcome::identical)},
        {"skip bytes are not samples", skipA, skipB, result(Outcome::identical)},
        {"row padding is not pixels", paddedA, paddedB, result(Outcome::identical)},
        {"alpha 254 against no alpha", rgba({1, 2, 3, 255, 4, 5, 6, 254}), rgb({1, 2, 3, 4, 5, 6}),
         result(Outcome::different, 1, 0, 1)},
        {"hidden colour", rgba({1, 2, 3, 0, 4, 5, 6, 255}), rgba({9, 9, 9, 0, 4, 5, 6, 255}),
         result(Outcome::visiblyIdentical, 0, 1, 0)},
        {"alpha 0 against alpha 1", rgba({1, 2, 3, 0, 4, 5, 6, 255}), rgba({1, 2, 3, 1, 4, 5, 6, 255}),
         result(Outcome::different, 1, 0, 1)},
        {"largest of alpha and colour difference", rgba({1, 2, 3, 10, 4, 5, 6, 255}),
         rgba({1, 42, 3, 13, 4, 5, 6, 255}), result(Outcome::different, 1, 0, 40)},
        {"hidden and visible differences", rgba({1, 2, 3, 0, 4, 5, 6, 100}), rgba({200, 2, 3, 0, 4, 5, 26, 100}),
         result(Outcome::different, 1, 1, 20)},
        {"indexed against its expanded colours", indexed({1, 0}), rgb({200, 150, 100, 10, 20, 30}),
         result(Outcome::identical)},
        {"index beyond the table reads 0", indexed({1, 7}), rgb({200, 150, 100, 0, 0, 0}), result(Outcome::identical)},
        {"16-bit little against big endian",
         rgba16({0x34, 0x12, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0, 2, 0, 3, 0, 0xFF, 0xFF}, ByteOrder::order16Little),
         rgba16({0x12, 0x34, 0, 0, 0, 0, 0xFF, 0xFF, 0, 1, 0, 2, 0, 3, 0xFF, 0xFF}, ByteOrder::order16Big),
         result(Outcome::identical)},
        {"16-bit differences in sample units",
         rgba16({0x34, 0x12, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0, 2, 0, 3, 0, 0xFE, 0xFF}, ByteOrder::order16Little),
         rgba16({0x12, 0x34 + 1, 0, 0, 0, 0, 0xFF, 0xFF, 0x01, 0x2D, 0, 2, 0, 3, 0xFF, 0xFF}, ByteOrder::order16Big),
         result(Outcome::different, 2, 0, 0x012D - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PixelComparison::compare(makeImage(c.first), makeImage(c.second)), c.expected);
        // Every count is symmetric.
        if (c.expected.outcome != Outcome::notComparable) {
            // Refusals are not swapped because their text can depend on the argument order: 16
            // then 8 bits names the depths the other way round from 8 then 16.
            EXPECT_EQ(PixelComparison::compare(makeImage(c.second), makeImage(c.first)), c.expected);
        }
    }
}

TEST(PixelComparison, CountsEveryRowOfALargerImage)
{
    // 3 × 70 RGBA, differences placed on both sides of the 32-row blocks.
    ImageDescription a = rgba(std::vector<std::uint8_t>(3 * 70 * 4, 255));
    a.width = 3;
    a.height = 70;
    ImageDescription b = a;
    // Byte offset in packed rows of three 4-byte pixels: at(2, 31, 1) is (31 × 3 + 2) × 4 + 1 =
    // 381.
    auto at = [](std::int64_t x, std::int64_t y, int channel) {
        return static_cast<std::size_t>((y * 3 + x) * 4 + channel);
    };
    // Rows 31 and 32 lie on the two sides of the first block edge, and row 69 ends the last block,
    // which has just 6 rows (64 to 69). A block that was skipped, or counted twice, would change
    // the total of 4.
    b.bytes[at(0, 0, 0)] = 250;
    b.bytes[at(2, 31, 1)] = 0;
    b.bytes[at(1, 32, 3)] = 254;
    b.bytes[at(2, 69, 2)] = 100;
    // The pixel must be transparent in both images for its red difference to count as hidden. b
    // was copied from a earlier, so the alpha is cleared in each. This adds the one hidden
    // difference to the four visible ones, whose largest is green 255 against 0.
    a.bytes[at(0, 50, 3)] = 0;
    b.bytes[at(0, 50, 3)] = 0;
    b.bytes[at(0, 50, 0)] = 0;
    EXPECT_EQ(PixelComparison::compare(makeImage(a), makeImage(b)), result(Outcome::different, 4, 1, 255));
}

TEST(PixelComparison, CancelledTaskStopsTheComparison)
{
    std::stop_source source;
    // The stop is requested before the comparison starts, so the test does not depend on timing.
    source.request_stop();
    Cancellation::Scope scope(source.get_token());
    const auto image = makeImage(rgba({1, 2, 3, 255, 4, 5, 6, 255}));
    // Caught by hand so that the category and message can be compared, not just the exception
    // type. FAIL covers the case where no exception arrives.
    try {
        PixelComparison::compare(image, image);
        FAIL() << "a cancelled comparison returned a result";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
    }
    // Checks that need no pixels still answer.
    ImageDescription tall = rgba({1, 2, 3, 255, 4, 5, 6, 255});
    // The stopped scope is still active here. Getting the size reason and no exception shows that
    // the dimensions are checked before cancellation is noticed.
    tall.width = 1;
    tall.height = 2;
    EXPECT_EQ(PixelComparison::compare(image, makeImage(tall)).reason, std::string(PixelComparison::dimensionsDiffer));
}

TEST(PixelComparison, JsonForm)
{
    const PixelComparison different = result(Outcome::different, 3, 2, 17);
    // The whole object is compared, so a reason key appearing in a comparable result would fail
    // this check.
    EXPECT_EQ(
        different.toJson(),
        Json::parse(
            R"({"outcome":"different","differingPixels":3,"hiddenColourDifferences":2,"maxChannelDifference":17})"));
    const PixelComparison refused = notComparable(PixelComparison::dimensionsDiffer);
    EXPECT_EQ(refused.toJson()["reason"], "Dimensions differ.");
    // Each of the four outcomes is written and read back, and the refused one also has to keep its
    // reason text.
    for (const PixelComparison& value :
         {different, refused, result(Outcome::visiblyIdentical, 0, 1, 0), result(Outcome::identical)})
        EXPECT_EQ(PixelComparison::fromJson(value.toJson()), value);
    // An unknown outcome name must be rejected, and below so must a fractional count: neither may
    // fall back to a default or be rounded.
    EXPECT_THROW(PixelComparison::fromJson(Json::parse(
                     R"({"outcome":"same","differingPixels":0,"hiddenColourDifferences":0,"maxChannelDifference":0})")),
                 JsonDecodingError);
    EXPECT_THROW(
        PixelComparison::fromJson(Json::parse(
            R"({"outcome":"identical","differingPixels":0.5,"hiddenColourDifferences":0,"maxChannelDifference":0})")),
        JsonDecodingError);
}

TEST(PixelComparison, VectorGroupsAgreeWithSampleBySampleReading)
{
    // Random pixels with many transparent ones and small differences, stored in
    // layouts that take the grouped 8- and 16-bit paths (both images alike) and
    // the sample-by-sample path (the images' channel orders differ).
    using Logical = std::array<std::uint8_t, 4>; // red, green, blue, extra
    // An odd width leaves pixels over after any group of two or more, so the end-of-row handling
    // is exercised along with the groups.
    const std::int64_t width = 37, height = 5;
    // The fixed seed, with a generator whose sequence the standard defines, makes a failure
    // repeatable.
    std::mt19937 random(11);
    std::vector<Logical> first(static_cast<std::size_t>(width * height));
    for (auto& pixel : first)
        for (auto& v : pixel)
            v = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random() % 256);
    std::vector<Logical> second = first;
    // About one sample in seven moves by −2 to 2, where 0 leaves it as it was. The cast wraps, so
    // 0 moved by −1 becomes 255 and a few differences are large.
    for (auto& pixel : second)
        for (auto& v : pixel)
            if (random() % 7 == 0)
                v = static_cast<std::uint8_t>(v + static_cast<int>(random() % 5) - 2);

    struct Form {
        AlphaInfo alpha;
        ByteOrder order;
        std::int64_t bits;
    };
    // Stores logical red, green, blue, extra in the order a form asks for. An extra-first pixel is
    // rotated to extra, red, green, blue; for 32-bit little endian the four bytes are then
    // reversed to blue, green, red, extra. In the 16-bit forms the channels stay in place and the
    // two bytes within a sample swap.
    auto encode = [&](const std::vector<Logical>& pixels, Form form) {
        const bool extraFirst = form.alpha == AlphaInfo::first || form.alpha == AlphaInfo::premultipliedFirst ||
                                form.alpha == AlphaInfo::noneSkipFirst;
        std::vector<std::uint8_t> bytes;
        for (const Logical& p : pixels) {
            std::array<std::uint8_t, 4> channels = extraFirst ? Logical{p[3], p[0], p[1], p[2]} : p;
            if (form.order == ByteOrder::order32Little)
                std::reverse(channels.begin(), channels.end());
            for (std::uint8_t v : channels) {
                if (form.bits == 8) {
                    bytes.push_back(v);
                    continue;
                }
                // 16 bits: v × 256 + v / 2, zero exactly when v is, with distinct high and low bytes.
                const std::uint8_t high = v, low = static_cast<std::uint8_t>(v / 2);
                bytes.push_back(form.order == ByteOrder::order16Little ? low : high);
                bytes.push_back(form.order == ByteOrder::order16Little ? high : low);
            }
        }
        ImageDescription imageDescription =
            form.bits == 16 ? rgba16(bytes, form.order, form.alpha) : rgba(bytes, form.alpha);
        // The 8-bit helper leaves the default byte order, so it is set here for both depths. The
        // row length follows from the byte count: 148 bytes for 37 pixels at 8 bits, 296 at 16.
        imageDescription.order = form.order;
        imageDescription.width = width;
        imageDescription.height = height;
        return makeImage(imageDescription);
    };
    // The two kinds in a pair differ in the position of the extra channel but not in its meaning,
    // since mixing straight and premultiplied alpha would be refused.
    const std::vector<std::pair<AlphaInfo, AlphaInfo>> kinds = {
        {AlphaInfo::last, AlphaInfo::first},
        {AlphaInfo::premultipliedLast, AlphaInfo::premultipliedFirst},
        {AlphaInfo::noneSkipLast, AlphaInfo::noneSkipFirst},
    };
    for (const auto& [lastKind, firstKind] : kinds) {
        // An 8-bit pair has to come first: it becomes the reference that the 16-bit pairs read.
        // The fourth pair differs in byte order alone, the fifth in channel order as well.
        const std::vector<std::pair<Form, Form>> layouts = {
            {{lastKind, ByteOrder::defaultOrder, 8}, {lastKind, ByteOrder::defaultOrder, 8}},
            {{firstKind, ByteOrder::order32Little, 8}, {firstKind, ByteOrder::order32Little, 8}},
            {{lastKind, ByteOrder::defaultOrder, 8}, {firstKind, ByteOrder::defaultOrder, 8}},
            {{lastKind, ByteOrder::order16Little, 16}, {lastKind, ByteOrder::order16Big, 16}},
            {{firstKind, ByteOrder::order16Big, 16}, {lastKind, ByteOrder::order16Little, 16}},
        };
        std::optional<PixelComparison> reference;
        std::optional<std::int64_t> largest16;
        for (const auto& [formA, formB] : layouts) {
            PixelComparison result = PixelComparison::compare(encode(first, formA), encode(second, formB));
            if (formA.bits == 16) {
                // Differences in sample units differ from the 8-bit ones; the two 16-bit paths agree.
                if (!largest16)
                    largest16 = result.maxChannelDifference;
                // An 8-bit difference of d becomes at least d × 256, so even d = 1 exceeds 255.
                // After the two 16-bit maxima are checked against each other, the 8-bit maximum is
                // put in their place, so the full comparison below still covers the outcome and
                // both counts.
                EXPECT_EQ(result.maxChannelDifference, *largest16);
                EXPECT_GT(result.maxChannelDifference, 255);
                result.maxChannelDifference = reference->maxChannelDifference;
            }
            if (!reference) {
                reference = result;
                // These checks on the first layout make sure that the random data has enough
                // differences to test anything. Skipped channels are not alpha, so no hidden
                // differences are demanded for them.
                EXPECT_EQ(result.outcome, PixelComparison::Outcome::different);
                EXPECT_GT(result.differingPixels, 10);
                if (lastKind != AlphaInfo::noneSkipLast) {
                    EXPECT_GT(result.hiddenColourDifferences, 0);
                }
            }
            EXPECT_EQ(result, *reference) << static_cast<int>(formA.alpha) << "/" << static_cast<int>(formB.alpha)
                                          << " at " << formA.bits << " bits";
        }
    }
}
