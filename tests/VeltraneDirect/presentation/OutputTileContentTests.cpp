// Tiles of the output strip: the size-and-format line with and without a
// geometry plan, and which tile is selected.

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/OutputTileContent.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// Without a canvas the output has no geometry at all, which is different from a geometry of size
// zero and is what makes the tile show its format alone.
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
    // The multiplication sign and the separating dot appear only with a canvas; without one, the
    // format stands alone with no leading separator. The 12000 case would show a thousands
    // separator if one were added.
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
    // The second output is blocked as well as selected, so its tile shows that the plan's state
    // and the selection are carried independently.
    outputs[1].state = OutputState::blocked;
    const auto tiles = OutputTileContent::strip(outputs, std::string("s1::b"));
    ASSERT_EQ(tiles.size(), 2U);
    EXPECT_FALSE(tiles[0].selected);
    EXPECT_TRUE(tiles[1].selected);
    EXPECT_EQ(tiles[0].id, "s1::a");
    EXPECT_EQ(tiles[0].name, "Instagram · Portrait");
    EXPECT_EQ(tiles[1].state.title, "Blocked");
    // No selected id must leave all tiles unselected, without falling back to the first.
    const OutputTiles unselected = OutputTileContent::strip(outputs, std::nullopt);
    for (std::size_t row = 0; row < unselected.size(); ++row)
        EXPECT_FALSE(unselected[row].selected);
    // An id that is in the strip gives its row, and an unknown one gives no value, so it cannot be
    // mistaken for row 0.
    EXPECT_EQ(tiles.rowOf("s1::b"), 1U);
    EXPECT_EQ(tiles.rowOf("s1::c"), std::nullopt);
    // The two strips differ in their selection only, so comparing outputs has to disregard which
    // tile is selected.
    EXPECT_TRUE(tiles.sameOutputs(unselected));
}

TEST(OutputTileContent, ASourcesStripSharesThePlanAndKeepsItsOrder)
{
    auto plan = std::make_shared<ExportPlan>();
    // The sources alternate, so the strip for s1 has to gather rows 0, 2 and 4 of the plan while
    // keeping their order.
    for (const char* id : {"s1::a", "s2::a", "s1::b", "s2::b", "s1::c"}) {
        PlannedOutput output = outputOf(id, ImageFormat::jpeg, PixelSize{10, 20});
        // The source's id is the first two characters of the output's id, so the ids used here
        // need a source part of exactly that length.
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
    // Drops the test's own reference. The strip for s2 was a temporary and is gone already, so a
    // plan still alive here is held by the first strip, and reading a tile from it remains valid.
    plan.reset();
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(strip[1].id, "s1::b");
    // Having no plan yet is an ordinary state and gives an empty strip.
    EXPECT_TRUE(OutputTileContent::sourceStrip(nullptr, "s1").empty());
}

// A strip made through a plan's index: a source listed together takes its
// place from the index, one listed apart is still checked output by output,
// and strips of two plans are the same when their sources' ids are.
TEST(OutputTileContent, ASourcesStripThroughThePlansIndex)
{
    const auto planOf = [](std::vector<const char*> ids) {
        auto plan = std::make_shared<ExportPlan>();
        for (const char* id : ids) {
            PlannedOutput output = outputOf(id, ImageFormat::jpeg, PixelSize{10, 20});
            output.sourceID = std::string(id).substr(0, 2);
            plan->outputs.push_back(output);
        }
        return plan;
    };
    const auto shown = planOf({"s1::a", "s1::b", "s2::a"});
    // The index is built from the very plan it is passed with, since places taken from one plan's
    // index would mean nothing in another.
    const auto strip = [](const std::shared_ptr<ExportPlan>& plan, std::string_view sourceID) {
        return OutputTileContent::sourceStrip(plan, sourceID, PlanIndex::of(*plan));
    };
    const OutputTiles together = strip(shown, "s1");
    ASSERT_EQ(together.size(), 2U);
    EXPECT_EQ(together.id(1), "s1::b");

    // The plan is a temporary that ends with this statement; the ids can be read below because the
    // strip shares ownership of it.
    const OutputTiles apart = strip(planOf({"s1::a", "s2::a", "s1::b"}), "s1");
    ASSERT_EQ(apart.size(), 2U);
    EXPECT_EQ(apart.id(0), "s1::a");
    EXPECT_EQ(apart.id(1), "s1::b");

    struct Case {
        const char* name;
        std::shared_ptr<ExportPlan> next;
        bool same;
    };
    // In the first case s1 has rows 1 and 2 of its plan instead of 0 and 1, yet the strips are the
    // same, since the ids and their order count and the place in the plan does not.
    const Case cases[] = {
        {"another plan, the source's ids the same", planOf({"s0::a", "s1::a", "s1::b", "s2::a", "s3::a"}), true},
        {"listed apart, the same ids", planOf({"s1::a", "s2::a", "s1::b"}), true},
        {"one id changed", planOf({"s1::a", "s1::c"}), false},
        {"another order", planOf({"s1::b", "s1::a"}), false},
    };
    for (const Case& c : cases) {
        // The comparison is made against a strip with an index both times, so it must give one
        // answer whether one side or both were made through an index.
        EXPECT_EQ(strip(c.next, "s1").sameOutputs(together), c.same) << c.name;
        // As a strip without a digest finds it, output by output.
        EXPECT_EQ(OutputTileContent::sourceStrip(c.next, "s1").sameOutputs(together), c.same) << c.name;
    }
}
