// A camera-style JPEG made with ImageMagick and exiftool, inspected and planned as
// a conversion does, then judged for passthrough.

#include <gtest/gtest.h>

#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;

namespace {

// The fixture is stripped and gets no profile back, so this reason is the last one in both
// assessments below.
const std::string profileReason =
    "The source has no embedded colour profile; outputs embed the profile they were interpreted with.";

// Takes the steps in the order a conversion needs them: inspect the file, make a preparation plan
// for JPEG at quality 0.9, find out whether the metadata plan removes anything, then assess. The
// same identity transform goes to the plan and to the assessment, so the two cannot disagree about
// the request.
PassthroughAssessment assessFile(const std::filesystem::path& file, OrientationPolicy orientation,
                                 MetadataPolicy policy)
{
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    const SourceInspection inspection = inspector.inspect(file);
    const EncodingSettings settings = EncodingSettings::jpeg(0.9);
    const PreparationPlan plan =
        preparationPlanner::plan(inspection, TransformRequest::identity(), orientation,
                                 ImageIOEncoder::jpeg()->descriptor(), settings, ResourceLimits::defaults());
    const std::vector<std::uint8_t> bytes = veltrane::testing::readBytes(file);
    // The metadata plan is made from the file's bytes, not from the inspection, and only whether
    // its removed list is empty goes on to assess.
    const bool removes = !metadataPlanner::plan(bytes, metadataInspector::readMetadata(bytes), policy).removed.empty();
    return passthroughPlanner::assess(inspection, TransformRequest::identity(), plan, orientation, ImageFormat::jpeg,
                                      policy, removes);
}

} // namespace

TEST(PassthroughEndToEnd, CameraJPEGWithMetadataButNoProfile)
{
    // GTEST_SKIP returns from the test, so nothing below runs unless both tools are there.
    if (!veltrane::testing::toolAvailable("convert") || !veltrane::testing::toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixture";
    const veltrane::testing::TemporaryDirectory directory;
    const auto photo = directory / "camera.jpg";
    const auto thumbnail = directory / "thumb.jpg";
    // -strip leaves no profile or metadata behind, so the tags found later are those exiftool adds
    // below.
    veltrane::testing::makeImage(photo, "-seed 7 -size 160x120 plasma:fractal -strip -quality 90");
    veltrane::testing::makeImage(thumbnail, "-size 32x24 xc:gray -strip");
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -Make=Maker -Model=Camera "
                                           "'-DateTimeOriginal=2024:05:01 10:00:00' -XMP-dc:Title=Harbour "
                                           "'-ThumbnailImage<=" +
                                           thumbnail.string() + "' " + photo.string()));

    const PassthroughAssessment clean = assessFile(photo, OrientationPolicy::normalize, MetadataPolicy::clean);
    // ASSERT rather than EXPECT, because the lines below index both reasons.
    ASSERT_EQ(clean.reasons.size(), 2u);
    EXPECT_FALSE(clean.eligible);
    const std::string& metadataReason = clean.reasons[0];
    // rfind from position 0 tests only the prefix. The list in brackets is searched for names
    // rather than compared whole, so other names may stand in it too.
    EXPECT_EQ(metadataReason.rfind("The source carries descriptive metadata (", 0), 0u) << metadataReason;
    for (const char* name : {"dc:title, ", "tiff:Make, ", "tiff:Model"})
        EXPECT_NE(metadataReason.find(name), std::string::npos) << name;
    // The closing words are exactly 40 characters long, so a change of wording must change this
    // number as well.
    EXPECT_EQ(metadataReason.substr(metadataReason.size() - 40), ") that the metadata policy would remove.");
    EXPECT_EQ(clean.reasons[1], profileReason);

    // The same file under preserve loses the metadata reason, although its tags are still there.
    const PassthroughAssessment preserve = assessFile(photo, OrientationPolicy::preserveTag, MetadataPolicy::preserve);
    EXPECT_EQ(preserve.reasons, std::vector<std::string>{profileReason});
}
