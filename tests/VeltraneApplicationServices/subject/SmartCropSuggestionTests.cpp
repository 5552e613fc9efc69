/*
 * Checks how a crop suggestion is worked out and which parts of the subject it loses. The first
 * test feeds fixed rectangles straight to cutRegionsOf; the second goes through the constructor
 * that takes a SubjectSummary and a target ratio, and reads the resulting crop, basis and cut
 * regions. Rectangles are x, y, width, height, and the expected lists fix the order of the strips
 * as well as their sizes.
 */
#include <gtest/gtest.h>

#include "VeltraneApplicationServices/subject/SmartCropSuggestion.h"

using namespace veltrane;
using Basis = SubjectCrop::Basis;

TEST(SmartCropSuggestion, CutRegionsAreTheStripsOfTheSubjectOutsideTheCrop)
{
    // Spans x 100 to 300 and y 100 to 400. Strips above and below take the subject's full width,
    // and side strips only the height left between them, so none overlap: the crop {150, 200, 100,
    // 100} gives 200 wide strips at y 100 and 300, then 50 wide ones at x 100 and 250.
    const PixelRect subject{100, 100, 200, 300};
    const struct {
        const char* name;
        CropRectangle crop;
        std::vector<PixelRect> regions;
    } cases[] = {
        {"below and left", {150, 50, 400, 250}, {{100, 300, 200, 100}, {100, 100, 50, 200}}},
        {"contains the subject", {50, 50, 400, 400}, {}},
        {"exactly the subject", {100, 100, 200, 300}, {}},
        {"beside the subject", {310, 100, 50, 50}, {subject}},
        {"touching edge only", {300, 100, 50, 50}, {subject}},
        {"inside: all four",
         {150, 200, 100, 100},
         {{100, 100, 200, 100}, {100, 300, 200, 100}, {100, 200, 50, 100}, {250, 200, 50, 100}}},
        {"above and right", {50, 250, 200, 400}, {{100, 100, 200, 150}, {250, 250, 50, 150}}},
        // Edges half a pixel in: the strips' sizes are rounded differences.
        {"half pixels", {100.5, 99.5, 199.0, 300.0}, {{100, 400, 200, 1}, {100, 100, 1, 300}, {300, 100, 1, 300}}},
        // A strip thinner than half a pixel rounds to nothing and is dropped.
        {"thin strip", {100.4, 100, 199.6, 300}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SmartCropSuggestion::cutRegionsOf(subject, c.crop), c.regions);
    }
}

TEST(SmartCropSuggestion, FromASummary)
{
    const SubjectSummary withRegion{{1000, 1000}, PixelRect{100, 100, 200, 300}, Basis::mask};
    const SmartCropSuggestion square(withRegion, {1, 1});
    const SubjectCrop expected({1000, 1000}, PixelRect{100, 100, 200, 300}, Basis::mask, {1, 1});
    EXPECT_EQ(square.crop, expected.crop);
    EXPECT_EQ(square.containsSubject, expected.containsSubject);
    EXPECT_EQ(square.basis, Basis::mask);
    EXPECT_TRUE(square.cutRegions.empty());

    // A narrow target cuts the subject at its sides.
    const SmartCropSuggestion narrow(withRegion, {1, 10});
    // The full height of 1000 at 1:10 gives a width of 100, centred on the subject's middle at x
    // 200, hence the start at 150.
    EXPECT_EQ(narrow.crop, (CropRectangle{150, 0, 100, 1000}));
    EXPECT_FALSE(narrow.containsSubject);
    EXPECT_EQ(narrow.cutRegions, (std::vector<PixelRect>{{100, 100, 50, 300}, {250, 100, 50, 300}}));
    EXPECT_EQ(narrow.toJson()["cutRegions"].size(), 2u);

    // Without a region the basis becomes centre although the summary says saliency, and the 400
    // wide square starts at (800 - 400) / 2 = 200.
    const SmartCropSuggestion centred(SubjectSummary{{800, 400}, std::nullopt, Basis::saliency}, {1, 1});
    EXPECT_EQ(centred, SmartCropSuggestion(CropRectangle{200, 0, 400, 400}, false, {}, Basis::centre));
}
