/*
 * Checks the crop arithmetic of CropEditing in source pixels: the largest crop for a focal point,
 * the editing operations, the scale and override patch derived from a crop, and an editor built
 * from a planned output. The first two tests run tables of source size, target size and expected
 * rectangle through expectCrop. Each operation row gets a fresh editor whose crop starts largest
 * and centred, so a row that needs another start sets it inside its own lambda before the call
 * under test.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/CropEditing.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"

using namespace veltrane;

namespace {

// Compares with a tolerance because values such as 3000 * 566 / 1080 have no exact double and may
// differ in the last bits with the order of the arithmetic.
void expectCrop(const CropRectangle& actual, const CropRectangle& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

const PixelSize landscape{4000, 3000};
const PixelSize square{1080, 1080};

} // namespace

TEST(CropEditing, LargestCropCentresOnTheFocalPointOrSlidesToAnEdge)
{
    struct Case {
        PixelSize source, target;
        FocalPoint focal;
        CropRectangle expected;
    };
    // A 3000 pixel wide crop at aspect 1080:566 is about 1572.22 high, which fits in the 4000 of
    // the portrait source, so the width is the side that limits it.
    const double linkHeight = 3000.0 * 566.0 / 1080.0;
    // For a 4000x3000 source and a square target the side is 3000, leaving x a range of 0 to 1000.
    // A focal x of 0.6 gives 2400 - 1500 = 900, while 0.9 gives 2100 and is held at 1000, and 0.1
    // gives -1100 and is held at 0.
    const std::vector<Case> cases = {
        {landscape, square, {0.5, 0.5}, {500, 0, 3000, 3000}},
        {landscape, square, {0.9, 0.5}, {1000, 0, 3000, 3000}},
        {landscape, square, {0.1, 0.5}, {0, 0, 3000, 3000}},
        {landscape, square, {0.6, 0.5}, {900, 0, 3000, 3000}},
        {{3000, 4000}, {1080, 566}, {0.5, 0.5}, {0, 2000 - linkHeight / 2, 3000, linkHeight}},
        {{3000, 4000}, {1080, 566}, {0.5, 0.99}, {0, 4000 - linkHeight, 3000, linkHeight}},
        // A target height of 0 counts as 1.
        {landscape, {1080, 0}, {0.5, 0.5}, {0, 1500 - 4000.0 / 2160, 4000, 4000.0 / 1080}},
    };
    for (const Case& c : cases)
        expectCrop(CropEditing::largestCrop(c.source, c.target, c.focal), c.expected);
    // Zero and negative target heights both count as 1, so the aspect is 1080 / 1 and no division
    // by zero occurs.
    EXPECT_DOUBLE_EQ(CropEditing(landscape, {1080, 0}).aspect(), 1080);
    EXPECT_DOUBLE_EQ(CropEditing(landscape, {1080, -5}).aspect(), 1080);
}

TEST(CropEditing, OperationsKeepTheAspectAndStayInside)
{
    struct Case {
        const char* what;
        PixelSize source, target;
        // Returns what the last operation returned, so the loop can compare it with the crop the
        // editor stored.
        std::function<CropRectangle(CropEditing&)> operation;
        CropRectangle expected;
    };
    const std::vector<Case> cases = {
        {"starts largest and centred", landscape, square, [](CropEditing& e) { return e.crop; }, {500, 0, 3000, 3000}},
        {"width below 1 becomes 1",
         landscape,
         square,
         [](CropEditing& e) { return e.setWidth(0.5); },
         {1999.5, 1499.5, 1, 1}},
        {"width beyond the largest",
         landscape,
         square,
         [](CropEditing& e) { return e.setWidth(10000); },
         {500, 0, 3000, 3000}},
        {"height through the aspect",
         landscape,
         {1000, 500},
         [](CropEditing& e) { return e.setHeight(500); },
         {1500, 1250, 1000, 500}},
        {"move past the right edge",
         landscape,
         square,
         [](CropEditing& e) { return e.move(5000, -10); },
         {1000, 0, 3000, 3000}},
        {"move to a negative x",
         landscape,
         square,
         [](CropEditing& e) { return e.moveTo(-20, std::nullopt); },
         {0, 0, 3000, 3000}},
        {"move to y only keeps x",
         landscape,
         square,
         [](CropEditing& e) {
             // Shrinks the crop first: at full size its height fills the source and y could only
             // be 0.
             e.setCrop(100, 100, 1000);
             return e.moveTo(std::nullopt, 250);
         },
         {100, 250, 1000, 1000}},
        {"zoom by half keeps the centre",
         landscape,
         square,
         [](CropEditing& e) { return e.zoom(0.5); },
         {1250, 750, 1500, 1500}},
        {"zoom near an edge is pushed inside",
         landscape,
         square,
         [](CropEditing& e) {
             // The centre is now (3000, 1000). Zooming to 2800 puts the origin at (1600, -400),
             // which is pushed to x = 4000 - 2800 = 1200 and y = 0.
             e.setCrop(2000, 0, 2000);
             return e.zoom(1.4);
         },
         {1200, 0, 2800, 2800}},
        {"set crop ignores the height and clamps",
         landscape,
         square,
         [](CropEditing& e) { return e.setCrop(-5, 2990, 400.5, 7); },
         {0, 2599.5, 400.5, 400.5}},
        {"centre on a corner",
         landscape,
         square,
         [](CropEditing& e) {
             // With 1000 pixels a side, centring on (4000, 0) asks for the origin (3500, -500),
             // and clamping gives (3000, 0).
             e.setWidth(1000);
             return e.centre(1, 0);
         },
         {3000, 0, 1000, 1000}},
        {"reset",
         landscape,
         square,
         [](CropEditing& e) {
             // Moves the crop away from its starting state, otherwise a reset that did nothing
             // would pass.
             e.setCrop(0, 0, 10);
             return e.reset();
         },
         {500, 0, 3000, 3000}},
        {"tall source, wide target",
         {3000, 4000},
         {1080, 566},
         [](CropEditing& e) { return e.move(0, 1e6); },
         {0, 4000 - 3000.0 * 566 / 1080, 3000, 3000.0 * 566 / 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CropEditing editing(c.source, c.target);
        const CropRectangle returned = c.operation(editing);
        expectCrop(returned, c.expected);
        // Exact equality, unlike expectCrop: the returned rectangle must be the stored one, not a
        // second calculation.
        EXPECT_EQ(returned, editing.crop);
        // Clamping must move or shrink the crop as a whole; cutting one side alone would break
        // this ratio.
        EXPECT_NEAR(editing.crop.width / editing.crop.height, editing.aspect(), 1e-9);
    }

    // A given crop is clamped from its x, y and width.
    expectCrop(CropEditing(landscape, square, CropRectangle{-5, 10, 5000, 1}).crop, {0, 0, 3000, 3000});
}

TEST(CropEditing, ScaleAndOverridePatch)
{
    // Scale is target width over crop width, so a 1080 wide crop for a 1080 wide target is exactly
    // 1 and does not count as upscaling.
    CropEditing editing(landscape, square, CropRectangle{0, 0, 1080, 1080});
    EXPECT_DOUBLE_EQ(editing.scale(), 1);
    EXPECT_FALSE(editing.upscales());
    editing.setCrop(0, 0, 1079.9);
    EXPECT_TRUE(editing.upscales());
    // Writes the field directly, past the clamping of setCrop, to reach the lower bound of 1e-9 on
    // the divisor in scale().
    editing.crop.width = 0;
    EXPECT_DOUBLE_EQ(editing.scale(), 1080 / 1e-9);
    EXPECT_DOUBLE_EQ(editing.targetWidth(), 1080);

    editing.setCrop(5, 6, 2000);
    const OverridePatch refused = editing.overridePatch(false);
    EXPECT_EQ(refused.crop, editing.crop);
    EXPECT_FALSE(refused.upscaling);
    // The patch leaves its other fields unset, so applying a crop edit carries no other decision
    // with it.
    EXPECT_FALSE(refused.skip || refused.focalPoint || refused.format || refused.fit);
    EXPECT_EQ(editing.overridePatch(true).upscaling, UpscalingPolicy::permitted);
}

TEST(CropEditing, FromAPlannedOutputUsesTheRegionWithoutItsHeight)
{
    PlannedOutput output;
    // Without a geometry there is no region to start from, so no editor is returned.
    EXPECT_FALSE(CropEditing::forOutput(output));

    GeometryPlan geometry;
    geometry.sourceSize = landscape;
    // The height 999 does not match the square target. The crop takes 2000 from the width, and 50
    // + 2000 still fits in 3000, so the origin stays put.
    geometry.region = PixelRect{100, 50, 2000, 999};
    geometry.canvasSize = square;
    output.geometry = geometry;
    const auto editing = CropEditing::forOutput(output);
    ASSERT_TRUE(editing);
    EXPECT_EQ(editing->sourceSize, landscape);
    EXPECT_EQ(editing->target, square);
    EXPECT_EQ(editing->crop, (CropRectangle{100, 50, 2000, 2000}));
}
