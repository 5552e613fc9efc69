/*
 * Checks what preparation makes of decoded images built in memory: the output samples, the chosen
 * path (exact, integer or floating point), the recorded steps and the warnings, or the error when
 * it refuses. The image builders pack samples into a buffer and decodedOf wraps the result as a
 * decoded source. The local prepare helper then plans the geometry from that source's own size and
 * passes both to imagePreparer. Small readers reduce the returned description to step kinds,
 * warning codes or one step's text, so expectations compare whole lists and catch a wrong order or
 * an extra entry. The tests share nothing but two constant encoder descriptors, so they can run in
 * any order.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"
#include "tests/support/DecodedImages.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using Category = EngineError::Category;
using Kind = AppliedTransformation::Kind;
using platform::AlphaInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using platform::PlatformImage;
namespace fixtures = veltrane::testing;
using fixtures::ImageDescription;

namespace {

using fixtures::decodedOf;

// The two descriptors differ in alpha support and in bit depths. The JPEG one takes no alpha and 8
// bits, so sources with alpha must lose it or be refused; the PNG one takes alpha and 8 or 16
// bits. The identifier matters too, since the alpha refusal quotes "test.jpeg" in its context.
const EncoderDescriptor jpeg = fixtures::systemEncoder("test.jpeg", ImageFormat::jpeg, false, {8});
const EncoderDescriptor png = fixtures::systemEncoder("test.png", ImageFormat::png, true, {8, 16});

// 8-bit RGB without alpha, every pixel the same colour.
PlatformImage rgbImage(std::int64_t width, std::int64_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                       ColourSpace::Ptr space = ColourSpace::sRGB())
{
    // The pixel layout must agree with the byte loop below: 24 bits per pixel and no alpha mean
    // three bytes for each pixel, with no filler byte between them.
    ImageDescription imageDescription;
    imageDescription.width = width;
    imageDescription.height = height;
    imageDescription.bitsPerPixel = 24;
    imageDescription.alpha = AlphaInfo::none;
    imageDescription.space = std::move(space);
    // Appends the pixels row after row with no padding at the row ends. A 6 × 4 image gives 72
    // bytes, the figure the first test expects as bufferBytes.
    for (std::int64_t i = 0; i < width * height; ++i)
        imageDescription.bytes.insert(imageDescription.bytes.end(), {r, g, b});
    return fixtures::makeImage(imageDescription);
}

// The colour is packed as 0xRRGGBBAA, with alpha in the lowest byte: 0x00C80080 is red 0, green
// 200, blue 0 at alpha 128. The one value is repeated width × height times and handed to the
// shared builder of the same name.
PlatformImage rgbaImage(std::int64_t width, std::int64_t height, std::uint32_t colour,
                        ColourSpace::Ptr space = ColourSpace::sRGB())
{
    return fixtures::rgbaImage(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), colour), std::move(space));
}

PreparedReference prepare(const DecodedImage& decoded, const TransformRequest& request,
                          const EncoderDescriptor& encoder)
{
    // The plan is made from the decoded image's own size, because imagePreparer refuses a plan
    // made for another size. The mismatch test therefore bypasses this helper and calls
    // imagePreparer directly.
    const GeometryPlan geometry = geometryPlanner::plan(decoded.pixelSize, request, 65535);
    return imagePreparer::prepare(decoded, request, geometry, encoder);
}

std::vector<Kind> kinds(const PreparedReferenceDescription& description)
{
    // Keeps recorded order and duplicates. An enlargement that records two resampled steps yields
    // two entries, so a comparison with the list checks both sequence and count.
    std::vector<Kind> result;
    for (const auto& step : description.transformations)
        result.push_back(step.kind);
    return result;
}

std::vector<std::string> codes(const PreparedReferenceDescription& description)
{
    // Reduces the warnings to their raw code strings in recorded order, so tests can compare codes
    // without repeating the message texts.
    std::vector<std::string> result;
    for (const auto& warning : description.warnings)
        result.push_back(warning.code.rawValue);
    return result;
}

std::string detail(const PreparedReferenceDescription& description, Kind kind)
{
    // Returns the text of the first step of this kind; a second step of the same kind is not seen.
    // When the kind is absent the result is "(none)", which makes a text comparison fail with a
    // readable message.
    for (const auto& step : description.transformations)
        if (step.kind == kind)
            return step.detail;
    return "(none)";
}

// The sample bytes of pixel (x, y).
std::vector<std::uint8_t> pixel(const PlatformImage& image, std::int64_t x, std::int64_t y)
{
    // Bytes per pixel follow from the image itself, so the result has 3 entries for 24-bit RGB and
    // 4 for RGBA. Starting from row(y) avoids assuming how far apart the rows lie. The coordinates
    // are not checked, so they must lie inside the image.
    const std::int64_t size = image.bitsPerPixel() / 8;
    const std::uint8_t* p = image.row(y) + x * size;
    return {p, p + size};
}

// Runs the work and hands back the EngineError it throws, so a test can compare category, message
// and context at once.
EngineError refusal(const std::function<void()>& work)
{
    try {
        // An exception of another type is not caught here; it passes through to GoogleTest, which
        // reports it as a failure.
        work();
    } catch (const EngineError& error) {
        return error;
    }
    // Reached when nothing was thrown. ADD_FAILURE marks the test as failed without stopping it,
    // and the placeholder error below gives the caller a value to compare.
    ADD_FAILURE() << "no refusal";
    return EngineError(Category::internalFailure, "none");
}

} // namespace

TEST(ImagePreparerTests, UnchangedSourceIsTheReferenceItself)
{
    // An sRGB source without alpha and an empty request leave nothing to change, which is the
    // condition for the exact path.
    const DecodedImage decoded = decodedOf(rgbImage(6, 4, 10, 20, 30));
    const PreparedReference reference = prepare(decoded, TransformRequest{}, jpeg);
    // Compares the buffers themselves, not their contents: the reference must share the decoded
    // pixels. A copy with identical bytes would fail here.
    EXPECT_EQ(reference.image.buffer(), decoded.image.buffer());
    const auto& d = reference.description;
    EXPECT_EQ(d.path, PreparationPath::exact);
    EXPECT_TRUE(d.transformations.empty());
    // Working precision, working space, resampling and gamut describe a floating-point run, so on
    // the exact path all four stay unset.
    EXPECT_FALSE(d.workingPrecision || d.workingSpace || d.resampling || d.gamut);
    EXPECT_EQ(d.alpha, AlphaRepresentation::none);
    EXPECT_EQ(d.hiddenColourValues, HiddenColourValues::notApplicable);
    EXPECT_EQ(d.bufferBytes, 6 * 3 * 4);

    // An untagged, turned source still goes the exact way, saying what happened to it.
    DecodedImage untagged = decoded;
    // The three changes touch the source's facts and leave its pixels alone, which is why the path
    // can remain exact while two steps are recorded.
    untagged.inspection.embeddedICCProfile.reset();
    untagged.inspection.orientation = Determination<std::int64_t>::known(6);
    // The flag says the decoder has already turned the pixels. Preparation just reports it, taking
    // the 6 in the text from the inspected orientation set above.
    untagged.orientationWasNormalized = true;
    const auto u = prepare(untagged, TransformRequest{}, jpeg).description;
    EXPECT_EQ(u.path, PreparationPath::exact);
    EXPECT_EQ(kinds(u), (std::vector<Kind>{Kind::orientationNormalized, Kind::profileAssigned}));
    EXPECT_EQ(detail(u, Kind::orientationNormalized),
              "EXIF orientation 6 applied by moving whole pixels; no resampling.");
    EXPECT_EQ(detail(u, Kind::profileAssigned),
              "No embedded profile. Interpreted as kCGColorSpaceSRGB; that profile is embedded in the output.");
    EXPECT_EQ(u.renderingAssumptions,
              (std::vector<std::string>{
                  "Untagged source interpreted as kCGColorSpaceSRGB (system default for untagged RGB images). The "
                  "original colour space is not known."}));
}

TEST(ImagePreparerTests, PremultipliedSourceIsUnpremultipliedNotPassedThrough)
{
    // Half-transparent orange stored premultiplied: (200, 100, 0) at alpha 128.
    ImageDescription imageDescription;
    // Two identical pixels in one row; the test reads the second, so an unpremultiply that handled
    // the first pixel alone would be noticed.
    imageDescription.width = 2;
    imageDescription.height = 1;
    imageDescription.alpha = AlphaInfo::premultipliedLast;
    // Stored samples are colour × alpha / 255, rounded: 200 × 128 / 255 gives 100 and 100 × 128 /
    // 255 gives 50.
    imageDescription.bytes = {100, 50, 0, 128, 100, 50, 0, 128};
    const DecodedImage decoded = decodedOf(fixtures::makeImage(imageDescription));
    const PreparedReference reference = prepare(decoded, TransformRequest{}, png);
    // The output must hold straight alpha, so the samples have to be rewritten in a new buffer
    // even though the request asks for no change.
    EXPECT_NE(reference.image.buffer(), decoded.image.buffer());
    EXPECT_EQ(reference.description.path, PreparationPath::integer);
    EXPECT_EQ(reference.description.alpha, AlphaRepresentation::straight);
    EXPECT_EQ(reference.image.alphaInfo(), AlphaInfo::last);
    const auto p = pixel(reference.image, 1, 0);
    // Dividing the alpha out cannot restore what rounding lost: 100 × 255 / 128 is 199.2, not the
    // original 200, and 50 × 255 / 128 is 99.6. The tolerance of 1 allows for either rounding
    // direction.
    EXPECT_NEAR(p[0], 199, 1);
    EXPECT_NEAR(p[1], 100, 1);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 128);
}

TEST(ImagePreparerTests, CanvasAndAlphaStepsInOrder)
{
    // One case: a source image, a function that edits a default request, the encoder, and the
    // whole description expected from them. The encoder is held by pointer to one of the constants
    // above, which outlive the table.
    struct Row {
        std::string name;
        PlatformImage image;
        std::function<void(TransformRequest&)> setUp;
        const EncoderDescriptor* encoder;
        PreparationPath path;
        // Compared as a complete list, so a missing, extra or misplaced step fails the row.
        std::vector<Kind> steps;
        std::vector<std::string> details; // of the steps, in order; empty to skip
        std::vector<std::string> warnings;
        AlphaRepresentation alpha;
        HiddenColourValues hidden;
    };
    // The rows cover the ways canvas, background and alpha interact. Padding without a background
    // needs an alpha channel; a solid background or a flatten colour removes the need for one.
    // Resampling with alpha works on premultiplied values and zeroes hidden colour, while a plain
    // crop stays in integers and preserves it.
    const std::vector<Row> rows = {
        {"padding on a colour background",
         rgbImage(4, 2, 0, 0, 0),
         [](TransformRequest& r) {
             // The order is top, left, bottom, right. Here 4 + 2 + 2 gives width 8, 2 + 1 + 1
             // gives height 4, and the content starts at (2, 1).
             r.padding = {1, 2, 1, 2};
             r.background = CanvasBackground::colour(RGBColour::white());
         },
         &jpeg,
         PreparationPath::integer,
         {Kind::canvasExtended, Kind::backgroundComposited},
         {"Canvas 8 × 4; content 4 × 2 at (2, 1); background sRGB (1.000, 1.000, 1.000).",
          "Canvas background composited; output-space values [255, 255, 255]."},
         {},
         AlphaRepresentation::none,
         HiddenColourValues::notApplicable},
        {"transparent padding with an alpha encoder",
         rgbImage(4, 2, 0, 0, 0),
         [](TransformRequest& r) {
             // No background is set, so the added border is transparent. The RGB source has no
             // alpha to express that, hence the added channel and the straight alpha expected
             // below.
             r.padding = {1, 1, 1, 1};
         },
         &png,
         PreparationPath::integer,
         {Kind::canvasExtended, Kind::alphaChannelAdded},
         {"Canvas 6 × 4; content 4 × 2 at (1, 1); transparent.", "Alpha added for the transparent canvas."},
         {},
         AlphaRepresentation::straight,
         HiddenColourValues::preserved},
        {"opaque alpha into JPEG",
         rgbaImage(3, 3, 0x204060FF),
         [](TransformRequest&) {},
         &jpeg,
         PreparationPath::integer,
         {Kind::alphaChannelRemoved},
         {"Every pixel was opaque; the alpha channel is not written."},
         {},
         AlphaRepresentation::none,
         HiddenColourValues::notApplicable},
        {"opaque alpha into JPEG with a conversion records no removal",
         rgbaImage(3, 3, 0x204060FF, ColourSpace::displayP3()),
         [](TransformRequest& r) { r.colour = ColourPolicy::convertToSRGB; },
         &jpeg,
         PreparationPath::floatingPoint,
         {Kind::colourConverted},
         {},
         {},
         AlphaRepresentation::none,
         HiddenColourValues::notApplicable},
        {"semi-transparent flattened",
         rgbaImage(3, 3, 0x00000080),
         [](TransformRequest& r) { r.flattenBackground = RGBColour::white(); },
         &jpeg,
         PreparationPath::integer,
         {Kind::transparencyFlattened},
         {"Non-opaque pixels composited onto the flatten background; output-space values [255, 255, 255]."},
         {},
         AlphaRepresentation::none,
         HiddenColourValues::notApplicable},
        {"semi-transparent onto a colour background",
         rgbaImage(3, 3, 0x00000080),
         [](TransformRequest& r) { r.background = CanvasBackground::colour(RGBColour::white()); },
         &png,
         PreparationPath::integer,
         {Kind::backgroundComposited, Kind::alphaChannelRemoved},
         {"Canvas background composited; output-space values [255, 255, 255].",
          "The content was composited onto the solid canvas background; the alpha channel is not written."},
         {},
         AlphaRepresentation::none,
         HiddenColourValues::notApplicable},
        {"flatten colour never needed",
         rgbImage(3, 3, 1, 2, 3),
         [](TransformRequest& r) { r.flattenBackground = RGBColour::black(); },
         &jpeg,
         PreparationPath::exact,
         {},
         {},
         {"flattenBackgroundUnused"},
         AlphaRepresentation::none,
         HiddenColourValues::notApplicable},
        {"RGBA resampled into PNG",
         rgbaImage(8, 8, 0x10203080),
         [](TransformRequest& r) { r.resize = Resize::exact(4, 4, FitMode::fit); },
         &png,
         PreparationPath::floatingPoint,
         {Kind::resampled},
         {"8 × 8 → 4 × 4 with lanczos5-encoded (Veltrane Lanczos, the output colour space's gamma encoding, "
          "premultiplied alpha); "
          "scale 0.50000 × 0.50000, anisotropy 0.00e+00."},
         {"hiddenColourNotPreserved"},
         AlphaRepresentation::straight,
         HiddenColourValues::zeroed},
        {"RGBA cropped only",
         rgbaImage(8, 8, 0x10203080),
         [](TransformRequest& r) {
             // The order is x, y, width, height: a region 3 wide and 4 high starting at (1, 2),
             // which fits in the 8 × 8 source.
             r.crop = CropRectangle{1, 2, 3, 4};
         },
         &png,
         PreparationPath::integer,
         {Kind::cropped},
         {"Region 3 × 4 at (1, 2) of the 8 × 8 source."},
         {},
         AlphaRepresentation::straight,
         HiddenColourValues::preserved},
        {"upscaled",
         rgbImage(2, 2, 9, 9, 9),
         [](TransformRequest& r) {
             // Doubling both sides is an enlargement, so the request also permits upscaling
             // explicitly. The row expects two resampled entries for this one resize and leaves
             // their texts unchecked.
             r.resize = Resize::exact(4, 4, FitMode::fill);
             r.upscaling = UpscalingPolicy::permitted;
         },
         &jpeg,
         PreparationPath::floatingPoint,
         {Kind::resampled, Kind::resampled},
         {},
         {},
         AlphaRepresentation::none,
         HiddenColourValues::notApplicable},
    };
    for (const Row& row : rows) {
        // Adds the row's name to failure messages; without it a failed expectation in the loop
        // would not say which case it belongs to.
        SCOPED_TRACE(row.name);
        // A new request for each row, so settings made by one setUp cannot leak into the next
        // case.
        TransformRequest request;
        row.setUp(request);
        const auto d = prepare(decodedOf(row.image), request, *row.encoder).description;
        EXPECT_EQ(d.path, row.path);
        EXPECT_EQ(kinds(d), row.steps);
        // An empty list means the texts are not checked. For a row that expects no steps this
        // loses nothing, since the comparison of kinds above has already required an empty list.
        if (!row.details.empty()) {
            std::vector<std::string> details;
            for (const auto& step : d.transformations)
                details.push_back(step.detail);
            EXPECT_EQ(details, row.details);
        }
        EXPECT_EQ(codes(d), row.warnings);
        EXPECT_EQ(d.alpha, row.alpha);
        EXPECT_EQ(d.hiddenColourValues, row.hidden);
    }
}

TEST(ImagePreparerTests, CompositesOnGammaEncodedOutputValues)
{
    // Alpha 128 over white: (128 × 0 + 127 × 255 + 127) / 255 = 127.
    TransformRequest request;
    // The JPEG descriptor has no alpha, so this colour is what the half-transparent pixels are
    // composited onto.
    request.flattenBackground = RGBColour::white();
    const auto reference = prepare(decodedOf(rgbaImage(2, 2, 0x00C80080)), request, jpeg);
    const auto p = pixel(reference.image, 0, 0);
    EXPECT_EQ(p[0], 127);
    // Green is 0xC8, or 200: (25600 + 32385 + 127) / 255 = 227 in integer division. Adding 127
    // before dividing rounds to the nearest value. Blending in linear light would give a different
    // number, so the exact match pins the arithmetic to the encoded values.
    EXPECT_EQ(p[1], (128 * 200 + 127 * 255 + 127) / 255);
    EXPECT_EQ(p[2], 127);

    // Transparent padding is transparent black; the content keeps its pixels.
    TransformRequest padded;
    // The second value is the left side, so the single content pixel moves to x = 1 and the new
    // transparent pixel sits at x = 0.
    padded.padding = {0, 1, 0, 0};
    const auto canvas = prepare(decodedOf(rgbImage(1, 1, 7, 8, 9)), padded, png);
    EXPECT_EQ(pixel(canvas.image, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // The colour samples come through untouched and the added alpha is 255, as the source pixel
    // was opaque.
    EXPECT_EQ(pixel(canvas.image, 1, 0), (std::vector<std::uint8_t>{7, 8, 9, 255}));
}

TEST(ImagePreparerTests, BitDepthChanges)
{
    // A 2 × 2 RGB image with 16-bit samples: 48 bits, or 6 bytes, for each pixel and 24 bytes in
    // all.
    ImageDescription imageDescription;
    imageDescription.width = 2;
    imageDescription.height = 2;
    imageDescription.bitsPerComponent = 16;
    imageDescription.bitsPerPixel = 48;
    imageDescription.alpha = AlphaInfo::none;
    imageDescription.order = ByteOrder::order16Little;
    // Filling with one repeated byte makes each sample 0x8080 whichever byte comes first, so the
    // data does not depend on the byte order declared above.
    imageDescription.bytes.assign(2 * 2 * 6, 0x80);
    TransformRequest eight;
    eight.bitDepth = BitDepthPolicy::eightBit;
    const auto reduced = prepare(decodedOf(fixtures::makeImage(imageDescription)), eight, png);
    EXPECT_EQ(reduced.image.bitsPerComponent(), 8);
    EXPECT_EQ(kinds(reduced.description), (std::vector<Kind>{Kind::bitDepthChanged}));
    EXPECT_EQ(detail(reduced.description, Kind::bitDepthChanged), "16-bit → 8-bit, by explicit policy eightBit.");
    // ASSERT, not EXPECT, because the next check indexes warnings[0]; on an empty list the test
    // has to stop here.
    ASSERT_EQ(reduced.description.warnings.size(), 1u);
    EXPECT_EQ(
        reduced.description.warnings[0],
        (EngineWarning{EngineWarning::Code::bitDepthReduced, "Bit depth reduced from 16-bit to 8-bit, as requested."}));

    // Raising the depth loses no precision, so it is recorded as a step but must not produce a
    // warning.
    TransformRequest sixteen;
    sixteen.bitDepth = BitDepthPolicy::sixteenBit;
    const auto raised = prepare(decodedOf(rgbImage(2, 2, 1, 2, 3)), sixteen, png);
    EXPECT_EQ(raised.image.bitsPerComponent(), 16);
    EXPECT_EQ(detail(raised.description, Kind::bitDepthChanged), "8-bit → 16-bit, by explicit policy sixteenBit.");
    EXPECT_TRUE(raised.description.warnings.empty());
}

TEST(ImagePreparerTests, FloatingPointSourcesAreRangeChecked)
{
    // Builds a single RGB pixel of 32-bit floats whose red sample is the value under test, while
    // green and blue stay well inside the range 0 to 1.
    const auto floatImage = [](float value) {
        ImageDescription imageDescription;
        imageDescription.width = 1;
        imageDescription.height = 1;
        imageDescription.bitsPerComponent = 32;
        imageDescription.bitsPerPixel = 96;
        imageDescription.alpha = AlphaInfo::none;
        imageDescription.order = ByteOrder::order32Little;
        imageDescription.floatComponents = true;
        imageDescription.space = ColourSpace::linearSRGB();
        const float samples[3] = {value, 0.5f, 0.25f};
        // Three floats make 12 bytes, matching the 96 bits per pixel declared above. memcpy moves
        // their bit patterns into the byte buffer unchanged.
        imageDescription.bytes.resize(sizeof samples);
        std::memcpy(imageDescription.bytes.data(), samples, sizeof samples);
        return fixtures::makeImage(imageDescription);
    };
    TransformRequest request;
    request.bitDepth = BitDepthPolicy::sixteenBit;
    // A sample slightly above 1 is tolerated: 1.00005 is accepted here and 1.0002 is refused
    // below, so the limit lies between the two.
    const auto accepted = prepare(decodedOf(floatImage(1.00005f)), request, png).description;
    EXPECT_EQ(accepted.path, PreparationPath::floatingPoint);
    EXPECT_EQ(detail(accepted, Kind::bitDepthChanged),
              "32-bit floating point → 16-bit, by explicit policy sixteenBit.");
    // Going from 32-bit floating point to 16-bit counts as a reduction even though sixteenBit was
    // requested, unlike the step from 8 to 16 bits.
    EXPECT_EQ(codes(accepted), (std::vector<std::string>{"bitDepthReduced"}));

    // The error is compared whole, so the message and the "issue" entry are both part of what
    // callers can rely on.
    EXPECT_EQ(
        refusal([&] { prepare(decodedOf(floatImage(1.0002f)), request, png); }),
        EngineError(
            Category::unsupportedFormat,
            "The source has values outside the standard range (extended dynamic range); tone mapping is not available.",
            {{"issue", "extendedRange"}}));
}

TEST(ImagePreparerTests, ConvertsColourAndMeasuresGamut)
{
    // Saturated P3 green lies outside sRGB; the fully transparent pixels do not count.
    std::vector<std::uint32_t> colours(12, 0x00FF00FF);
    // Two of the twelve pixels get alpha 0 while keeping the same green. They must be left out of
    // the out-of-gamut count, which gives 10, yet still count in the total of 12.
    colours[0] = colours[1] = 0x00FF0000;
    TransformRequest request;
    request.colour = ColourPolicy::convertToSRGB;
    const auto d =
        prepare(decodedOf(fixtures::rgbaImage(4, 3, colours, ColourSpace::displayP3())), request, png).description;
    EXPECT_EQ(d.path, PreparationPath::floatingPoint);
    EXPECT_EQ(d.colourSpaceName, std::string(platform::colourSpaceNames::sRGB));
    EXPECT_EQ(detail(d, Kind::colourConverted),
              "kCGColorSpaceDisplayP3 → kCGColorSpaceSRGB by Little CMS; rendering intent: Little CMS default.");
    EXPECT_EQ(d.workingPrecision, "float16");
    EXPECT_EQ(d.workingSpace, std::string(platform::colourSpaceNames::extendedSRGB));
    // Stops the test if no gamut report was made, since the lines below dereference it.
    ASSERT_TRUE(d.gamut);
    EXPECT_EQ(d.gamut->outOfGamutPixels, 10);
    EXPECT_EQ(d.gamut->totalPixels, 12);
    EXPECT_GT(d.gamut->maxExcursion, 0.1);
    EXPECT_EQ(d.gamut->measuredIn, std::string(platform::colourSpaceNames::extendedSRGB));
    // The order matters: the next check takes warnings[0] to be the gamut warning. The second one
    // appears because converting an image with alpha does not keep the colour under transparent
    // pixels.
    EXPECT_EQ(codes(d), (std::vector<std::string>{"gamutClipped", "hiddenColourNotPreserved"}));
    EXPECT_EQ(d.warnings[0].message,
              "10 visible pixels lie outside the sRGB gamut and were clipped by the conversion.");

    // Greyscale into RGB.
    ImageDescription grey;
    // Two one-byte grey samples, black and white. Both are neutral and within range, so the
    // conversion to sRGB should report a gamut measurement with no pixel outside.
    grey.width = 2;
    grey.height = 1;
    grey.bitsPerPixel = 8;
    grey.alpha = AlphaInfo::none;
    grey.space = ColourSpace::genericGrayGamma2_2();
    grey.bytes = {0, 255};
    auto decodedGrey = decodedOf(fixtures::makeImage(grey));
    // The inspection is told by hand that the source is grey; the pixels and the inspected facts
    // are separate, and the two should agree before preparing.
    decodedGrey.inspection.colourModel = Determination<std::string>::known("Gray");
    const auto g = prepare(decodedGrey, request, jpeg);
    EXPECT_EQ(kinds(g.description), (std::vector<Kind>{Kind::colourConverted, Kind::colourModelChanged}));
    EXPECT_EQ(detail(g.description, Kind::colourModelChanged), "Greyscale → RGB.");
    EXPECT_EQ(g.description.colourModel, "RGB");
    ASSERT_TRUE(g.description.gamut);
    EXPECT_EQ(g.description.gamut->outOfGamutPixels, 0);
    // White must still be full scale after the conversion; a range or gamma mistake in going from
    // grey to RGB would show up here.
    EXPECT_EQ(pixel(g.image, 1, 0)[0], 255);

    // Linear-light resampling names a linearised working space.
    TransformRequest linear;
    // Shrinks 2 × 2 to 1 × 1 so that resampling really runs; with an unchanged size there would be
    // no working space to report.
    linear.resize = Resize::exact(1, 1, FitMode::fill);
    linear.resampling = ResamplingMethod::lanczos3Linear;
    const auto l = prepare(decodedOf(rgbImage(2, 2, 50, 60, 70)), linear, jpeg).description;
    EXPECT_EQ(l.workingSpace, std::string(platform::colourSpaceNames::extendedLinearSRGB));
    EXPECT_EQ(l.resampling, ResamplingMethod::lanczos3Linear);
    EXPECT_EQ(l.renderingAssumptions,
              (std::vector<std::string>{"Resampled in linear light with premultiplied alpha."}));
}

TEST(ImagePreparerTests, PaletteExpansionComesBeforeTheCrop)
{
    ImageDescription imageDescription;
    imageDescription.width = 4;
    imageDescription.height = 1;
    imageDescription.bitsPerPixel = 8;
    imageDescription.alpha = AlphaInfo::none;
    // The palette holds two RGB entries of three bytes: index 0 is red and index 1 is blue. The
    // pixel bytes below are indices into it, so the row reads red, blue, blue, red.
    imageDescription.space = ColourSpace::indexed(ColourSpace::sRGB(), {255, 0, 0, 0, 0, 255});
    imageDescription.bytes = {0, 1, 1, 0};
    TransformRequest request;
    // Keeps the two middle pixels, both blue. The blue sample of output pixel 0 is then 255; had
    // the crop started at x = 0, that pixel would be red and the sample 0.
    request.crop = CropRectangle{1, 0, 2, 1};
    const auto reference = prepare(decodedOf(fixtures::makeImage(imageDescription)), request, png);
    EXPECT_EQ(kinds(reference.description), (std::vector<Kind>{Kind::paletteExpanded, Kind::cropped}));
    EXPECT_EQ(detail(reference.description, Kind::paletteExpanded), "Palette colours expanded to RGB values.");
    EXPECT_EQ(pixel(reference.image, 0, 0)[2], 255);
}

TEST(ImagePreparerTests, RefusesWhatItCannotDo)
{
    // Makes a decoded image whose colour space is null. Without one there is no meaning to give
    // the samples, so preparation refuses it even for an empty request.
    const auto noSpace = [] {
        ImageDescription imageDescription;
        imageDescription.space = nullptr;
        imageDescription.bytes = {0, 0, 0, 255};
        return decodedOf(fixtures::makeImage(imageDescription));
    };
    TransformRequest transparentPadding;
    transparentPadding.padding = {1, 0, 0, 0};

    EXPECT_EQ(refusal([&] { prepare(noSpace(), TransformRequest{}, png); }),
              EngineError(Category::unsupportedFormat, "The decoded image has no colour space."));

    const DecodedImage small = decodedOf(rgbaImage(2, 2, 0x000000FE));
    // A plan for 3 × 2 pixels paired with a 2 × 2 image. Using it would address pixels the source
    // does not have, so it must be refused as an internal failure, not as a bad request.
    const GeometryPlan wrongSize = geometryPlanner::plan({3, 2}, TransformRequest{}, 65535);
    EXPECT_EQ(refusal([&] { imagePreparer::prepare(small, TransformRequest{}, wrongSize, png); }),
              EngineError(Category::internalFailure, "The geometry plan does not match the decoded image."));

    // One alpha sample below full scale is enough to need a flatten colour.
    EXPECT_EQ(refusal([&] { prepare(small, TransformRequest{}, jpeg); }),
              EngineError(Category::invalidRequest,
                          "The image has transparent pixels and this encoder cannot store transparency. Choose a "
                          "flatten background or a format "
                          "with alpha.",
                          {{"issue", "alpha"}, {"encoder", "test.jpeg"}}));

    // The output rules run again on the decoded pixels.
    DecodedImage untagged = decodedOf(rgbImage(2, 2, 0, 0, 0));
    // With the profile gone the source is untagged, which the reject policy below does not accept.
    // The PNG descriptor and opaque pixels leave no other reason to refuse.
    untagged.inspection.embeddedICCProfile.reset();
    TransformRequest reject;
    reject.untaggedSource = UntaggedSourcePolicy::reject;
    // Checks the "issue" entry alone. If the context had no such key, at() would throw and the
    // test would fail.
    EXPECT_EQ(refusal([&] { prepare(untagged, reject, png); }).context().at("issue"), "untagged");
}
