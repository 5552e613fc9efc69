/*
 * Checks how PixelLayout::of turns an image's declared bit sizes, alpha placement, byte order and
 * colour model into byte offsets within a pixel, and which combinations it refuses by returning an
 * empty result. Small builders make a layout and the colour facts separately, so the two
 * table-driven tests can pair them freely without a real image. The last test goes through the
 * overload that takes a whole PlatformImage and finds the colour facts from its colour space.
 */
#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/pixels/PixelLayout.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourModel;

namespace {

// Builds a 5 by 3 layout whose row size follows from the pixel size. At 32 bits per pixel a row is
// 5 * 32 / 8 + 7 = 27 bytes, so a result that recomputed the tight 20 bytes would not match. The
// division drops a remainder: 12 bits per pixel gives 60 / 8 = 7, plus 7.
platform::PlatformImage::Layout layoutOf(std::int64_t bitsPerComponent, std::int64_t bitsPerPixel, AlphaInfo alpha,
                                         ByteOrder order = ByteOrder::defaultOrder, bool floatComponents = false)
{
    platform::PlatformImage::Layout layout;
    layout.width = 5;
    layout.height = 3;
    layout.bitsPerComponent = bitsPerComponent;
    layout.bitsPerPixel = bitsPerPixel;
    layout.bytesPerRow = 5 * bitsPerPixel / 8 + 7; // padded rows are kept as declared
    layout.bitmapInfo = {alpha, order, floatComponents};
    return layout;
}

// Two palette entries of three bytes each when read over an rgb base.
const std::vector<std::uint8_t> rgbTable = {10, 20, 30, 40, 50, 60};

// Leaves the base model and colour table at their defaults, for models that have no palette.
PixelLayout::ColourFacts facts(ColourModel model)
{
    PixelLayout::ColourFacts f;
    f.model = model;
    return f;
}

// The base is optional so that a case can describe an indexed space whose base model is unknown.
// The span parameter refers to the caller's bytes, so it must be given a table that is still
// alive.
PixelLayout::ColourFacts indexedFacts(std::optional<ColourModel> base, std::span<const std::uint8_t> table)
{
    PixelLayout::ColourFacts f;
    f.model = ColourModel::indexed;
    f.baseModel = base;
    f.colourTable = table;
    return f;
}

} // namespace

TEST(PixelLayout, OffsetsOfTheLayoutsItReads)
{
    struct Case {
        const char* name;
        platform::PlatformImage::Layout layout;
        PixelLayout::ColourFacts colour;
        std::int64_t bytesPerPixel;
        std::int64_t bytesPerComponent;
        bool littleEndian16;
        // Byte positions from the start of the pixel, in the order red, green, blue, or a single
        // position for grey and for a palette index.
        std::vector<std::int64_t> colourOffsets;
        std::optional<std::int64_t> alphaOffset;
        bool premultiplied;
    };
    // For 8-bit components, 32-bit little order reverses the bytes of a pixel: alpha, red, green,
    // blue at 0, 1, 2, 3 move to 3, 2, 1, 0, hence colour {2, 1, 0} and alpha 3. For 16-bit
    // components the offsets count bytes, so the second component starts at 2. Little order there
    // leaves the offsets alone and sets littleEndian16 instead.
    const std::vector<Case> cases = {
        {"rgba premultiplied last",
         layoutOf(8, 32, AlphaInfo::premultipliedLast),
         facts(ColourModel::rgb),
         4,
         1,
         false,
         {0, 1, 2},
         3,
         true},
        {"bgra premultiplied first, 32 little",
         layoutOf(8, 32, AlphaInfo::premultipliedFirst, ByteOrder::order32Little),
         facts(ColourModel::rgb),
         4,
         1,
         false,
         {2, 1, 0},
         3,
         true},
        {"argb straight first",
         layoutOf(8, 32, AlphaInfo::first),
         facts(ColourModel::rgb),
         4,
         1,
         false,
         {1, 2, 3},
         0,
         false},
        {"rgbx skip last",
         layoutOf(8, 32, AlphaInfo::noneSkipLast),
         facts(ColourModel::rgb),
         4,
         1,
         false,
         {0, 1, 2},
         std::nullopt,
         false},
        {"xrgb skip first",
         layoutOf(8, 32, AlphaInfo::noneSkipFirst),
         facts(ColourModel::rgb),
         4,
         1,
         false,
         {1, 2, 3},
         std::nullopt,
         false},
        {"bgr 32 little",
         layoutOf(8, 24, AlphaInfo::none, ByteOrder::order32Little),
         facts(ColourModel::rgb),
         3,
         1,
         false,
         {2, 1, 0},
         std::nullopt,
         false},
        {"grey alpha 16 little",
         layoutOf(16, 32, AlphaInfo::last, ByteOrder::order16Little),
         facts(ColourModel::monochrome),
         4,
         2,
         true,
         {0},
         2,
         false},
        {"rgba 16 big",
         layoutOf(16, 64, AlphaInfo::last, ByteOrder::order16Big),
         facts(ColourModel::rgb),
         8,
         2,
         false,
         {0, 2, 4},
         6,
         false},
        {"argb 16 default",
         layoutOf(16, 64, AlphaInfo::premultipliedFirst),
         facts(ColourModel::rgb),
         8,
         2,
         false,
         {2, 4, 6},
         0,
         true},
        {"grey 8",
         layoutOf(8, 8, AlphaInfo::none),
         facts(ColourModel::monochrome),
         1,
         1,
         false,
         {0},
         std::nullopt,
         false},
        {"indexed over rgb",
         layoutOf(8, 8, AlphaInfo::none),
         indexedFacts(ColourModel::rgb, rgbTable),
         1,
         1,
         false,
         {0},
         std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = PixelLayout::of(c.layout, c.colour);
        // The checks below dereference the result, so an empty one has to end the test here,
        // leaving later cases unrun.
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->width, 5);
        EXPECT_EQ(layout->height, 3);
        EXPECT_EQ(layout->bytesPerRow, c.layout.bytesPerRow);
        EXPECT_EQ(layout->bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(layout->bytesPerComponent, c.bytesPerComponent);
        EXPECT_EQ(layout->littleEndian16, c.littleEndian16);
        EXPECT_EQ(layout->colourOffsets, c.colourOffsets);
        EXPECT_EQ(layout->alphaOffset, c.alphaOffset);
        EXPECT_EQ(layout->premultiplied, c.premultiplied);
        if (c.colour.model == ColourModel::indexed)
            EXPECT_EQ(layout->palette, rgbTable);
        else
            EXPECT_FALSE(layout->palette);
    }
}

TEST(PixelLayout, RefusesWhatCannotBeReadExactly)
{
    struct Case {
        const char* name;
        platform::PlatformImage::Layout layout;
        // Empty stands for an image with no colour space.
        std::optional<PixelLayout::ColourFacts> colour;
    };
    // Declared before the cases so that it outlives the facts built from it.
    const std::vector<std::uint8_t> emptyTable;
    // Sizes are chosen to agree wherever something else is the reason for refusal: cmyk has four
    // 8-bit components in 32 bits. The last two cases fail on size alone, since three 8-bit
    // channels need 24 bits, not 32 or 16.
    const std::vector<Case> cases = {
        {"no colour space", layoutOf(8, 32, AlphaInfo::last), std::nullopt},
        {"bits per pixel not whole bytes", layoutOf(4, 12, AlphaInfo::none), facts(ColourModel::rgb)},
        {"4-bit components", layoutOf(4, 8, AlphaInfo::noneSkipLast), facts(ColourModel::monochrome)},
        {"32-bit components", layoutOf(32, 96, AlphaInfo::none), facts(ColourModel::rgb)},
        {"float components", layoutOf(16, 64, AlphaInfo::premultipliedLast, ByteOrder::order16Little, true),
         facts(ColourModel::rgb)},
        {"16-bit in 32 little", layoutOf(16, 64, AlphaInfo::last, ByteOrder::order32Little), facts(ColourModel::rgb)},
        {"16-bit in 32 big", layoutOf(16, 64, AlphaInfo::last, ByteOrder::order32Big), facts(ColourModel::rgb)},
        {"cmyk", layoutOf(8, 32, AlphaInfo::none), facts(ColourModel::cmyk)},
        {"lab", layoutOf(8, 24, AlphaInfo::none), facts(ColourModel::lab)},
        {"alpha only", layoutOf(8, 8, AlphaInfo::alphaOnly), facts(ColourModel::monochrome)},
        {"indexed over grey", layoutOf(8, 8, AlphaInfo::none), indexedFacts(ColourModel::monochrome, rgbTable)},
        {"indexed without base", layoutOf(8, 8, AlphaInfo::none), indexedFacts(std::nullopt, rgbTable)},
        {"indexed without table", layoutOf(8, 8, AlphaInfo::none), indexedFacts(ColourModel::rgb, emptyTable)},
        {"indexed with alpha", layoutOf(8, 16, AlphaInfo::last), indexedFacts(ColourModel::rgb, rgbTable)},
        {"rgb with a byte outside its channels", layoutOf(8, 32, AlphaInfo::none), facts(ColourModel::rgb)},
        {"packed 16-bit rgb", layoutOf(8, 16, AlphaInfo::none), facts(ColourModel::rgb)},
    };
    // A case that fails does not stop the loop, so one run reports them all.
    for (const Case& c : cases)
        EXPECT_FALSE(PixelLayout::of(c.layout, c.colour)) << c.name;
}

TEST(PixelLayout, ReadsTheColourFactsOfAnImage)
{
    const auto indexed = platform::ColourSpace::indexed(platform::ColourSpace::sRGB(), rgbTable);
    ASSERT_TRUE(indexed);
    auto pixels = std::make_shared<platform::PixelBuffer>(16);
    platform::PlatformImage::Layout layout = layoutOf(8, 8, AlphaInfo::none);
    // The helper's 5 by 3 shape has 12-byte rows at 8 bits per pixel, too much for 16 bytes of
    // pixels. Four rows of four bytes fit exactly.
    layout.width = 4;
    layout.height = 4;
    layout.bytesPerRow = 4;

    const auto fromIndexed = PixelLayout::of(platform::PlatformImage(layout, indexed, pixels));
    ASSERT_TRUE(fromIndexed);
    EXPECT_EQ(fromIndexed->palette, rgbTable);
    // A pixel stores one index byte, but the count is of channels after the palette lookup.
    EXPECT_EQ(fromIndexed->resolvedColourChannels(), 3);

    // The same layout and pixels serve again, so only the colour space can account for the
    // different result.
    const auto fromGrey = PixelLayout::of(platform::PlatformImage(layout, platform::ColourSpace::deviceGrey(), pixels));
    ASSERT_TRUE(fromGrey);
    EXPECT_EQ(fromGrey->resolvedColourChannels(), 1);
    EXPECT_FALSE(PixelLayout::of(platform::PlatformImage(layout, nullptr, pixels)));
}
