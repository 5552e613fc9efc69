/*
 * Checks which reasons passthroughPlanner::assess gives against handing a source through
 * unchanged. The tests start from a Situation whose source, request and plan agree, change some of
 * its members and compare the resulting list of reasons, order included. An assessment is eligible
 * exactly when that list is empty, which the table test checks for each of its rows. The last test
 * looks at the encoder descriptor that stands for a passed-through source.
 */
#include <gtest/gtest.h>

#include <functional>

#include "VeltraneEngine/optimisation/PassthroughPlanner.h"

using namespace veltrane;

namespace {

const std::string formatReason = "The output format differs from the source format.";
const std::string geometryReason = "The request changes the image geometry.";
const std::string maskReason = "Background Removal changes the image's transparency.";
const std::string colourReason = "The request converts the colours to sRGB.";
const std::string depthReason = "The request changes the bit depth.";
const std::string alphaReason = "The output would not carry the source's alpha channel.";
const std::string removesReason = "The metadata policy removes metadata the source carries.";
const std::string orientationReason = "The source has an orientation tag and the request normalises orientation.";
const std::string profileReason =
    "The source has no embedded colour profile; outputs embed the profile they were interpreted with.";
const std::string gainMapReason = "The source carries an HDR gain map, which outputs do not carry.";
const std::string rangeReason = "The source is floating-point, HDR or extended-range.";

// A 16-bit PNG with alpha, orientation 1, an embedded profile and no descriptive metadata.
SourceInspection matchingSource()
{
    SourceInspection inspection;
    inspection.fileName = "source.png";
    inspection.format = ImageFormat::png;
    // Encoded and display size agree and equal the sizes in matchingPlan, so geometry gives no
    // reason until a test changes it.
    inspection.encodedPixelSize = inspection.displayPixelSize = PixelSize{120, 80};
    inspection.orientation = Determination<std::int64_t>::known(1);
    inspection.bitsPerComponent = Determination<std::int64_t>::known(16);
    inspection.hasAlpha = Determination<bool>::known(true);
    inspection.colourSpaceName = Determination<std::string>::known("kCGColorSpaceDisplayP3");
    // Without a profile here every case would also carry profileReason, and no difference could be
    // shown alone.
    inspection.embeddedICCProfile = ICCProfileSummary{548, std::string(64, 'a'), "Display P3"};
    return inspection;
}

// The plan that leaves matchingSource as it is: one size throughout, a region covering all of 120
// by 80, and the source's own 16 bits and alpha. Change the two functions together, or the
// "identical" case stops being free of reasons.
PreparationPlan matchingPlan()
{
    PreparationPlan plan;
    plan.geometry.sourceSize = plan.geometry.contentSize = plan.geometry.canvasSize = PixelSize{120, 80};
    plan.geometry.region = PixelRect{0, 0, 120, 80};
    plan.outputColourModel = "RGB";
    plan.outputBitsPerComponent = 16;
    plan.outputHasAlpha = true;
    return plan;
}

// The inputs of one assessment. The member initialisers build a new matching source and plan for
// each object, so what one case changes cannot reach the next.
struct Situation {
    SourceInspection inspection = matchingSource();
    TransformRequest request;
    PreparationPlan plan = matchingPlan();
    OrientationPolicy orientation = OrientationPolicy::normalize;
    ImageFormat output = ImageFormat::png;
    // Optional because assess also accepts no policy at all. Preserve is the default, under which
    // planRemoves alone gives no reason.
    std::optional<MetadataPolicy> policy = MetadataPolicy::preserve;
    bool planRemoves = false;
    passthroughPlanner::NeverCarried neverCarried;

    PassthroughAssessment assess() const
    {
        return passthroughPlanner::assess(inspection, request, plan, orientation, output, policy, planRemoves,
                                          neverCarried);
    }
};

} // namespace

TEST(PassthroughPlanner, EachDifferenceGivesItsReasonAlone)
{
    // A row's change edits a fresh Situation, and reasons is the complete expected list, so an
    // additional reason fails the row just as a missing one does.
    struct Case {
        const char* what;
        std::function<void(Situation&)> change;
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {"identical", [](Situation&) {}, {}},
        {"orientation tag kept",
         [](Situation& s) {
             // Orientation 6 would need turning, but with the tag kept there is nothing to apply.
             // Under the default normalize policy, orientation 8 further down does give a reason.
             s.inspection.orientation = Determination<std::int64_t>::known(6);
             s.orientation = OrientationPolicy::preserveTag;
         },
         {}},
        {"other format", [](Situation& s) { s.output = ImageFormat::jpeg; }, {formatReason}},
        {"no format", [](Situation& s) { s.inspection.format.reset(); }, {formatReason}},
        {"cropped",
         [](Situation& s) {
             // Only the region moves, losing one column; the three sizes in the plan stay at 120
             // by 80. The region by itself must count as a geometry change.
             s.plan.geometry.region = PixelRect{1, 0, 119, 80};
         },
         {geometryReason}},
        {"mask",
         [](Situation& s) {
             s.request.subjectMask = SubjectMaskReference{std::string(64, 'b'), {120, 80}, std::string(64, 'c')};
         },
         {maskReason}},
        {"convert from P3", [](Situation& s) { s.request.colour = ColourPolicy::convertToSRGB; }, {colourReason}},
        {"convert from known sRGB",
         [](Situation& s) {
             // A conversion to sRGB changes nothing when the source is known to be sRGB, so the
             // request alone is no reason.
             s.request.colour = ColourPolicy::convertToSRGB;
             s.inspection.colourSpaceName = Determination<std::string>::known("kCGColorSpaceSRGB");
         },
         {}},
        {"convert from undetermined space",
         [](Situation& s) {
             s.request.colour = ColourPolicy::convertToSRGB;
             s.inspection.colourSpaceName = Determination<std::string>::undetermined();
         },
         {colourReason}},
        {"convert from malformed space",
         [](Situation& s) {
             // The malformed value holds the very name that passes above, yet still gives the
             // reason: only a known colour space shows that the conversion is needless.
             s.request.colour = ColourPolicy::convertToSRGB;
             s.inspection.colourSpaceName = Determination<std::string>::malformed("kCGColorSpaceSRGB");
         },
         {colourReason}},
        {"bit depth", [](Situation& s) { s.plan.outputBitsPerComponent = 8; }, {depthReason}},
        {"bit depth of an indexed source",
         [](Situation& s) {
             // An indexed source's 4 bits count palette indices rather than colour levels, so 8
             // output bits are no change of depth.
             s.plan.outputBitsPerComponent = 8;
             s.inspection.bitsPerComponent = Determination<std::int64_t>::known(4);
             s.inspection.isIndexed = true;
         },
         {}},
        // Grey levels of 1, 2 or 4 bits are only repeated by 8 bits; not by 16, and
        // an RGB source of few bits is no grey one.
        {"1-bit grey source, 8-bit output",
         [](Situation& s) {
             // The matching plan has 16 bits, so the rows about 8-bit output must set it.
             // Repeating the bits turns the grey levels 0 and 1 into 0 and 255.
             s.plan.outputBitsPerComponent = 8;
             s.inspection.bitsPerComponent = Determination<std::int64_t>::known(1);
             s.inspection.colourModel = Determination<std::string>::known("Gray");
         },
         {}},
        {"4-bit grey source, 8-bit output",
         [](Situation& s) {
             // Each 4-bit level is written twice to fill 8 bits, so 0xA becomes 0xAA and no two
             // levels merge.
             s.plan.outputBitsPerComponent = 8;
             s.inspection.bitsPerComponent = Determination<std::int64_t>::known(4);
             s.inspection.colourModel = Determination<std::string>::known("Gray");
         },
         {}},
        {"2-bit grey source, 16-bit output",
         [](Situation& s) {
             // The plan keeps its 16 bits here, and that alone separates this row from the grey
             // rows above that give no reason.
             s.inspection.bitsPerComponent = Determination<std::int64_t>::known(2);
             s.inspection.colourModel = Determination<std::string>::known("Gray");
         },
         {depthReason}},
        {"4-bit source of undetermined colour model, 8-bit output",
         [](Situation& s) {
             // The colour model is not set, and without a known grey the exemption for few bits
             // does not apply.
             s.plan.outputBitsPerComponent = 8;
             s.inspection.bitsPerComponent = Determination<std::int64_t>::known(4);
         },
         {depthReason}},
        {"bit depth undetermined",
         [](Situation& s) {
             // A depth that was not determined cannot be said to differ, so there is no reason.
             // Colour goes the other way: an undetermined colour space does give one.
             s.plan.outputBitsPerComponent = 8;
             s.inspection.bitsPerComponent = Determination<std::int64_t>::undetermined();
         },
         {}},
        {"alpha dropped", [](Situation& s) { s.plan.outputHasAlpha = false; }, {alphaReason}},
        {"alpha undetermined",
         [](Situation& s) {
             // Only a known alpha channel can be lost; a malformed answer is treated like no
             // alpha.
             s.plan.outputHasAlpha = false;
             s.inspection.hasAlpha = Determination<bool>::malformed("maybe");
         },
         {}},
        {"plan removes under clean",
         [](Situation& s) {
             // The source lists no descriptive metadata, so the general removal reason is given
             // instead of the one that names fields.
             s.policy = MetadataPolicy::clean;
             s.planRemoves = true;
         },
         {removesReason}},
        {"plan removes without a policy",
         [](Situation& s) {
             // A missing policy does not act like preserve: a removing plan still gives its
             // reason.
             s.policy.reset();
             s.planRemoves = true;
         },
         {removesReason}},
        {"plan removes under preserve", [](Situation& s) { s.planRemoves = true; }, {}},
        // Preserve keeps everything else, but no output carries these.
        {"thumbnail under preserve",
         [](Situation& s) {
             // With planRemoves alone, the preserve row above stays eligible. The flag for the
             // thumbnail is what adds a reason here, and it does so without the general removal
             // reason beside it.
             s.planRemoves = true;
             s.neverCarried.thumbnail = true;
         },
         {passthroughPlanner::thumbnailReason}},
        {"content credentials under preserve",
         [](Situation& s) { s.neverCarried.provenance = true; },
         {passthroughPlanner::provenanceReason}},
        {"orientation normalised",
         [](Situation& s) { s.inspection.orientation = Determination<std::int64_t>::known(8); },
         {orientationReason}},
        {"orientation malformed",
         [](Situation& s) { s.inspection.orientation = Determination<std::int64_t>::malformed("9"); },
         {}},
        {"no profile", [](Situation& s) { s.inspection.embeddedICCProfile.reset(); }, {profileReason}},
        {"gain map", [](Situation& s) { s.inspection.hasGainMap = true; }, {gainMapReason}},
        {"HDR and floating point",
         [](Situation& s) {
             // Three flags are set and one reason is expected: they share a single check, so the
             // text must not appear three times.
             s.inspection.isHDR = true;
             s.inspection.isFloatingPoint = true;
             s.inspection.usesExtendedRange = true;
         },
         {rangeReason}},
    };
    // The trace puts the row's name into any failure message, as the expectations are the same
    // lines for all rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Situation situation;
        c.change(situation);
        const PassthroughAssessment assessment = situation.assess();
        EXPECT_EQ(assessment.reasons, c.reasons);
        EXPECT_EQ(assessment.eligible, c.reasons.empty());
    }
}

// With named fields present, the reason lists them in the inspection's order, joined by a comma
// and a space. The general removal reason must then stay out although planRemoves is set, or one
// removal would be reported twice.
TEST(PassthroughPlanner, DescriptiveMetadataNamesBothAndExcludesTheGeneralRemoval)
{
    Situation situation;
    situation.inspection.descriptiveMetadata = {"exif:DateTimeOriginal", "xmp:CreatorTool"};
    situation.policy = MetadataPolicy::clean;
    situation.planRemoves = true;
    EXPECT_EQ(situation.assess().reasons,
              std::vector<std::string>{"The source carries descriptive metadata (exif:DateTimeOriginal, "
                                       "xmp:CreatorTool) that the metadata policy would remove."});

    // Only the policy changes; the named fields and planRemoves stay as they were, and preserve
    // makes both harmless.
    situation.policy = MetadataPolicy::preserve;
    EXPECT_TRUE(situation.assess().eligible);
}

// Fixes the order in which assess lists its reasons by making them all apply at once, except the
// general removal reason, which gives way to the one naming fields. Since the vectors are compared
// in order, moving a check inside assess fails this test.
TEST(PassthroughPlanner, EveryReasonInItsOrder)
{
    Situation situation;
    situation.inspection.format.reset();
    // The sizes and the region still match, so the resampling flag must be enough for the geometry
    // reason.
    situation.plan.geometry.resamples = true;
    situation.request.subjectMask = SubjectMaskReference{std::string(64, 'b'), {120, 80}, std::string(64, 'c')};
    situation.request.colour = ColourPolicy::convertToSRGB;
    situation.plan.outputBitsPerComponent = 8;
    situation.plan.outputHasAlpha = false;
    situation.inspection.descriptiveMetadata = {"dc:title"};
    situation.policy = MetadataPolicy::privacy;
    // The situation's orientation policy is normalize by default, so a known 3 is all this reason
    // needs.
    situation.inspection.orientation = Determination<std::int64_t>::known(3);
    situation.inspection.embeddedICCProfile.reset();
    situation.inspection.hasGainMap = true;
    situation.inspection.usesExtendedRange = true;

    const PassthroughAssessment assessment = situation.assess();
    EXPECT_FALSE(assessment.eligible);
    EXPECT_EQ(assessment.reasons,
              (std::vector<std::string>{
                  formatReason, geometryReason, maskReason, colourReason, depthReason, alphaReason,
                  "The source carries descriptive metadata (dc:title) that the metadata policy would remove.",
                  orientationReason, profileReason, gainMapReason, rangeReason}));
    // Goes through the JSON text and back, so writing and parsing must both keep the eligibility
    // and the order of the reasons.
    EXPECT_EQ(PassthroughAssessment::fromJson(Json::parse(assessment.toJson().dump())), assessment);
    EXPECT_EQ(assessment.toJson()["reasons"].size(), 11u);
}

// Compares the complete descriptor as JSON, so a field added, renamed or given another value must
// be changed here too.
TEST(PassthroughPlanner, EncoderDescriptorOfThePassedThroughSource)
{
    const EncoderDescriptor descriptor = passthroughPlanner::encoderDescriptor(ImageFormat::webp);
    EXPECT_EQ(descriptor.toJson(), Json::parse(R"({
        "id": "veltrane.passthrough", "name": "Source passthrough", "implementation": "engine",
        "version": "engine 1.0.0", "format": "webp", "supportsLossless": true, "supportsLossy": false,
        "bitDepths": [8, 16], "supportsAlpha": true, "supportsGrayscale": true, "embedsICCProfile": true,
        "writesOrientationTag": true, "maxPixelDimension": 2147483647, "uncontrolledParameters": [],
        "internalMemoryFactorLossless": 0.0, "internalMemoryFactorLossy": 1.0,
        "searchesLosslessCandidates": false, "internalMemoryFixedBytesLossless": 0})"));
    // A second format shows that the field follows the argument.
    EXPECT_EQ(passthroughPlanner::encoderDescriptor(ImageFormat::jpeg).format, ImageFormat::jpeg);
}
