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
    const OutputTiles unselected = OutputTileContent::strip(outputs, std::nullopt);
    for (std::size_t row = 0; row < unselected.size(); ++row)
        EXPECT_FALSE(unselected[row].selected);
    EXPECT_EQ(tiles.rowOf("s1::b"), 1U);
    EXPECT_EQ(tiles.rowOf("s1::c"), std::nullopt);
    EXPECT_TRUE(tiles.sameOutputs(unselected));
}

TEST(OutputTileContent, ASourcesStripSharesThePlanAndKeepsItsOrder)
{
    auto plan = std::make_shared<ExportPlan>();
    for (const char* id : {"s1::a", "s2::a", "s1::b", "s2::b", "s1::c"}) {
        PlannedOutput output = outputOf(id, ImageFormat::jpeg, PixelSize{10, 20});
        output.sourceID = std::string(id).substr(0, 2);
        plan->outputs.push_back(output);
    }
    const OutputTiles strip = OutputTileContent::sourceStrip(plan, "s1");
    ASSERT_EQ(strip.size(), 3U);
    EXPECT_EQ(strip.id(0), "s1::a");
    EXPECT_EQ(strip[2].id, "s1::c");
    EXPECT_FALSE(strip.sameOutputs(OutputTileContent::sourceStrip(plan, "s2")));
    // The strip keeps the plan it was made from after the model lets it go.
    const std::weak_ptr<ExportPlan> held = plan;
    plan.reset();
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(strip[1].id, "s1::b");
    EXPECT_TRUE(OutputTileContent::sourceStrip(nullptr, "s1").empty());
}
