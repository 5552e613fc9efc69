// A palette PNG source through the whole lossless path: decoded as indices,
// cropped and expanded by the preparer, found by the lossless search, and
// written so that it decodes to exactly the prepared pixels.

#include <algorithm>

#include <gtest/gtest.h>

#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "tests/support/TemporaryDirectory.h"

namespace veltrane {
namespace {

using Kind = AppliedTransformation::Kind;

TEST(PaletteSource, CroppedAndReencodedRecordsTheExpansionFirstAndRoundTripsExactly)
{
    testing::TemporaryDirectory directory;
    const auto source = directory / "palette.png";
    ASSERT_TRUE(testing::runTool("convert -seed 4 -size 40x30 plasma: -colors 12 PNG8:" + source.string()));
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    const DecodedImage decoded = decoder.decode(source, ResourceLimits::defaults(), OrientationPolicy::normalize);
    ASSERT_EQ(decoded.image.colourSpace()->model(), platform::ColourModel::indexed);

    TransformRequest request;
    request.crop = CropRectangle{5, 4, 20, 15};
    const LosslessPNGEncoder encoder;
    EncodingSettings settings = EncodingSettings::losslessPNG();
    settings.timeBudgetSeconds = 600.0;
    const PreparationPlan plan = preparationPlanner::plan(decoded.inspection, request, OrientationPolicy::normalize,
                                                          encoder.descriptor(), settings, ResourceLimits::defaults());
    const PreparedReference reference = imagePreparer::prepare(decoded, request, plan.geometry, encoder.descriptor());
    std::vector<Kind> kinds;
    for (const auto& step : reference.description.transformations)
        kinds.push_back(step.kind);
    // The untagged source also records the profile it is read in, before both.
    const auto expanded = std::find(kinds.begin(), kinds.end(), Kind::paletteExpanded);
    const auto cropped = std::find(kinds.begin(), kinds.end(), Kind::cropped);
    ASSERT_NE(expanded, kinds.end());
    ASSERT_NE(cropped, kinds.end());
    EXPECT_LT(expanded, cropped);

    const EncodedImage encoded = encoder.encode(reference, settings);
    EXPECT_TRUE(LosslessPNGEncoder::isExactCopy(encoded.data, reference.image));
    // Twelve colours: the search finds a palette representation.
    ASSERT_TRUE(encoded.applied.search);
    EXPECT_EQ(encoded.applied.search->selected.rfind("palette", 0), 0u) << encoded.applied.search->selected;
}

} // namespace
} // namespace veltrane
