// Sources made with ImageMagick and exiftool, taken through inspect, plan, decode,
// prepare and encode, written, and read back by the inspector.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/ICCProfiles.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using Kind = AppliedTransformation::Kind;
using platform::ColourSpace;

namespace {

// A minimal XMP packet with one property, dc:creator, which carriesXMP later looks for in the
// written file. The \x escapes put the three UTF-8 byte order mark bytes into the packet header.
constexpr const char* xmpPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:creator><rdf:Seq><rdf:li>Test Photographer</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// What one full run leaves behind, gathered so that expectOutput can hold the plan, the
// description and the written file against one another.
struct Outcome {
    PreparationPlan plan;
    PreparedReferenceDescription description;
    EncodedImage encoded;
    SourceInspection output; // the written file, read back
};

// Supplies the steps the tests share. GoogleTest constructs a new fixture object for each test, so
// the directory and the profiles in it are made afresh and the tests do not depend on one
// another's files.
class PreparationEndToEndTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp at once and GoogleTest then does not run the test body, so a
        // machine without the tools reports skipped tests instead of failed commands.
        if (!veltrane::testing::toolAvailable("convert") || !veltrane::testing::toolAvailable("exiftool"))
            GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
        // Writes the platform's own profiles to disk, because convert takes a profile to embed as
        // a file path. The tests refer to them by these names.
        writeProfile("srgb.icc", *ColourSpace::sRGB());
        writeProfile("p3.icc", *ColourSpace::displayP3());
    }

    std::string path(const std::string& name) const { return (directory / name).string(); }

    void writeProfile(const std::string& name, const ColourSpace& space) const { writeBytes(name, space.iccData()); }

    void writeBytes(const std::string& name, std::span<const std::uint8_t> bytes) const
    {
        // The stream is a temporary, closed at the end of this statement. The bytes are therefore
        // on file before the caller starts a tool that reads them. An existing file of that name
        // is replaced.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // An untagged PNG without gamma, chromaticity, background or time chunks.
    std::string untaggedPNG(const std::string& name) const
    {
        // Yields an option together with the output name, so it has to stand last in a convert
        // command. The PNG32 prefix forces 8-bit RGBA, keeping the alpha channel in the file.
        return "-define png:exclude-chunk=gAMA,cHRM,bKGD,tIME,tEXt,zTXt PNG32:" + path(name);
    }

    static EncodingSettings settings(ImageFormat format)
    {
        // Any format other than JPEG gets the lossless PNG settings, so adding a third format to
        // these tests needs a branch here.
        EncodingSettings s =
            format == ImageFormat::jpeg ? EncodingSettings::jpeg(0.85) : EncodingSettings::losslessPNG();
        OutputMetadata metadata;
        // The metadata is attached so that expectOutput can check that the packet survives
        // encoding and can be read back.
        metadata.policy = MetadataPolicy::professional;
        const std::string packet = xmpPacket;
        // Copies the packet through a std::string so that the terminating zero byte of the literal
        // does not become part of the metadata.
        metadata.xmp = std::vector<std::uint8_t>(packet.begin(), packet.end());
        s.metadata = metadata;
        return s;
    }

    // Takes one source file through the whole chain and writes the result under the output name.
    // Both names are relative to the test's directory.
    Outcome run(const std::string& source, const TransformRequest& transform, const EncodingSettings& encoding,
                const std::string& output) const
    {
        const ResourceLimits limits = ResourceLimits::defaults();
        const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
        Outcome outcome;
        const SourceInspection inspection = inspector.inspect(std::filesystem::path(path(source)));
        const auto encoder = CodecRegistry::standard().encoder(encoding);
        // Planning works from the inspection alone, before any pixels are decoded. The orientation
        // policy must be the same as in the decode below: for a turned 40 × 20 source both then
        // speak of 20 × 40, and the plan's geometry fits the decoded image.
        outcome.plan = preparationPlanner::plan(inspection, transform, OrientationPolicy::normalize,
                                                encoder->descriptor(), encoding, limits);
        const DecodedImage decoded = ImageDecoder(inspector).decode(path(source), limits, OrientationPolicy::normalize);
        // Uses the geometry the planner worked out instead of planning again, so the test also
        // shows that the early plan suits the pixels that were really decoded.
        const PreparedReference reference =
            imagePreparer::prepare(decoded, transform, outcome.plan.geometry, encoder->descriptor());
        // Copied out because the reference is local to this function, while the tests examine the
        // description after it has returned.
        outcome.description = reference.description;
        outcome.encoded = encoder->encode(reference, encoding);
        // This temporary stream also closes at the end of the statement. The inspection that
        // follows would otherwise risk reading a file not yet fully written.
        std::ofstream(path(output), std::ios::binary)
            .write(reinterpret_cast<const char*>(outcome.encoded.data.data()),
                   static_cast<std::streamsize>(outcome.encoded.data.size()));
        // Inspects the written file rather than the encoder's report, so the checks rest on what a
        // later reader would find.
        outcome.output = inspector.inspect(std::filesystem::path(path(output)));
        return outcome;
    }

    // A source prepared for a JPEG: its plan, whether a decoder's rows would
    // serve, and the reference made from the whole decode.
    struct Prepared {
        PreparationPlan plan;
        // The answer to whether rows could be read in order; the reference beside it comes from a
        // whole decode whatever this says.
        bool readsRows = false;
        PreparedReference reference;
    };
    // Follows the same route as run but stops before encoding, so that the prepared pixels can be
    // compared without JPEG loss in between. The encoder supplies its descriptor and nothing more.
    Prepared prepared(const std::string& source, const TransformRequest& transform) const
    {
        const ResourceLimits limits = ResourceLimits::defaults();
        const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
        const SourceInspection inspection = inspector.inspect(std::filesystem::path(path(source)));
        const EncodingSettings encoding = EncodingSettings::jpeg(0.85);
        const auto encoder = CodecRegistry::standard().encoder(encoding);
        PreparationPlan plan = preparationPlanner::plan(inspection, transform, OrientationPolicy::normalize,
                                                        encoder->descriptor(), encoding, limits);
        // Asks with the same plan, transform and descriptor that preparation receives. The tagged
        // and untagged photographs are later required to get the same answer.
        const bool readsRows = imagePreparer::readsRowsInOrder(inspection, OrientationPolicy::normalize, transform,
                                                               plan.geometry, encoder->descriptor());
        const DecodedImage decoded = ImageDecoder(inspector).decode(path(source), limits, OrientationPolicy::normalize);
        PreparedReference reference =
            imagePreparer::prepare(decoded, transform, plan.geometry, encoder->descriptor());
        // The plan may be moved from here because the preparation above, its last user, has
        // finished.
        return {std::move(plan), readsRows, std::move(reference)};
    }

    // Copies width × bits per pixel / 8 bytes from each row and leaves out whatever padding
    // follows. A 96-pixel row at 24 bits gives 288 bytes. Two images with different row spacing
    // but the same pixels therefore compare equal.
    static std::vector<std::uint8_t> pixels(const platform::PlatformImage& image)
    {
        std::vector<std::uint8_t> bytes;
        const std::int64_t rowBytes = image.width() * image.bitsPerPixel() / 8;
        for (std::int64_t y = 0; y < image.height(); ++y)
            bytes.insert(bytes.end(), image.row(y), image.row(y) + rowBytes);
        return bytes;
    }

    static std::vector<Kind> kinds(const PreparedReferenceDescription& description)
    {
        // Preserves the recorded order, which the tests rely on when they compare whole lists.
        std::vector<Kind> result;
        for (const auto& step : description.transformations)
            result.push_back(step.kind);
        return result;
    }

    static std::vector<std::string> details(const PreparedReferenceDescription& description)
    {
        std::vector<std::string> result;
        for (const auto& step : description.transformations)
            result.push_back(step.detail);
        return result;
    }

    static bool carriesXMP(const SourceInspection& inspection)
    {
        // Looks for the name of the packet's single property among those the inspector lists; the
        // creator's value itself is not compared.
        const auto& names = inspection.descriptiveMetadata;
        return std::find(names.begin(), names.end(), "dc:creator") != names.end();
    }

    // Checks the three accounts of one result against the same expected values: the file as read
    // back, the description and the plan. A plan that promised something other than what was
    // written fails here, even when the file itself is right.
    static void expectOutput(const Outcome& outcome, PixelSize size, const char* profileName, bool alpha,
                             std::int64_t bits)
    {
        const SourceInspection& out = outcome.output;
        EXPECT_EQ(out.encodedPixelSize, size);
        // The encoded and displayed sizes must both equal the expected one. A file that still
        // needed turning by 90 degrees would show its sides swapped between them.
        EXPECT_EQ(out.displayPixelSize, size);
        EXPECT_NE(out.orientation.kind(), Determination<std::int64_t>::Case::known)
            << "no orientation tag after normalising";
        // knownValue gives an optional, so a colour space the inspector could not determine fails
        // the comparison instead of being read as a name.
        EXPECT_EQ(out.colourSpaceName.knownValue(), std::optional<std::string>(profileName));
        // A failed ASSERT in a helper returns from the helper and not from the test, so the
        // caller's own checks still run afterwards.
        ASSERT_TRUE(out.embeddedICCProfile);
        // Compares the embedded profile with the one the description announced, which is stricter
        // than the name check above: two different profiles can describe the same space.
        EXPECT_EQ(out.embeddedICCProfile, outcome.description.iccProfile);
        EXPECT_EQ(out.hasAlpha.knownValue(), std::optional<bool>(alpha));
        EXPECT_EQ(out.bitsPerComponent.knownValue(), std::optional<std::int64_t>(bits));
        EXPECT_TRUE(carriesXMP(out));
        EXPECT_EQ(outcome.description.pixelSize, size);
        EXPECT_EQ(outcome.plan.outputHasAlpha, alpha);
        EXPECT_EQ(outcome.plan.outputBitsPerComponent, bits);
    }

    veltrane::testing::TemporaryDirectory directory;
};

} // namespace

TEST_F(PreparationEndToEndTests, DisplayP3ConvertedToSRGBAndResized)
{
    // The gradient starts at full P3 green and ends at full red, which gives colours outside sRGB
    // for the gamut measurement below.
    ASSERT_TRUE(veltrane::testing::runTool("convert -size 48x32 gradient:'#00ff00-#ff0000' -depth 8 -profile " +
                                           path("p3.icc") + " PNG24:" + path("p3.png")));
    TransformRequest transform;
    transform.colour = ColourPolicy::convertToSRGB;
    // Half of 48 × 32 on both sides, so the proportions are kept and the recorded scale is 0.5
    // both ways.
    transform.resize = Resize::exact(24, 16, FitMode::fill);
    const Outcome outcome = run("p3.png", transform, settings(ImageFormat::jpeg), "p3.jpg");

    expectOutput(outcome, {24, 16}, platform::colourSpaceNames::sRGB.data(), false, 8);
    const auto& d = outcome.description;
    EXPECT_EQ(d.path, PreparationPath::floatingPoint);
    EXPECT_TRUE(outcome.plan.expectsFloatingPointPath);
    EXPECT_EQ(details(d),
              (std::vector<std::string>{
                  "kCGColorSpaceDisplayP3 → kCGColorSpaceSRGB by Little CMS; rendering intent: Little CMS default.",
                  "48 × 32 → 24 × 16 with lanczos5-encoded (Veltrane Lanczos, the output colour space's gamma "
                  "encoding, premultiplied "
                  "alpha); scale 0.50000 × 0.50000, anisotropy 0.00e+00.",
              }));
    ASSERT_TRUE(d.gamut);
    EXPECT_GT(d.gamut->outOfGamutPixels, 0) << "pure P3 green lies outside sRGB";
    // The total is the source's 1536 pixels, not the 384 of the output: the gamut is measured
    // before the image is made smaller, in line with the order of the recorded steps.
    EXPECT_EQ(d.gamut->totalPixels, 48 * 32);
}

TEST_F(PreparationEndToEndTests, SixteenBitPNGToEightBitsByExplicitPolicy)
{
    // The PNG48 prefix writes three 16-bit channels without alpha, so the reduction to 8 bits is
    // the one step left to record.
    ASSERT_TRUE(veltrane::testing::runTool("convert -size 40x30 gradient:'#102030-#f0e0d0' -depth 16 -profile " +
                                           path("srgb.icc") + " PNG48:" + path("deep.png")));
    TransformRequest transform;
    transform.bitDepth = BitDepthPolicy::eightBit;
    const Outcome outcome = run("deep.png", transform, settings(ImageFormat::png), "deep-8.png");

    expectOutput(outcome, {40, 30}, platform::colourSpaceNames::sRGB.data(), false, 8);
    // A depth change alone needs neither conversion nor resampling, so it stays on the integer
    // path.
    EXPECT_EQ(outcome.description.path, PreparationPath::integer);
    EXPECT_EQ(details(outcome.description), (std::vector<std::string>{"16-bit → 8-bit, by explicit policy eightBit."}));
    // Guards the warnings[0] access on the next line.
    ASSERT_EQ(outcome.description.warnings.size(), 1u);
    EXPECT_EQ(outcome.description.warnings[0].message, "Bit depth reduced from 16-bit to 8-bit, as requested.");
}

TEST_F(PreparationEndToEndTests, SemiTransparentRGBAFlattenedForJPEG)
{
    // Untagged: read as sRGB, and the sRGB profile goes into the output.
    ASSERT_TRUE(veltrane::testing::runTool("convert -size 32x32 xc:'rgba(0,0,255,0.5)' " + untaggedPNG("half.png")));
    TransformRequest transform;
    // Required here: the source has alpha 0.5 throughout and JPEG cannot store it, so without a
    // flatten colour the request would be refused.
    transform.flattenBackground = RGBColour::white();
    const Outcome outcome = run("half.png", transform, settings(ImageFormat::jpeg), "half.jpg");

    expectOutput(outcome, {32, 32}, platform::colourSpaceNames::sRGB.data(), false, 8);
    EXPECT_EQ(kinds(outcome.description), (std::vector<Kind>{Kind::profileAssigned, Kind::transparencyFlattened}));
    EXPECT_EQ(details(outcome.description),
              (std::vector<std::string>{
                  "No embedded profile. Interpreted as kCGColorSpaceSRGB; that profile is embedded in the output.",
                  "Non-opaque pixels composited onto the flatten background; output-space values [255, 255, 255]."}));
    // Takes the last entry because the untagged source adds an assumption of its own to the same
    // list.
    EXPECT_EQ(outcome.description.renderingAssumptions.back(),
              "Compositing uses gamma-encoded values in the output colour space, matching how browsers display "
              "transparency.");
}

TEST_F(PreparationEndToEndTests, PaddedTransparentCanvas)
{
    ASSERT_TRUE(veltrane::testing::runTool("convert -size 20x10 xc:'#336699' -depth 8 -profile " + path("srgb.icc") +
                                           " PNG24:" + path("solid.png")));
    TransformRequest transform;
    // Five pixels on all four sides: 20 + 10 gives 30 and 10 + 10 gives 20, with the content at
    // (5, 5). No background is set, so the border is transparent and the PNG gains an alpha
    // channel.
    transform.padding = {5, 5, 5, 5};
    const Outcome outcome = run("solid.png", transform, settings(ImageFormat::png), "padded.png");

    expectOutput(outcome, {30, 20}, platform::colourSpaceNames::sRGB.data(), true, 8);
    EXPECT_EQ(details(outcome.description),
              (std::vector<std::string>{"Canvas 30 × 20; content 20 × 10 at (5, 5); transparent.",
                                        "Alpha added for the transparent canvas."}));
    EXPECT_EQ(outcome.description.alpha, AlphaRepresentation::straight);
    EXPECT_EQ(outcome.description.hiddenColourValues, HiddenColourValues::preserved);
}

TEST_F(PreparationEndToEndTests, OrientationSixNormalised)
{
    // Without -type TrueColor, convert would store a black and white gradient as a greyscale JPEG,
    // and a colour model change would join the expected steps.
    ASSERT_TRUE(veltrane::testing::runTool("convert -size 40x20 gradient:white-black -type TrueColor -profile " +
                                           path("srgb.icc") + " -quality 95 " + path("turned.jpg")));
    // The -n option makes exiftool take 6 as the raw tag value. The tag is changed in place while
    // the stored pixels remain 40 × 20.
    ASSERT_TRUE(veltrane::testing::runTool("exiftool -overwrite_original -n -Orientation=6 " + path("turned.jpg")));
    const Outcome outcome = run("turned.jpg", TransformRequest{}, settings(ImageFormat::jpeg), "upright.jpg");

    expectOutput(outcome, {20, 40}, platform::colourSpaceNames::sRGB.data(), false, 8);
    // The pixels were turned during decoding, which makes the described orientation 1. Nothing
    // remains for a viewer to do, so no tag is written; a leftover 6 would turn the picture a
    // second time.
    EXPECT_EQ(outcome.description.orientationTag, 1);
    EXPECT_FALSE(outcome.encoded.applied.orientationTagWritten);
    EXPECT_EQ(outcome.description.path, PreparationPath::exact);
    EXPECT_EQ(details(outcome.description),
              (std::vector<std::string>{"EXIF orientation 6 applied by moving whole pixels; no resampling."}));
}

// A photograph tagged with an sRGB profile of its own (not the built-in bytes)
// is sRGB: prepared on the untagged photograph's route, to the same pixels,
// with no conversion recorded; the plan says the same. The same pixels tagged
// Adobe RGB are still converted.
TEST_F(PreparationEndToEndTests, SRGBTaggedPhotographPreparesAsUntagged)
{
    // The foreign profile stands for sRGB in bytes other than the built-in ones, so recognising it
    // by comparing with the built-in profile's bytes would not be enough.
    writeBytes("foreign-srgb.icc", veltrane::testing::foreignSRGBProfile());
    writeProfile("adobe.icc", *ColourSpace::named(platform::colourSpaceNames::adobeRGB1998));
    // The fixed seed makes the random plasma repeatable, and -strip removes profiles and other
    // metadata so that the base file is truly untagged.
    ASSERT_TRUE(veltrane::testing::runTool("convert -seed 5 -size 96x64 plasma:fractal -quality 92 -strip " +
                                           path("untagged.jpg")));
    for (const char* tagged : {"srgb-tagged.jpg", "adobe-tagged.jpg"}) {
        const std::string profile = std::string(tagged) == "srgb-tagged.jpg" ? "foreign-srgb.icc" : "adobe.icc";
        // The quotes keep the shell from treating < as a redirection. With -o exiftool writes a
        // new file and leaves the source alone; it does not recompress, so all three files decode
        // to the same samples.
        ASSERT_TRUE(veltrane::testing::runTool("exiftool -q '-icc_profile<=" + path(profile) + "' -o " +
                                               path(tagged) + " " + path("untagged.jpg")));
    }

    struct Row {
        const char* label;
        TransformRequest transform;
        PreparationPath path;
    };
    TransformRequest resized;
    // The target's proportions differ from the 96 × 64 source, and a change of size forces the
    // floating-point path.
    resized.resize = Resize::exact(40, 50, FitMode::fill);
    TransformRequest cropped;
    // The region ends at x = 72 and y = 52, inside the 96 × 64 photograph. Cropping without
    // resizing keeps the work in integers.
    cropped.crop = CropRectangle{8, 4, 64, 48};
    Row rows[] = {
        {"resized (floating point)", resized, PreparationPath::floatingPoint},
        {"cropped (integer)", cropped, PreparationPath::integer},
        {"unchanged (exact)", TransformRequest{}, PreparationPath::exact},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The same conversion request goes to all three sources. For the two that are already sRGB
        // it must come to nothing; for the Adobe RGB one it must do real work.
        row.transform.colour = ColourPolicy::convertToSRGB;
        const Prepared untagged = prepared("untagged.jpg", row.transform);
        const Prepared tagged = prepared("srgb-tagged.jpg", row.transform);
        const auto& d = tagged.reference.description;
        EXPECT_EQ(d.path, row.path);
        EXPECT_EQ(untagged.reference.description.path, row.path);
        // The plan is made before decoding, so it has to recognise the foreign profile as sRGB by
        // itself, or it would foretell a floating-point run that does not happen.
        EXPECT_EQ(tagged.plan.expectsFloatingPointPath, row.path == PreparationPath::floatingPoint);
        EXPECT_EQ(tagged.readsRows, untagged.readsRows);
        std::vector<Kind> untaggedSteps = kinds(untagged.reference.description);
        // The untagged source records that a profile was assumed, which the tagged one has no
        // reason to do. Removing that entry makes the two step lists comparable.
        std::erase(untaggedSteps, Kind::profileAssigned);
        EXPECT_EQ(kinds(d), untaggedSteps) << "the untagged source's steps but its profile's assignment";
        // A gamut report belongs to a colour conversion, so its absence confirms that none took
        // place.
        EXPECT_FALSE(d.gamut);
        EXPECT_EQ(d.colourSpaceName, std::string(platform::colourSpaceNames::sRGB));
        // Exact equality, with no tolerance: a conversion between two nearly identical sRGB
        // profiles could already shift single values by one.
        EXPECT_EQ(pixels(tagged.reference.image), pixels(untagged.reference.image));

        const Prepared adobe = prepared("adobe-tagged.jpg", row.transform);
        const auto& a = adobe.reference.description;
        // Holds for all three rows, even the unchanged and cropped ones, since the conversion
        // alone requires floating point.
        EXPECT_TRUE(adobe.plan.expectsFloatingPointPath);
        EXPECT_EQ(a.path, PreparationPath::floatingPoint);
        const std::vector<Kind> adobeSteps = kinds(a);
        EXPECT_NE(std::find(adobeSteps.begin(), adobeSteps.end(), Kind::colourConverted), adobeSteps.end());
        EXPECT_TRUE(a.gamut);
        // The counter-check: the same stored samples tagged Adobe RGB must come out different, or
        // the equality above would also pass if profiles were ignored.
        EXPECT_NE(pixels(adobe.reference.image), pixels(untagged.reference.image));
    }
}
