/*
 * These tests drive the preparation planner with small variations of one working request, a 4000 ×
 * 3000 sRGB photo going into a lossy JPEG, and check which refusal or which plan comes out. A case
 * bundles the planner's inputs, and two helpers run it, one expecting an error and one expecting a
 * plan. Most tests are tables whose rows change a fresh case, while the refusal-order test repairs
 * a single case step by step, so its rows depend on their sequence. The memory tests fill in the
 * memory model's inputs by hand and compare its estimate with the one in the plan, so they check
 * what the planner feeds the model, not the model's own arithmetic.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/LanczosResampler.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;
using Category = EngineError::Category;

namespace {

// Differs from the shared test encoder where the memory estimates and the size
// limit are put to the test.
EncoderDescriptor encoder(std::string id, ImageFormat format, bool alpha, bool grey, std::vector<std::int64_t> depths)
{
    // The shared fixture supplies whatever is not overridden below. The factors 1.5 and 0.25 are
    // exact in binary, so expected byte counts built from them carry no rounding error. The 4096
    // fixed bytes belong to lossless encoding, and lossy cases expect 0.
    EncoderDescriptor d = veltrane::testing::systemEncoder(std::move(id), format, alpha, std::move(depths));
    d.supportsGrayscale = grey;
    d.maxPixelDimension = 65500;
    d.internalMemoryFactorLossless = 1.5;
    d.internalMemoryFactorLossy = 0.25;
    d.internalMemoryFixedBytesLossless = 4096;
    return d;
}

EncoderDescriptor jpegEncoder() { return encoder("test.jpeg", ImageFormat::jpeg, false, true, {8}); }
EncoderDescriptor pngEncoder() { return encoder("test.png", ImageFormat::png, true, true, {8, 16}); }

EncodingSettings jpegSettings()
{
    EncodingSettings s;
    s.format = ImageFormat::jpeg;
    s.compression = Compression::lossy(0.85);
    return s;
}

EncodingSettings pngSettings()
{
    EncodingSettings s;
    s.format = ImageFormat::png;
    s.compression = Compression::lossless();
    return s;
}

// An 8-bit sRGB RGB JPEG of 4000 × 3000, upright, tagged.
SourceInspection photo() { return veltrane::testing::taggedSRGBPhoto(4000, 3000); }

// The planner's inputs, with defaults that together give a valid plan. A test therefore changes
// just what it is about, and a refusal can be traced to that change. Encoder and settings have to
// be changed together, because a format the encoder does not write is refused before the other
// checks in this file.
struct Case {
    OrientationPolicy policy = OrientationPolicy::normalize;
    SourceInspection inspection = photo();
    TransformRequest request;
    EncoderDescriptor encoder = jpegEncoder();
    EncodingSettings settings = jpegSettings();
    ResourceLimits limits = ResourceLimits::defaults();
};

// Catches by reference and returns a copy, so callers can compare category, message and context at
// once. Any exception of another type passes through and fails the test by itself. If nothing is
// thrown, the failure is recorded without stopping the test, and a placeholder error is returned
// that matches no expected refusal.
EngineError refusal(const Case& c)
{
    try {
        preparationPlanner::plan(c.inspection, c.request, c.policy, c.encoder, c.settings, c.limits);
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no refusal";
    return EngineError(Category::internalFailure, "none");
}

PreparationPlan planOf(const Case& c)
{
    return preparationPlanner::plan(c.inspection, c.request, c.policy, c.encoder, c.settings, c.limits);
}

} // namespace

// Each case is built so that it also fails every later check: the refusal that
// comes out must be the earliest one.
TEST(PreparationPlannerTests, RefusesInOrderWithExactMessagesAndContexts)
{
    // Builds a case with many faults at once. Several of them work in pairs: the known orientation
    // 6 makes preserveTag need a tag the encoder cannot write, the missing profile matters because
    // untagged sources are rejected, and the mask matters because JPEG has no alpha. The missing
    // decoded size is left to the very end, where it makes the memory estimate impossible.
    const auto everythingWrong = [] {
        Case c;
        c.policy = OrientationPolicy::preserveTag;
        c.inspection.isHDR = true;
        c.inspection.usesExtendedRange = true;
        c.inspection.hasGainMap = true;
        c.inspection.orientation = Determination<std::int64_t>::known(6);
        c.inspection.colourModel = Determination<std::string>::known("CMYK");
        c.inspection.embeddedICCProfile.reset();
        c.inspection.estimatedDecodedBytes.reset();
        c.encoder.writesOrientationTag = false;
        c.request.crop = CropRectangle{0, 0, 10, 10};
        c.request.subjectMask = SubjectMaskReference{std::string(64, 'b'), {4000, 3000}, std::string(64, 'c')};
        c.request.untaggedSource = UntaggedSourcePolicy::reject;
        c.settings.format = ImageFormat::png;
        return c;
    };

    // One stage in the chain of refusals: the repair is applied first, then the error that should
    // surface next is compared. The repairs accumulate on the same case, so a new check has to be
    // inserted at its place in the planner's order, with its fault added to the starting case or
    // by the step before it.
    struct Step {
        std::string name;
        std::function<void(Case&)> repair; // removes the fault of the previous step
        EngineError expected;
    };
    const std::vector<Step> steps = {
        {"encoder validation", [](Case&) {},
         EngineError(Category::invalidRequest, "Encoder does not write the requested format.",
                     {{"encoder", "test.jpeg"}, {"format", "png"}})},
        {"hdr", [](Case& c) { c.settings = jpegSettings(); },
         EngineError(Category::unsupportedFormat,
                     "HDR sources (PQ or HLG transfer functions) are not supported: tone mapping is not available.",
                     {{"issue", "hdr"}})},
        {"extended range", [](Case& c) { c.inspection.isHDR = false; },
         EngineError(Category::unsupportedFormat,
                     "Extended-range sources are not supported: tone mapping is not available.",
                     {{"issue", "extendedRange"}})},
        {"gain map", [](Case& c) { c.inspection.usesExtendedRange = false; },
         EngineError(Category::unsupportedFormat,
                     "The source carries an HDR gain map, which processing would discard. Choose the "
                     "standard-dynamic-range base explicitly to proceed.",
                     {{"issue", "gainMap"}})},
        {"orientation tag", [](Case& c) { c.request.gainMap = GainMapPolicy::useStandardDynamicRangeBase; },
         EngineError(Category::invalidRequest,
                     "This encoder cannot write an orientation tag; normalise orientation instead.",
                     {{"issue", "orientation"}})},
        {"geometry under tag", [](Case& c) { c.encoder.writesOrientationTag = true; },
         EngineError(Category::invalidRequest, "Geometry changes require orientation normalisation.",
                     {{"issue", "orientation"}})},
        {"mask under tag", [](Case& c) { c.request.crop.reset(); },
         EngineError(Category::invalidRequest,
                     "Background Removal requires orientation normalisation: the mask is in display orientation.",
                     {{"issue", "orientation"}})},
        {"colour model", [](Case& c) { c.policy = OrientationPolicy::normalize; },
         EngineError(Category::unsupportedFormat, "The source colour model is not supported.",
                     {{"colourModel", "CMYK"}})},
        {"geometry",
         [](Case& c) {
             // This step repairs the colour model and also brings in a new geometry fault. The
             // crop that served as the earlier geometry change has been removed by now, so that
             // the mask could be reached, and the negative padding takes over until the next step
             // sets it back to 0.
             c.inspection.colourModel = Determination<std::string>::known("RGB");
             c.request.padding.right = -1;
         },
         EngineError(Category::invalidRequest, "Padding must be between 0 and the maximum pixel dimension.")},
        {"untagged", [](Case& c) { c.request.padding.right = 0; },
         EngineError(Category::invalidRequest,
                     "The source has no embedded colour profile, and untagged sources are set to be rejected.",
                     {{"issue", "untagged"}})},
        {"background removal alpha",
         [](Case& c) { c.request.untaggedSource = UntaggedSourcePolicy::interpretAsSystemDefault; },
         EngineError(Category::invalidRequest,
                     "Background Removal leaves transparent pixels and this format cannot store them. Choose a flatten "
                     "background or PNG or WebP.",
                     {{"issue", "alpha"}, {"encoder", "test.jpeg"}})},
        {"no estimate", [](Case& c) { c.request.flattenBackground = RGBColour::white(); },
         EngineError(Category::resourceLimitExceeded,
                     "The working memory for this operation cannot be estimated without overflow.")},
    };

    // The case lives outside the loop on purpose: every step continues from the state the previous
    // one left.
    Case c = everythingWrong();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.repair(c);
        EXPECT_EQ(refusal(c), step.expected);
    }
    // With the last fault gone the case must plan without error. This proves that the list ends at
    // the last refusal and that no repair left another fault behind.
    c.inspection.estimatedDecodedBytes = 36000000;
    EXPECT_NO_THROW(planOf(c));
}

TEST(PreparationPlannerTests, OutputRulesRefuseWithTheirMessagesAndContexts)
{
    struct Row {
        std::string name;
        std::function<void(Case&)> setUp;
        EngineError expected;
    };
    // These rows do not build on one another; each starts from the default case. The last two show
    // that an undetermined and a malformed colour model are reported alike: the context says
    // "undetermined" for both, so the malformed text "Grey" does not reach the caller.
    const std::vector<Row> rows = {
        {"invalid flatten colour before background",
         [](Case& c) {
             c.request.flattenBackground = RGBColour{1.0000001, 0, 0};
             c.request.background = CanvasBackground::colour({0, 0, -1});
         },
         EngineError(Category::invalidRequest, "Colour components must be finite and between 0 and 1.")},
        {"NaN background",
         [](Case& c) {
             // NaN compares false with everything, so a check written as "below 0 or above 1"
             // would let it through. The other two components are valid here, which leaves NaN as
             // the sole reason for the refusal.
             c.request.background = CanvasBackground::colour({0, std::nan(""), 0});
         },
         EngineError(Category::invalidRequest, "Colour components must be finite and between 0 and 1.")},
        {"greyscale without support",
         [](Case& c) {
             // The request keeps its default colour policy, so the output would stay grey. The
             // same source and encoder with convertToSRGB succeed in the next test, with RGB
             // output.
             c.inspection.colourModel = Determination<std::string>::known("Gray");
             c.encoder.supportsGrayscale = false;
         },
         EngineError(Category::invalidRequest,
                     "This encoder cannot store greyscale. Request conversion to sRGB to write it as RGB.",
                     {{"encoder", "test.jpeg"}, {"issue", "colourModel"}})},
        {"floating point under preserve",
         [](Case& c) {
             // Extended range is set as well, yet the expected refusal is about bit depth. For a
             // floating-point source the extended-range check does not apply, whereas the integer
             // source of the refusal-order test is stopped by it.
             c.inspection.isFloatingPoint = true;
             c.inspection.usesExtendedRange = true;
             c.inspection.bitsPerComponent = Determination<std::int64_t>::known(32);
         },
         EngineError(Category::invalidRequest,
                     "Floating-point sources need an explicit bit-depth policy (eightBit or sixteenBit).",
                     {{"issue", "bitDepth"}, {"sourceBits", "32"}})},
        {"4-bit source, 16-bit-only encoder",
         [](Case& c) {
             // A 4-bit source counts as preserved when it is stored in 8 bits, as the next test
             // shows, but it is not widened further: with 16 as the encoder's one depth, the
             // caller has to choose.
             c.inspection.bitsPerComponent = Determination<std::int64_t>::known(4);
             c.encoder.bitDepths = {16};
         },
         EngineError(Category::invalidRequest,
                     "The encoder cannot preserve the source bit depth. Choose an explicit bit-depth policy.",
                     {{"issue", "bitDepth"}, {"sourceBits", "4"}, {"encoderBitDepths", "16"}})},
        {"sixteen bits for an 8-bit encoder", [](Case& c) { c.request.bitDepth = BitDepthPolicy::sixteenBit; },
         EngineError(Category::invalidRequest, "The encoder does not support the requested bit depth.",
                     {{"issue", "bitDepth"}, {"requestedBits", "16"}, {"encoderBitDepths", "8"}})},
        {"eight bits for a 16-bit-only encoder",
         [](Case& c) {
             c.request.bitDepth = BitDepthPolicy::eightBit;
             // Two depths are listed so that the context also pins down the joined form "16,32",
             // without a space.
             c.encoder.bitDepths = {16, 32};
         },
         EngineError(Category::invalidRequest, "The encoder does not support the requested bit depth.",
                     {{"issue", "bitDepth"}, {"requestedBits", "8"}, {"encoderBitDepths", "16,32"}})},
        // Comes before the background-removal check (11) that would also refuse it.
        {"transparent padding without alpha",
         [](Case& c) {
             c.request.padding = {10, 10, 10, 10};
             c.request.subjectMask = SubjectMaskReference{std::string(64, 'b'), {4000, 3000}, std::string(64, 'c')};
         },
         EngineError(Category::invalidRequest,
                     "Transparent padding cannot be stored by this encoder. Choose a background colour or a flatten "
                     "background.",
                     {{"issue", "alpha"}})},
        {"colour model undetermined",
         [](Case& c) { c.inspection.colourModel = Determination<std::string>::undetermined(); },
         EngineError(Category::unsupportedFormat, "The source colour model is not supported.",
                     {{"colourModel", "undetermined"}})},
        {"colour model malformed",
         [](Case& c) { c.inspection.colourModel = Determination<std::string>::malformed("Grey"); },
         EngineError(Category::unsupportedFormat, "The source colour model is not supported.",
                     {{"colourModel", "undetermined"}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Case c;
        row.setUp(c);
        EXPECT_EQ(refusal(c), row.expected);
    }
}

TEST(PreparationPlannerTests, ResolvesOutputModelDepthAlphaAndRoute)
{
    // The setup followed by the four resolved properties of the plan. The last flag is the route
    // expected for the processing, not a property of the source.
    struct Row {
        std::string name;
        std::function<void(Case&)> setUp;
        std::string model;
        std::int64_t bits;
        bool alpha;
        bool floatingPoint;
    };
    // Across these rows the floating-point route is expected for three reasons: a real colour
    // conversion, resampling, or a floating-point source. Reducing 16 bits to 8, cropping, padding
    // and placing alpha on a colour stay on the integer route when none of those three is present.
    const std::vector<Row> rows = {
        {"unchanged sRGB photo", [](Case&) {}, "RGB", 8, false, false},
        {"sRGB with convertToSRGB is no conversion", [](Case& c) { c.request.colour = ColourPolicy::convertToSRGB; },
         "RGB", 8, false, false},
        {"Display P3 converted",
         [](Case& c) {
             // The colour space name is what makes convertToSRGB a real conversion here. The row
             // above uses the same policy on the sRGB photo and expects no conversion, hence no
             // floating-point route.
             c.inspection.colourSpaceName =
                 Determination<std::string>::known(std::string(platform::colourSpaceNames::displayP3));
             c.request.colour = ColourPolicy::convertToSRGB;
         },
         "RGB", 8, false, true},
        {"greyscale converted for an encoder without greyscale",
         [](Case& c) {
             c.inspection.colourModel = Determination<std::string>::known("Gray");
             c.encoder.supportsGrayscale = false;
             c.request.colour = ColourPolicy::convertToSRGB;
         },
         "RGB", 8, false, true},
        {"greyscale kept", [](Case& c) { c.inspection.colourModel = Determination<std::string>::known("Gray"); },
         "Gray", 8, false, false},
        {"4-bit source preserved as 8",
         [](Case& c) { c.inspection.bitsPerComponent = Determination<std::int64_t>::known(4); }, "RGB", 8, false,
         false},
        {"unknown depth counts as 8",
         [](Case& c) { c.inspection.bitsPerComponent = Determination<std::int64_t>::undetermined(); }, "RGB", 8, false,
         false},
        {"16-bit PNG to 8 bits",
         [](Case& c) {
             c.inspection.bitsPerComponent = Determination<std::int64_t>::known(16);
             c.request.bitDepth = BitDepthPolicy::eightBit;
         },
         "RGB", 8, false, false},
        {"resampling needs floating point",
         [](Case& c) { c.request.resize = Resize::exact(1080, 1080, FitMode::fill); }, "RGB", 8, false, true},
        {"RGBA into PNG keeps alpha",
         [](Case& c) {
             c.inspection.hasAlpha = Determination<bool>::known(true);
             c.encoder = pngEncoder();
             c.settings = pngSettings();
         },
         "RGB", 8, true, false},
        {"RGBA onto a colour background loses alpha",
         [](Case& c) {
             c.inspection.hasAlpha = Determination<bool>::known(true);
             // The background covers whatever the source leaves transparent, so the output has no
             // alpha even though the source has it and the PNG encoder could store it.
             c.request.background = CanvasBackground::colour(RGBColour::white());
             c.encoder = pngEncoder();
             c.settings = pngSettings();
         },
         "RGB", 8, false, false},
        {"transparent padding adds alpha",
         [](Case& c) {
             // The photo is opaque, but the padded edges have no colour of their own, so the
             // output needs alpha and the encoder has to be one that stores it. With the default
             // JPEG encoder, transparent padding is refused.
             c.request.padding = {0, 5, 0, 5};
             c.encoder = pngEncoder();
             c.settings = pngSettings();
         },
         "RGB", 8, true, false},
        {"flattened padding for JPEG",
         [](Case& c) {
             c.request.padding = {0, 5, 0, 5};
             // The flatten colour is what makes the padding acceptable for JPEG: the transparent
             // edges become black and no alpha channel is needed.
             c.request.flattenBackground = RGBColour::black();
         },
         "RGB", 8, false, false},
        {"a subject mask counts as alpha",
         [](Case& c) {
             c.request.subjectMask = SubjectMaskReference{std::string(64, 'b'), {4000, 3000}, std::string(64, 'c')};
             c.encoder = pngEncoder();
             c.settings = pngSettings();
         },
         "RGB", 8, true, false},
        {"floating point with extended range and an explicit depth",
         [](Case& c) {
             c.inspection.isFloatingPoint = true;
             c.inspection.usesExtendedRange = true;
             c.inspection.bitsPerComponent = Determination<std::int64_t>::known(32);
             // The explicit depth is what lets this source through. With the depth left to
             // preserve, the same kind of source is refused in the previous test.
             c.request.bitDepth = BitDepthPolicy::sixteenBit;
             c.encoder = pngEncoder();
             c.settings = pngSettings();
         },
         "RGB", 16, false, true},
        {"preserveTag with a malformed orientation and no tag support",
         [](Case& c) {
             c.policy = OrientationPolicy::preserveTag;
             // A malformed orientation counts as having no tag to preserve. Neither the missing
             // tag support nor the crop is refused, although both are refused when the orientation
             // is a known 6.
             c.inspection.orientation = Determination<std::int64_t>::malformed("9");
             c.encoder.writesOrientationTag = false;
             c.request.crop = CropRectangle{0, 0, 100, 100};
         },
         "RGB", 8, false, false},
        {"normalize ignores the encoder's orientation tag support",
         [](Case& c) {
             c.inspection.orientation = Determination<std::int64_t>::known(6);
             // Orientation 6 turns the image by a quarter, so the display size swaps the encoded
             // 4000 × 3000. Tests that change the orientation set the sizes by hand, because the
             // fixture's inspection does not follow the change.
             c.inspection.displayPixelSize = {3000, 4000};
             c.encoder.writesOrientationTag = false;
             c.request.crop = CropRectangle{0, 0, 100, 100};
         },
         "RGB", 8, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Case c;
        row.setUp(c);
        const PreparationPlan plan = planOf(c);
        EXPECT_EQ(plan.outputColourModel, row.model);
        EXPECT_EQ(plan.outputBitsPerComponent, row.bits);
        EXPECT_EQ(plan.outputHasAlpha, row.alpha);
        EXPECT_EQ(plan.expectsFloatingPointPath, row.floatingPoint);
    }
}

// Calls the output resolution directly, without an inspection, so that just source depth, sample
// type and policy vary. Half precision needs all three to agree: 8-bit source, 8-bit output and
// integer samples. One step away from that, as in 16 bits down to 8, and full precision is
// expected.
TEST(PreparationPlannerTests, HalfPrecisionOnlyForEightBitIntegerWork)
{
    const GeometryPlan geometry = geometryPlanner::plan({100, 100}, TransformRequest{}, 65535);
    struct Row {
        std::int64_t sourceBits;
        bool floatingPoint;
        BitDepthPolicy policy;
        bool half;
    };
    for (const Row& row : std::vector<Row>{{8, false, BitDepthPolicy::preserve, true},
                                           {16, false, BitDepthPolicy::eightBit, false},
                                           {8, false, BitDepthPolicy::sixteenBit, false},
                                           {16, true, BitDepthPolicy::eightBit, false}}) {
        preparationPlanner::SourceDescription source;
        source.bits = row.sourceBits;
        source.floatingPoint = row.floatingPoint;
        TransformRequest request;
        request.bitDepth = row.policy;
        const auto out = preparationPlanner::resolveOutput(source, request, geometry, pngEncoder());
        EXPECT_EQ(out.halfPrecision, row.half) << row.sourceBits << (row.floatingPoint ? " float" : "");
        // The geometry is an untouched 100 × 100 and no colour conversion is requested, so the
        // source's sample type alone decides the route.
        EXPECT_EQ(out.floatingPointRoute, row.floatingPoint);
    }
}

TEST(PreparationPlannerTests, GeometryUsesUprightSizeAndTheSmallerMaximum)
{
    Case c;
    c.inspection.orientation = Determination<std::int64_t>::known(6);
    c.inspection.displayPixelSize = {3000, 4000};
    EXPECT_EQ(planOf(c).geometry.sourceSize, (PixelSize{3000, 4000}));

    // Under preserveTag the pixels are not turned, so the geometry has to work on the size as
    // encoded. The same inspection gives 3000 × 4000 when normalised and 4000 × 3000 here.
    c.policy = OrientationPolicy::preserveTag;
    EXPECT_EQ(planOf(c).geometry.sourceSize, (PixelSize{4000, 3000}));

    // The encoder's own maximum is smaller than the limits'.
    Case small;
    // The requested width of 2001 is one pixel above the smaller maximum. The two maxima then
    // change places and the refusal stays the same, which shows that neither of them takes
    // precedence over the other.
    small.encoder.maxPixelDimension = 2000;
    small.request.resize = Resize::exact(2001, 100, FitMode::fill);
    EXPECT_EQ(refusal(small).message(), "Output dimensions must be between 1 and the maximum pixel dimension.");
    small.encoder.maxPixelDimension = 65535;
    small.limits.maxPixelDimension = 2000;
    EXPECT_EQ(refusal(small).message(), "Output dimensions must be between 1 and the maximum pixel dimension.");
}

TEST(PreparationPlannerTests, FillsTheWorkingMemoryInputs)
{
    // A 1080 × 1080 fill from 4000 × 3000, turned upright, into lossy JPEG:
    // region 3000 × 3000 at half precision, the reference a copy.
    Case c;
    // Orientation 8 also swaps width and height. Here the display size keeps the fixture's 4000 ×
    // 3000 and the encoded size is swapped instead, so the source really has to be turned before
    // it is used.
    c.inspection.orientation = Determination<std::int64_t>::known(8);
    c.inspection.encodedPixelSize = {3000, 4000};
    c.request.resize = Resize::exact(1080, 1080, FitMode::fill);
    const PreparationPlan plan = planOf(c);

    const auto temporary =
        platform::lanczosResampler::temporaryBytes(3000, 3000, 1080, 1080, platform::lanczosResampler::Lobes::five);
    // The temporary size is optional, since its computation can fail, so it has to be checked
    // before it is dereferenced below.
    ASSERT_TRUE(temporary);
    workingMemoryModel::Inputs expected;
    expected.decodedSourceBytes = 36000000;
    expected.normalisesOrientation = true;
    // A square fill from 4000 × 3000 uses the largest square that fits, 3000 × 3000 = 9000000
    // pixels. Content and canvas are both 1080 × 1080 = 1166400, as a fill leaves no padding.
    expected.regionPixels = 9000000;
    expected.contentPixels = 1166400;
    expected.canvasPixels = 1166400;
    // Four components of two bytes each at half precision. The 8-bit reference and the
    // verification decode take four bytes per pixel, although the source is RGB and decodes at
    // three.
    expected.workingBytesPerPixel = 8;
    expected.resamples = true;
    expected.resamplerTemporaryBytes = *temporary;
    expected.referenceBytesPerPixel = 4;
    expected.encoderInternalsFactor = 0.25;
    expected.encoderFixedAllowanceBytes = 0;
    expected.decoderFixedAllowanceBytes = 0;
    expected.referenceIsCopy = true;
    expected.verificationBytesPerPixel = 4;
    // The decoder reads the encoded source from memory, held beside what it decodes.
    expected.encodedSourceBytes = 1000;
    EXPECT_EQ(plan.memory, workingMemoryModel::estimate(expected));
    // Searching for its quality, it also counts what the search keeps of its
    // measurement reference for the output canvas.
    expected.measurementReferenceBytes = std::int64_t{1166400} * 24;
    PixelSize measuredCanvas;
    // The optional last argument tells the planner how many bytes the quality search keeps for a
    // given canvas, here 1166400 × 24 = 27993600. The captured size proves that the planner asks
    // about the output canvas and not about the source or the region.
    const auto searched = preparationPlanner::plan(c.inspection, c.request, c.policy, c.encoder, c.settings, c.limits,
                                                   [&](const PixelSize& canvas) {
                                                       measuredCanvas = canvas;
                                                       return canvas.width * canvas.height * 24;
                                                   });
    EXPECT_EQ(measuredCanvas, (PixelSize{1080, 1080}));
    EXPECT_EQ(searched.memory, workingMemoryModel::estimate(expected));

    // The same fill from the upright JPEG reads the decoder's rows as it
    // prepares them: the encoded source and the rows held are counted instead
    // of the decoded source.
    Case upright = c;
    upright.inspection.orientation = Determination<std::int64_t>::known(1);
    upright.inspection.encodedPixelSize = {4000, 3000};
    workingMemoryModel::Inputs streamed = expected;
    // The inputs are copied after the search bytes were added to them, so they have to be cleared
    // again: planOf passes no such callback.
    streamed.measurementReferenceBytes = 0;
    streamed.normalisesOrientation = false;
    streamed.readsRows = true;
    // One row of 4000 pixels at three bytes, 12000 bytes in all.
    streamed.sourceRowBytes = 4000 * 3;
    streamed.encodedSourceBytes = 1000;
    EXPECT_EQ(planOf(upright).memory, workingMemoryModel::estimate(streamed));
    // A progressive one's row decoder holds every coefficient, as its inspection says.
    upright.inspection.rowDecoderHeldBytes = 36000000;
    streamed.rowDecoderHeldBytes = 36000000;
    EXPECT_EQ(planOf(upright).memory, workingMemoryModel::estimate(streamed));

    // Untouched 16-bit greyscale HEIC into lossless PNG with alpha: the decoded
    // pixels are the reference; the lossless allowance and the HEIC decoder count.
    Case heic;
    heic.inspection.format = ImageFormat::heic;
    heic.inspection.colourModel = Determination<std::string>::known("Gray");
    heic.inspection.bitsPerComponent = Determination<std::int64_t>::known(16);
    heic.inspection.hasAlpha = Determination<bool>::known(true);
    heic.encoder = pngEncoder();
    heic.settings = pngSettings();
    workingMemoryModel::Inputs grey;
    // This figure is the photo's, although colour model, depth and alpha have changed. The planner
    // takes the decoded size from the inspection and does not recompute it from the other
    // properties.
    grey.decodedSourceBytes = 36000000;
    grey.regionPixels = grey.contentPixels = grey.canvasPixels = 12000000;
    grey.referenceBytesPerPixel = 4; // grey and alpha, two bytes each
    grey.encoderInternalsFactor = 1.5;
    grey.encoderFixedAllowanceBytes = 4096;
    // 128 MiB, a fixed amount added for decoding HEIC. The JPEG source above expects 0.
    grey.decoderFixedAllowanceBytes = 134217728;
    grey.verificationBytesPerPixel = 4;
    grey.encodedSourceBytes = 1000;
    EXPECT_EQ(planOf(heic).memory, workingMemoryModel::estimate(grey));

    // A subject mask adds its own bytes and the masked copy of the source.
    Case masked;
    // The mask may be smaller than the source: its 400 × 300 = 120000 pixels take one byte each,
    // and the masked copy has the mask's size at four bytes per pixel. The decode component thus
    // comes to 36000000 + 120000 + 480000 = 36600000 bytes.
    masked.request.subjectMask = SubjectMaskReference{std::string(64, 'b'), {400, 300}, std::string(64, 'c')};
    masked.request.flattenBackground = RGBColour::white();
    // This has to be a copy. The plan is a temporary that is gone after this statement, so a
    // reference to its first phase would dangle.
    const auto decode = planOf(masked).memory.phases.front();
    ASSERT_EQ(decode.components.at(1).name, "decoded source");
    EXPECT_EQ(decode.components.at(1).bytes, 36000000 + 120000 + 120000 * 4);
}

TEST(PreparationPlannerTests, LossyAllowanceFollowsTheOutputsAlpha)
{
    // An encoder that needs less without alpha: its opaque factor counts
    // exactly where the output keeps no alpha channel.
    EncoderDescriptor webp = encoder("test.webp", ImageFormat::webp, true, false, {8});
    webp.supportsLossy = true;
    webp.supportsLossless = true;
    webp.internalMemoryFactorLossy = 5;
    webp.internalMemoryFactorLossyOpaque = 3;
    EncodingSettings lossy;
    lossy.format = ImageFormat::webp;
    lossy.compression = Compression::lossy(0.8);
    EncodingSettings lossless = lossy;
    lossless.compression = Compression::lossless();
    SourceInspection withAlpha = photo();
    withAlpha.hasAlpha = Determination<bool>::known(true);
    // Four bytes per pixel instead of three, 48000000 in total, to match the added alpha channel.
    withAlpha.estimatedDecodedBytes = std::int64_t{4000} * 3000 * 4;
    TransformRequest padded;
    padded.resize = Resize::exact(1000, 1000, FitMode::fit);

    // The opaque factor is what the encoder declares, possibly nothing; the last number is the
    // factor the plan is expected to use.
    struct Row {
        const char* label;
        SourceInspection inspection;
        TransformRequest request;
        EncodingSettings settings;
        std::optional<double> opaqueFactor;
        double factor;
    };
    TransformRequest flattened;
    flattened.flattenBackground = RGBColour::white();
    TransformRequest onWhite = padded;
    onWhite.background = CanvasBackground::colour(RGBColour::white());
    const Row rows[] = {
        {"opaque source", photo(), {}, lossy, 3.0, 3},
        {"source with alpha", withAlpha, {}, lossy, 3.0, 5},
        // The plan keeps the alpha a flatten colour may yet remove.
        {"source with alpha, flattened", withAlpha, flattened, lossy, 3.0, 5},
        {"opaque source, transparent padding", photo(), padded, lossy, 3.0, 5},
        {"opaque source, padded on a colour", photo(), onWhite, lossy, 3.0, 3},
        {"opaque source, lossless", photo(), {}, lossless, 3.0, 1.5},
        {"no opaque factor", photo(), {}, lossy, std::nullopt, 5},
    };
    for (const Row& row : rows) {
        Case c;
        c.inspection = row.inspection;
        c.request = row.request;
        c.encoder = webp;
        // Without an opaque factor the general lossy factor of 5 applies to opaque output too.
        c.encoder.internalMemoryFactorLossyOpaque = row.opaqueFactor;
        c.settings = row.settings;
        const PreparationPlan plan = planOf(c);
        // Phases and components are reached by position, so the names are checked as well. A
        // change in their order then shows up as a wrong name and not as a puzzling byte count.
        const auto& encode = plan.memory.phases.at(2);
        ASSERT_EQ(encode.name, "encode");
        // Four bytes per canvas pixel, whether or not the output has alpha. The unpadded opaque
        // photo gives 48000000, so 144000000 bytes at factor 3, while lossless gives 72000000 +
        // 4096 = 72004096.
        const std::int64_t reference = plan.geometry.canvasSize.width * plan.geometry.canvasSize.height * 4;
        const std::int64_t fixed = row.settings.compression.isLossless() ? 4096 : 0;
        EXPECT_EQ(encode.components.at(1).name, "encoder internals (allowance)");
        EXPECT_EQ(encode.components.at(1).bytes, static_cast<std::int64_t>(row.factor * reference) + fixed)
            << row.label;
    }
}

TEST(PreparationPlannerTests, WorkingMemoryLimitIsInclusive)
{
    Case c;
    // The peak is first measured under the default limits and then used as the limit itself, so
    // the test does not depend on the model's actual figure. A limit equal to the peak passes, and
    // one byte less is refused with both numbers in the context.
    const std::int64_t peak = planOf(c).memory.peakBytes;

    c.limits.maxWorkingBytes = peak;
    EXPECT_EQ(planOf(c).memory.peakBytes, peak);

    c.limits.maxWorkingBytes = peak - 1;
    EXPECT_EQ(
        refusal(c),
        EngineError(Category::resourceLimitExceeded, "The operation would exceed the working-memory limit.",
                    {{"estimatedPeakBytes", std::to_string(peak)}, {"maxWorkingBytes", std::to_string(peak - 1)}}));
}

TEST(PreparationPlannerTests, UnrepresentableMemoryIsRefused)
{
    const EngineError overflow(Category::resourceLimitExceeded,
                               "The working memory for this operation cannot be estimated without overflow.");
    Case huge;
    // The largest 64-bit value leaves no room for the other amounts that are added to it, so the
    // sum has to be detected as overflowing and not wrap to a negative number that would pass the
    // limit.
    huge.inspection.estimatedDecodedBytes = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(refusal(huge), overflow);

    Case mask;
    mask.request.flattenBackground = RGBColour::white();
    // 2^40 × 2^30 is 2^70 pixels, beyond the 64-bit range, so here a product overflows before
    // anything is added. The flatten colour is needed to get this far, since a mask without it is
    // refused for JPEG.
    mask.request.subjectMask =
        SubjectMaskReference{std::string(64, 'b'), {std::int64_t{1} << 40, std::int64_t{1} << 30}, ""};
    EXPECT_EQ(refusal(mask), overflow);
}

TEST(PreparationPlannerTests, PlanJsonRoundTripsAndRequiresEveryKey)
{
    Case c;
    // Fitting 4000 × 3000 into 500 × 400 gives content of 500 × 375, so content and canvas differ
    // and the geometry that makes the round trip is not trivial.
    c.request.resize = Resize::exact(500, 400, FitMode::fit);
    c.request.background = CanvasBackground::colour(RGBColour::white());
    const PreparationPlan plan = planOf(c);
    const Json json = plan.toJson();
    // A field added to the plan's JSON fails here first, as a reminder to extend the key list
    // below.
    EXPECT_EQ(json.size(), 6u);
    EXPECT_EQ(PreparationPlan::fromJson(json), plan);
    for (const char* key : {"geometry", "outputColourModel", "outputBitsPerComponent", "outputHasAlpha",
                            "expectsFloatingPointPath", "memory"}) {
        // A fresh copy for each key, so that exactly one key is missing at a time and the decoder
        // cannot be stopped by an earlier removal.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PreparationPlan::fromJson(missing), JsonDecodingError) << key;
    }
}
