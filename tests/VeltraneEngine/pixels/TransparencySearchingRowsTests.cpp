// The region's transparency found on rows as a reader takes them, whatever it
// reads, skips or leaves to finish(), and the rows handed on unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/pixels/TransparencySearchingRows.h"

using namespace veltrane;
using platform::AlphaInfo;
using platform::ByteOrder;

namespace {

// The size leaves room around the regions searched below: columns 2 to 6 and rows 1 to 4 have
// unsearched pixels on all four sides, where a clear pixel must not count.
constexpr std::int64_t imageWidth = 9;
constexpr std::int64_t imageHeight = 7;

// An opaque RGBA image held in memory, handed over row by row as a decoder
// does: the columns kept begin one column left of those asked for.
class MemoryRows final : public SourceRows {
public:
    // A pixel's four samples take bits / 2 bytes, so 4 at 8 bits and 8 at 16. One pixel, given in
    // whole-image coordinates, gets clearAlpha.
    MemoryRows(std::int64_t bits, std::int64_t clearColumn, std::int64_t clearRow, std::uint16_t clearAlpha)
        : format_{bits,
                  4 * bits,
                  platform::ColourSpace::sRGB(),
                  {AlphaInfo::last, bits == 16 ? ByteOrder::order16Little : ByteOrder::defaultOrder, false}},
          pixelBytes_(bits / 2), pixels_(static_cast<std::size_t>(imageWidth * imageHeight * pixelBytes_), 0x5A)
    {
        for (std::int64_t i = 0; i < imageWidth * imageHeight; ++i)
            setAlpha(i, 0xFFFF);
        // This has to follow the loop, which would otherwise make the pixel opaque again.
        setAlpha(clearRow * imageWidth + clearColumn, clearAlpha);
    }

    const platform::PixelFormat& format() const noexcept override { return format_; }
    std::int64_t width() const noexcept override { return imageWidth; }
    std::int64_t height() const noexcept override { return imageHeight; }
    std::int64_t keepColumns(std::int64_t x, std::int64_t width) override
    {
        // Asked for columns 2 to 6, this keeps 1 to 6: first_ is 1 and width_ is 2 + 5 - 1 = 6. At
        // x = 0 there is no column to the left, so nothing is added.
        first_ = std::max<std::int64_t>(x - 1, 0);
        width_ = x + width - first_;
        return first_;
    }
    std::int64_t rowWidth() const noexcept override { return width_; }
    void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) override
    {
        for (std::int64_t r = 0; r < rows; ++r, ++next_)
            std::memcpy(out + r * bytesPerRow, rowAt(next_), static_cast<std::size_t>(width_ * pixelBytes_));
        // Counts the rows copied out, whoever asked for them; skip() and finish() leave it alone,
        // so a test can tell reading from passing over.
        readRows_ += rows;
    }
    void skip(std::int64_t rows) override { next_ += rows; }
    void finish() override
    {
        next_ = imageHeight;
        finished_ = true;
    }

    // Starts at the first column kept, so it matches what read() copies only for the columns
    // chosen by the latest keepColumns().
    const std::uint8_t* rowAt(std::int64_t row) const
    {
        return pixels_.data() + (row * imageWidth + first_) * pixelBytes_;
    }
    std::int64_t readRows() const noexcept { return readRows_; }
    bool finished() const noexcept { return finished_; }

private:
    void setAlpha(std::int64_t pixel, std::uint16_t alpha)
    {
        // Alpha is the last of four samples: byte 3 of a 4-byte pixel, byte 6 of an 8-byte one.
        // The low byte goes first, as the format's little-endian order says, so 0x00FF is stored
        // as FF 00. An 8-bit pixel takes the low byte alone.
        std::uint8_t* at = pixels_.data() + pixel * pixelBytes_ + 3 * pixelBytes_ / 4;
        at[0] = static_cast<std::uint8_t>(alpha & 0xFF);
        if (pixelBytes_ == 8)
            at[1] = static_cast<std::uint8_t>(alpha >> 8);
    }

    platform::PixelFormat format_;
    // Must stay declared before pixels_, whose initializer multiplies by it; members are
    // initialized in the order of declaration.
    std::int64_t pixelBytes_;
    std::vector<std::uint8_t> pixels_;
    std::int64_t first_ = 0;
    std::int64_t width_ = imageWidth;
    // The next row to hand over, moved on by read(), skip() and finish() alike.
    std::int64_t next_ = 0;
    std::int64_t readRows_ = 0;
    bool finished_ = false;
};

// Describes the full-width image, 36 bytes a row at 8 bits and 72 at 16, whatever columns are kept
// later.
std::optional<PixelLayout> layoutOf(const SourceRows& rows)
{
    const platform::PixelFormat& format = rows.format();
    return PixelLayout::of(format.layout(imageWidth, imageHeight, imageWidth * format.bitsPerPixel / 8),
                           PixelLayout::ColourFacts::of(format.colourSpace.get()));
}

// Read and Skip are separate types so that the variant can tell two equal row counts apart.
struct Read {
    std::int64_t rows;
};
struct Skip {
    std::int64_t rows;
};
using Step = std::variant<Read, Skip>;

struct Case {
    const char* name;
    std::int64_t bits;
    // Column and row in the whole image, not within the region or the reader's columns.
    std::int64_t clearColumn, clearRow;
    std::uint16_t clearAlpha;
    // The region searched, and the columns the reader keeps.
    std::int64_t x, y, width, height;
    std::int64_t readerX, readerWidth;
    // What the reader does after keepColumns, before finish().
    std::vector<Step> steps;
    bool expected;
};

// Regions are half-open: x 2 and width 5 cover columns 2 to 6, so a clear pixel in column 1 or 7
// is not in them. The 16-bit cases put the pixel in the region's last corner, column 8 of row 6,
// and vary one byte at a time: 0xFFFE has a full high byte and 0x00FF a full low byte, so looking
// at one byte only would miss one of them.
const std::vector<Case> cases = {
    {"read", 8, 4, 3, 0x00, 2, 1, 5, 4, 2, 5, {Skip{1}, Read{4}}, true},
    {"skipped by the reader", 8, 4, 3, 0x00, 2, 1, 5, 4, 2, 5, {Skip{1}, Read{1}, Skip{2}, Read{1}}, true},
    {"left to finish", 8, 4, 4, 0xFE, 2, 1, 5, 4, 2, 5, {Skip{1}, Read{2}}, true},
    {"skipped across the region's end", 8, 3, 4, 0x00, 2, 1, 5, 4, 2, 5, {Skip{6}}, true},
    {"in the kept column left of the region", 8, 1, 3, 0x00, 2, 1, 5, 4, 2, 5, {Skip{1}, Read{4}}, false},
    {"right of the region", 8, 7, 3, 0x00, 2, 1, 5, 4, 2, 5, {Skip{1}, Read{4}}, false},
    {"above the region", 8, 3, 0, 0x00, 2, 1, 5, 4, 2, 5, {Read{5}}, false},
    {"below the region", 8, 3, 5, 0x00, 2, 1, 5, 4, 2, 5, {Skip{1}, Read{6}}, false},
    {"outside the reader's narrower columns", 8, 6, 2, 0x00, 2, 1, 5, 4, 3, 2, {Skip{1}, Read{4}}, true},
    {"opaque", 8, 3, 3, 0xFF, 0, 0, 9, 7, 0, 9, {Read{7}}, false},
    {"16 bits, one step below opaque", 16, 8, 6, 0xFFFE, 5, 3, 4, 4, 5, 4, {Skip{3}, Read{4}}, true},
    {"16 bits, low byte below opaque", 16, 8, 6, 0x00FF, 5, 3, 4, 4, 5, 4, {Skip{3}, Skip{4}}, true},
    {"16 bits opaque", 16, 8, 6, 0xFFFF, 5, 3, 4, 4, 5, 4, {Skip{3}, Read{4}}, false},
};

TEST(TransparencySearchingRows, FindsWhatTheWholeImagesSearchFinds)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRows source(c.bits, c.clearColumn, c.clearRow, c.clearAlpha);
        TransparencySearchingRows rows(source, layoutOf(source), c.x, c.y, c.width, c.height);
        const std::int64_t first = rows.keepColumns(c.readerX, c.readerWidth);
        // The columns handed over may be more than those asked for but must enclose them.
        EXPECT_LE(first, c.readerX);
        EXPECT_LE(c.readerX + c.readerWidth, first + rows.rowWidth());
        const std::int64_t rowBytes = rows.rowWidth() * rows.format().bitsPerPixel / 8;
        std::vector<std::uint8_t> block;
        std::int64_t next = 0;
        for (const Step& step : c.steps) {
            if (const Read* read = std::get_if<Read>(&step)) {
                block.assign(static_cast<std::size_t>(read->rows * rowBytes), 0);
                rows.read(block.data(), rowBytes, read->rows);
                // The source's rowAt() begins at its own first kept column, so this also checks
                // that both sides agree on where a row starts.
                for (std::int64_t r = 0; r < read->rows; ++r)
                    EXPECT_EQ(std::memcmp(block.data() + r * rowBytes, source.rowAt(next + r),
                                          static_cast<std::size_t>(rowBytes)),
                              0)
                        << "row " << next + r << " handed on changed";
                next += read->rows;
            } else {
                rows.skip(std::get<Skip>(step).rows);
                next += std::get<Skip>(step).rows;
            }
        }
        // In "left to finish" the steps end at row 3, while the region runs to row 5, exclusive.
        // With rows still unseen the answer may be empty, or true if already found, but not false.
        const bool regionPassed = next >= c.y + c.height;
        if (!regionPassed) {
            EXPECT_NE(rows.regionHasNonOpaquePixels(), std::optional<bool>(false)) << "settled too early";
        }
        rows.finish();
        EXPECT_TRUE(source.finished());
        // After finish() an empty answer fails too, since the comparison is with an optional that
        // holds a value.
        EXPECT_EQ(rows.regionHasNonOpaquePixels(), std::optional<bool>(c.expected));
    }
}

// Once a transparent pixel is found, the rows the reader passes over are skipped.
TEST(TransparencySearchingRows, StopsReadingForTheSearchOnceFound)
{
    MemoryRows source(8, 2, 1, 0x00);
    TransparencySearchingRows rows(source, layoutOf(source), 0, 0, imageWidth, imageHeight);
    rows.keepColumns(0, imageWidth);
    rows.skip(3);
    EXPECT_EQ(rows.regionHasNonOpaquePixels(), std::optional<bool>(true));
    rows.finish();
    // Rows 0 and 1 are read, the second holding the clear pixel. Row 2, the rest of the skip, and
    // rows 3 to 6, left to finish(), must add nothing to the count.
    EXPECT_EQ(source.readRows(), 2);
}

// Both answers are expected straight after construction, before any row is taken, and the final
// count of zero shows that finish() reads nothing for a settled search.
TEST(TransparencySearchingRows, UnreadableSamplesCountAsTransparentAndNoAlphaAsOpaque)
{
    MemoryRows source(8, 2, 1, 0x00);
    TransparencySearchingRows unreadable(source, std::nullopt, 0, 0, imageWidth, imageHeight);
    EXPECT_EQ(unreadable.regionHasNonOpaquePixels(), std::optional<bool>(true));

    std::optional<PixelLayout> withoutAlpha = layoutOf(source);
    ASSERT_TRUE(withoutAlpha);
    withoutAlpha->alphaOffset.reset();
    TransparencySearchingRows opaque(source, withoutAlpha, 0, 0, imageWidth, imageHeight);
    EXPECT_EQ(opaque.regionHasNonOpaquePixels(), std::optional<bool>(false));
    opaque.finish();
    EXPECT_EQ(source.readRows(), 0);
}

} // namespace
