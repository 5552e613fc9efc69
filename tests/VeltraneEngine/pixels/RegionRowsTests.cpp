#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/system/RowBands.h"
#include "VeltraneEngine/pixels/RegionRows.h"

using namespace veltrane;
namespace rowBands = veltrane::platform::rowBands;

namespace {

// A decoder's rows: three bytes per pixel, each pixel's bytes made from its
// row and column; rows from the damaged row on throw Fault, and after a throw
// nothing more is read, as a decoder does.
struct Fault {
    std::int64_t row;
};

class FakeRows final : public SourceRows {
public:
    FakeRows(std::int64_t width, std::int64_t height, std::optional<std::int64_t> damagedRow)
        : width_(width), height_(height), damagedRow_(damagedRow)
    {
        using namespace platform;
        format_ = PixelFormat{8, 24, ColourSpace::sRGB(), BitmapInfo{AlphaInfo::none, ByteOrder::defaultOrder, false},
                              RenderingIntent::defaultIntent};
    }

    static std::uint8_t sample(std::int64_t x, std::int64_t y, int c)
    {
        return static_cast<std::uint8_t>(x * 7 + y * 13 + c);
    }

    const platform::PixelFormat& format() const noexcept override { return format_; }
    std::int64_t width() const noexcept override { return width_; }
    std::int64_t height() const noexcept override { return height_; }
    // Rows begin two columns left of the region, as a decoder's block columns may.
    std::int64_t keepColumns(std::int64_t x, std::int64_t width) override
    {
        firstColumn_ = std::max<std::int64_t>(0, x - 2);
        rowWidth_ = x + width - firstColumn_;
        return firstColumn_;
    }
    std::int64_t rowWidth() const noexcept override { return rowWidth_; }
    void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) override
    {
        for (std::int64_t r = 0; r < rows; ++r) {
            step();
            for (std::int64_t x = 0; x < rowWidth_; ++x)
                for (int c = 0; c < 3; ++c)
                    out[r * bytesPerRow + x * 3 + c] = sample(firstColumn_ + x, next_ - 1, c);
        }
    }
    void skip(std::int64_t rows) override
    {
        for (std::int64_t r = 0; r < rows; ++r)
            step();
    }
    void finish() override
    {
        while (next_ < height_)
            step();
        ended_ = true;
    }
    bool ended() const noexcept { return ended_; }

private:
    void step()
    {
        if (ended_)
            throw std::logic_error("read after the end");
        if (damagedRow_ && next_ == *damagedRow_) {
            ended_ = true;
            throw Fault{next_};
        }
        ++next_;
    }

    std::int64_t width_, height_;
    std::optional<std::int64_t> damagedRow_;
    platform::PixelFormat format_;
    std::int64_t firstColumn_ = 0;
    std::int64_t rowWidth_ = 0;
    std::int64_t next_ = 0;
    bool ended_ = false;
};

struct Want {
    std::int64_t first, count;
};

// Each worker setting reads in step (one thread) or ahead (more).
const std::vector<int> workerSettings = {1, 4};

} // namespace

// Every wanted row holds the source's row, block boundaries wherever they fall,
// and finish() ends the source.
TEST(RegionRows, HandsOverTheSourceRowsReadInStepOrAhead)
{
    struct Case {
        const char* name;
        std::int64_t y, height;
        std::vector<Want> wants;
    };
    const Case cases[] = {
        {"whole blocks", 0, 200, {{0, 64}, {64, 64}, {128, 64}, {192, 8}}},
        {"wants across block boundaries", 5, 150, {{0, 10}, {10, 64}, {74, 64}, {138, 12}}},
        {"rows passed over", 0, 300, {{0, 3}, {130, 5}, {135, 64}, {299, 1}}},
        {"a region shorter than a block", 40, 7, {{0, 7}}},
        {"only the top rows wanted", 12, 190, {{0, 20}}},
    };
    for (const Case& c : cases)
        for (int workers : workerSettings) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            rowBands::setWorkerLimit(workers);
            FakeRows source(50, c.y + c.height + 9, std::nullopt);
            const std::int64_t x = 11, width = 30;
            RegionRows region(source, x, c.y, width, c.height);
            for (const Want& want : c.wants) {
                region.want(want.first, want.count);
                for (std::int64_t row = want.first; row < want.first + want.count; ++row)
                    for (std::int64_t column : {std::int64_t{0}, width - 1})
                        for (int s = 0; s < 3; ++s)
                            ASSERT_EQ(region.row(row)[column * 3 + s], FakeRows::sample(x + column, c.y + row, s))
                                << "row " << row << " column " << column;
            }
            region.finish();
            EXPECT_TRUE(source.ended());
        }
    rowBands::setWorkerLimit(0);
}

// A damaged source fails where reading in step would have failed: at the want
// that reaches the damage, or at finish() when no want does, or, when the
// caller's own work fails first, at stop() or at the caller's finishing of the
// source.
TEST(RegionRows, SourceFaultsPassAsReadingInStepPassesThem)
{
    enum class End { finish, callerFails };
    struct Case {
        const char* name;
        std::int64_t damagedRow; // in source rows; the region starts at source row 3
        std::vector<Want> wants;
        End end;
        bool faultAtWant;
    };
    const Case cases[] = {
        {"damage inside a wanted block", 3 + 100, {{0, 64}, {64, 64}}, End::finish, true},
        {"damage below every wanted row", 3 + 150, {{0, 64}, {64, 20}}, End::finish, false},
        {"damage in the rows above the region", 1, {{0, 10}}, End::finish, true},
        {"the caller fails before the damage is read", 3 + 70, {{0, 64}}, End::callerFails, false},
        {"the caller fails far above the damage", 3 + 190, {{0, 64}}, End::callerFails, false},
    };
    for (const Case& c : cases)
        for (int workers : workerSettings) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            rowBands::setWorkerLimit(workers);
            FakeRows source(40, 3 + 200, c.damagedRow);
            std::optional<std::int64_t> faultRow;
            try {
                std::optional<RegionRows> region;
                try {
                    region.emplace(source, 0, 3, 40, 200);
                    for (const Want& want : c.wants)
                        region->want(want.first, want.count);
                    EXPECT_FALSE(c.faultAtWant) << "no want failed";
                    if (c.end == End::finish)
                        region->finish();
                    else
                        throw std::runtime_error("the caller's work failed");
                } catch (...) {
                    if (region)
                        region->stop();
                    throw;
                }
            } catch (const Fault& fault) {
                faultRow = fault.row;
            } catch (const std::runtime_error&) {
                // As a preparation does: the rest is decoded, so the source's fault comes first.
                try {
                    if (!source.ended())
                        source.finish();
                } catch (const Fault& fault) {
                    faultRow = fault.row;
                }
            }
            EXPECT_EQ(faultRow, std::optional<std::int64_t>(c.damagedRow));
        }
    rowBands::setWorkerLimit(0);
}
