/*
 * Checks where a crop of a given shape lands on an image, and on what basis it was placed.
 * analysisWith builds an analysis from optional mask bounds, object rectangles and attention
 * rectangles. The crop takes its place from the first of these that is present, in that order, and
 * otherwise from the image centre. The later tests cover target shapes, JSON, and a crop built
 * from a stored region without an analysis.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/subject/SubjectCrop.h"

using namespace veltrane;
using Basis = SubjectCrop::Basis;

namespace {

// Without bounds maskStatistics stays unset, which differs from statistics that are present but
// hold no bounds. A later test sets that second state by hand.
SubjectAnalysis analysisWith(PixelSize size, std::optional<PixelRect> bounds, std::vector<PixelRect> objects = {},
                             std::vector<PixelRect> attention = {})
{
    SubjectAnalysis analysis;
    analysis.imageSize = size;
    if (bounds) {
        SubjectAnalysis::MaskStatistics statistics;
        statistics.subjectBounds = bounds;
        analysis.maskStatistics = statistics;
    }
    analysis.objects = std::move(objects);
    analysis.attention = std::move(attention);
    return analysis;
}

} // namespace

TEST(SubjectCrop, CentresOnTheRegionAndClampsToTheImage)
{
    // The largest 1:1 crop of a 100 by 50 image is 50 by 50. In the first row the region's centre
    // is (70, 20), which gives x = 70 - 25 = 45 and y = 20 - 25 = -5, raised to 0.
    const struct {
        std::optional<PixelRect> bounds;
        CropRectangle crop;
        bool contains;
        Basis basis;
    } cases[] = {
        {PixelRect{60, 10, 20, 20}, {45, 0, 50, 50}, true, Basis::mask},
        {PixelRect{90, 0, 10, 10}, {50, 0, 50, 50}, true, Basis::mask},  // far edge wins
        {PixelRect{0, 0, 100, 50}, {25, 0, 50, 50}, false, Basis::mask}, // region wider than the crop
        {PixelRect{0, 0, 4, 4}, {0, 0, 50, 50}, true, Basis::mask},      // clamped to 0 first
        {std::nullopt, {25, 0, 50, 50}, false, Basis::centre},
    };
    for (const auto& c : cases) {
        const SubjectCrop crop(analysisWith({100, 50}, c.bounds), PixelSize{1, 1});
        EXPECT_EQ(crop, SubjectCrop(c.crop, c.contains, c.basis)) << (c.bounds ? c.bounds->description() : "none");
    }
}

TEST(SubjectCrop, ObjectnessBeforeAttentionAndNeverMerged)
{
    const std::vector<PixelRect> objects{{10, 10, 20, 20}, {50, 0, 10, 10}};
    const std::vector<PixelRect> attention{{0, 0, 100, 50}};
    SubjectAnalysis analysis = analysisWith({100, 50}, std::nullopt, objects, attention);
    // The two objects span x 10 to 60 and y 0 to 30, so their union is 50 by 30. Had the attention
    // rectangle been merged in, the region would be the whole image.
    EXPECT_EQ(analysis.subjectRegion(), (PixelRect{10, 0, 50, 30}));
    EXPECT_EQ(SubjectCrop(analysis, {1, 1}).basis, Basis::saliency);

    analysis.objects.clear();
    EXPECT_EQ(analysis.subjectRegion(), (PixelRect{0, 0, 100, 50}));
    EXPECT_EQ(SubjectCrop(analysis, {1, 1}).basis, Basis::saliency);

    // Statistics without bounds leave the rectangles in charge.
    analysis.maskStatistics = SubjectAnalysis::MaskStatistics{};
    analysis.objects = objects;
    EXPECT_EQ(analysis.subjectRegion(), (PixelRect{10, 0, 50, 30}));
}

TEST(SubjectCrop, ShapeOfTheTarget)
{
    const SubjectCrop wide(analysisWith({4000, 3000}, std::nullopt), PixelSize{16, 9});
    // The width limits this crop: 4000 × 9 / 16 = 2250, which fits in 3000.
    EXPECT_EQ(wide.crop.width, 4000);
    EXPECT_EQ(wide.crop.height, 2250);
    // A height below 1 counts as 1.
    const SubjectCrop flat(analysisWith({100, 50}, std::nullopt), PixelSize{1, 0});
    EXPECT_EQ(flat.crop.width, 50);
    EXPECT_EQ(flat.crop.height, 50);
    // A crop computed back a hair taller than the image sits at that tiny negative y.
    const SubjectCrop tall(analysisWith({1000, 333}, PixelRect{0, 0, 1000, 333}), PixelSize{3, 1});
    // Here the height is the limit, as 333 × 3 = 999 is below 1000. The expected y is derived from
    // the crop's own height, so the check holds whatever the rounding leaves.
    EXPECT_EQ(tall.crop.y, 333 - tall.crop.height);
}

TEST(SubjectCrop, JsonRoundTripAndRefusals)
{
    const SubjectCrop crop(CropRectangle{1.5, 2, 30, 40}, true, Basis::saliency);
    const Json written = crop.toJson();
    EXPECT_EQ(written["basis"], "saliency");
    EXPECT_EQ(SubjectCrop::fromJson(written), crop);
    Json unknown = written;
    unknown["basis"] = "middle";
    EXPECT_THROW(SubjectCrop::fromJson(unknown), JsonDecodingError);
    Json missing = written;
    missing.erase("containsSubject");
    EXPECT_THROW(SubjectCrop::fromJson(missing), JsonDecodingError);
}

TEST(SubjectCrop, FromARememberedRegionAsASaliencyCropWithTheRememberedBasis)
{
    const PixelRect region{100, 100, 200, 300};
    // The targets give a full square, a wide crop of 1000 by 562.5 and a narrow one of 250 by
    // 1000, so both constructors must agree on each axis.
    for (const PixelSize target : {PixelSize{1, 1}, PixelSize{16, 9}, PixelSize{1, 4}}) {
        const SubjectCrop saliency(analysisWith({1000, 1000}, std::nullopt, {region}), target);
        const SubjectCrop remembered({1000, 1000}, region, Basis::mask, target);
        EXPECT_EQ(remembered, SubjectCrop(saliency.crop, saliency.containsSubject, Basis::mask));
    }
    // With no region the basis passed in is dropped, and the crop reports the centre.
    const SubjectCrop centred({1000, 500}, std::nullopt, Basis::mask, {1, 1});
    EXPECT_EQ(centred, SubjectCrop(CropRectangle{250, 0, 500, 500}, false, Basis::centre));
}
