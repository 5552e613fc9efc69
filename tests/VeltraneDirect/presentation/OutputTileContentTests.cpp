// Tiles of the output strip: the size-and-format line with and without a
// geometry plan, and which tile is selected.

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/OutputTileContent.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

PlannedOutput outputOf(std::string id, ImageFormat format, std::optional<PixelSize> canvas)
{
    PlannedOutput output;
    output.id = id;
    output.destinationName = "Instagram · Portrait";
    output.format = format;
    if (canvas) {
        GeometryPlan geometry;
        geometry.canvasSize = *canvas;
        output.geometry = geometry;
    }
    return output;
}

} // namespace

TEST(OutputTileContent, SizeAndFormat)
{
    struct Case {
        ImageFormat format;
        std::optional<PixelSize> canvas;
        std::string_view text;
    };
    const Case cases[] = {
        {ImageFormat::jpeg, PixelSize{1080, 1350}, "1080 × 1350 · JPEG"},
        {ImageFormat::png, PixelSize{12000, 9000}, "12000 × 9000 · PNG"}, // no grouping
        {ImageFormat::webp, std::nullopt, "WEBP"},
        {ImageFormat::heic, std::nullopt, "HEIC"},
        {ImageFormat::tiff, PixelSize{1, 1}, "1 × 1 · TIFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputTileContent::sizeAndFormatText(outputOf("s1::a", c.format, c.canvas)), c.text);
    }
}

TEST(OutputTileContent, StripMarksOnlyTheSelectedOutput)
{
    std::vector<PlannedOutput> outputs{outputOf("s1::a", ImageFormat::jpeg, PixelSize{10, 20}),
                                       outputOf("s1::b", ImageFormat::png, std::nullopt)};
    outputs[1].state = OutputState::blocked;
    const auto tiles = OutputTileContent::strip(outputs, std::string("s1::b"));
    ASSERT_EQ(tiles.size(), 2U);
    EXPECT_FALSE(tiles[0].selected);
    EXPECT_TRUE(tiles[1].selected);
    EXPECT_EQ(tiles[0].id, "s1::a");
    EXPECT_EQ(tiles[0].name, "Instagram · Portrait");
    EXPECT_EQ(tiles[1].state.title, "Blocked");
    for (const auto& tile : OutputTileContent::strip(outputs, std::nullopt)) {
        EXPECT_FALSE(tile.selected);
    }
}
