// The metadata stage without a pipeline: the warnings of a plan, the
// metadata-only route from its refusals and plan to the rewrite and its report,
// the re-read that must find the bytes that were hashed, and the encoder it
// records.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// The error expected from both places that notice a changed source: verifying a rewrite and the
// check before publishing.
const EngineError sourceChanged(EngineError::Category::sourceChanged, std::string(sourceStage::changedMessage));

// The source defaults to "container" because the warnings tested with these items depend on name
// and category.
MetadataItem item(std::string name, MetadataCategory category, std::string source = "container")
{
    return MetadataItem{std::move(name), category, std::move(source)};
}

EngineWarning warning(const EngineWarning::Code& code, std::string message) { return {code, std::move(message)}; }

// Readable in a failure message.
std::vector<std::string> texts(const std::vector<EngineWarning>& warnings)
{
    // Tests compare these lines instead of the warnings themselves, so a difference in code,
    // message or order appears as readable text.
    std::vector<std::string> lines;
    for (const EngineWarning& each : warnings)
        lines.push_back(each.code.rawValue + ": " + each.message);
    return lines;
}

// Written out in full rather than taken from the code under test, so that a change of wording has
// to be made here too.
const std::string provenanceText = "The source carries signed provenance (C2PA). Veltrane does not validate it, and "
                                   "any change to the file would invalidate it, so it is not carried.";

// A camera JPEG (GPS, make, model, capture date, a comment) and a PNG with text
// and time chunks and a C2PA manifest chunk, made once for the whole file.
struct Fixtures {
    // Declared before the paths because the constructor body writes into it; the files live as
    // long as this object does.
    TemporaryDirectory dir{"/var/tmp"};
    fs::path jpeg;
    fs::path png;

    Fixtures()
    {
        jpeg = makeImage(dir / "camera.jpg", "-size 64x48 plasma:fractal -quality 90");
        // An EXPECT is used because the fatal ASSERT macros return from the function and cannot be
        // used in a constructor. A failing exiftool is therefore recorded, and construction goes
        // on.
        EXPECT_TRUE(runTool("exiftool -q -overwrite_original -n -Make=Maker -Model=Camera "
                            "-DateTimeOriginal='2024:01:02 03:04:05' -GPSLatitude=48.2 -GPSLatitudeRef=N "
                            "-GPSLongitude=16.3 -GPSLongitudeRef=E '-XMP-dc:Title=A title' -Comment='a comment' " +
                            jpeg.string()));
        // Metadata and the date and time chunks are left out, so that the chunks inserted below
        // account for the item counts the tests expect.
        const auto plain =
            makeImage(dir / "plain.png", "-size 40x30 gradient:navy-gold -strip -define png:exclude-chunks=date,time");
        std::string bytes = readFile(plain);
        // A PNG chunk starts with a four-byte length before its type, so the position four bytes
        // before the name is the start of the chunk. Inserting there puts the new chunks in front
        // of the image data without splitting a chunk.
        const std::size_t idat = bytes.find("IDAT") - 4;
        // The s suffix keeps the zero byte between keyword and text; a plain literal converted to
        // a string would end there. The four chunks give three countable items plus one manifest,
        // which is reported as provenance.
        bytes.insert(idat, pngChunk("tEXt", "Comment\0a comment"s) + pngChunk("tEXt", "parameters\0steps: 20"s) +
                               pngChunk("tIME", "1234567") + pngChunk("caBX", "jumb"));
        png = dir / "text.png";
        writeFile(png, bytes);
    }
};

// A function-local static is made on the first call, not at program start. Callers check
// fixtureToolsAvailable() first, so without the tools the test is skipped before any of them is
// run.
const Fixtures& fixtures()
{
    static const Fixtures made;
    return made;
}

bool fixtureToolsAvailable() { return toolAvailable("convert") && toolAvailable("exiftool"); }

} // namespace

// Plans are filled in by hand, so this test needs no image files or tools. Just the two fields
// that matter here are set: the items not carried and the provenance found.
TEST(MetadataStage, WarningsFromThePlan)
{
    // The count of 9 appears in no expected message, so a stale warning that survives is easy to
    // recognise.
    const EngineWarning earlierNotCarried =
        warning(EngineWarning::Code::metadataNotCarried, "9 metadata item(s) from an earlier plan");
    const EngineWarning hdr = warning(EngineWarning::Code::hdrContent, "HDR");
    const EngineWarning bitDepth = warning(EngineWarning::Code::bitDepthReduced, "16 to 8");
    const ProvenanceReport provenance{};

    struct Case {
        const char* name;
        std::vector<MetadataItem> notCarried;
        bool hasProvenance;
        std::vector<EngineWarning> expectedAfterEarlier;
    };
    // In the first case three items fall into two categories, and the message lists dateTime
    // before location although the items come the other way round. In the second, one of two items
    // is a manifest, so the count is 1. In the third nothing countable is left, so the provenance
    // warning stands alone instead of following a count of 0.
    const std::vector<Case> cases{
        {"items counted, categories once each in code-point order",
         {item("GPS", MetadataCategory::location), item("png:Location", MetadataCategory::location),
          item("tIME", MetadataCategory::dateTime)},
         false,
         {warning(EngineWarning::Code::metadataNotCarried,
                  "3 metadata item(s) that the policy keeps cannot be written to the output (dateTime, location); "
                  "see the metadata report.")}},
        {"a single item, manifests left out of the count",
         {item("C2PA manifest (PNG caBX chunk)", MetadataCategory::unknown),
          item("Maker notes", MetadataCategory::makerNotes)},
         true,
         {warning(EngineWarning::Code::metadataNotCarried,
                  "1 metadata item(s) that the policy keeps cannot be written to the output (makerNotes); see the "
                  "metadata report."),
          warning(EngineWarning::Code::provenanceNotCarried, provenanceText)}},
        {"only manifests not carried",
         {item("C2PA manifest (PNG caBX chunk)", MetadataCategory::unknown),
          item("C2PA manifest (JPEG APP11 JUMBF)", MetadataCategory::unknown)},
         true,
         {warning(EngineWarning::Code::provenanceNotCarried, provenanceText)}},
        {"nothing not carried, no provenance", {}, false, {}},
    };
    for (const Case& test : cases) {
        MetadataPlan plan;
        plan.output.notCarried = test.notCarried;
        if (test.hasProvenance)
            plan.inspection.provenance.push_back(provenance);

        // An earlier metadataNotCarried warning is replaced, the others keep their order.
        std::vector<EngineWarning> expected{hdr, bitDepth};
        // New warnings go to the end and do not take the place of the replaced one, which stood
        // between hdr and bitDepth in the input. In the last case nothing is appended, and the
        // earlier warning disappears all the same.
        expected.insert(expected.end(), test.expectedAfterEarlier.begin(), test.expectedAfterEarlier.end());
        EXPECT_EQ(texts(metadataStage::planWarnings({hdr, earlierNotCarried, bitDepth}, plan)), texts(expected))
            << test.name;
    }
}

// An XMP packet that does not parse (one invalid UTF-8 sequence) in a JPEG, a
// PNG or a WebP: inspection names it with the same sentence for all three, and
// every policy that would keep something says that what it holds is not
// carried, instead of dropping it without a word.
TEST(MetadataStage, AnXMPPacketThatDoesNotParseIsNamedInEveryFormat)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixtures";
    TemporaryDirectory dir;
    // The byte C3 announces a two-byte UTF-8 sequence, but 28 is an ordinary opening parenthesis
    // and cannot continue it. The markup around it is well formed, so this is the one reason for
    // the parser to fail.
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">Harbour \xC3\x28 dawn</rdf:li></rdf:Alt></dc:title></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>";
    const std::string jpeg = readFile(makeImage(dir / "plain.jpg", "-size 16x12 gradient:navy-gold -strip"));
    const std::string png = readFile(makeImage(dir / "plain.png", "-size 16x12 gradient:navy-gold -strip"));
    const std::string webp =
        readFile(makeImage(dir / "plain.webp", "-size 16x12 gradient:navy-gold -strip -define webp:lossless=true"));
    // The first chunk follows the 12-byte RIFF header. It must be the bare image chunk, because
    // the WebP case below puts its own VP8X header in front of everything from byte 12 on; a file
    // that already had one would end up with two.
    ASSERT_EQ(webp.substr(12, 4), "VP8L");
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each packet sits where its format expects XMP. The five zero bytes after the PNG keyword end
    // the keyword, mark the text as uncompressed and leave language and translated keyword empty.
    // In the WebP header, 04 announces XMP, and the canvas is stored as size minus one: 0F for
    // width 16 and 0B for height 12.
    const Case cases[] = {
        {"JPEG", withSegmentAfterStart(jpeg, jpegSegment(0xE1, "http://ns.adobe.com/xap/1.0/\0"s + packet))},
        {"PNG", png.substr(0, png.find("IDAT") - 4) + pngChunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0"s + packet) +
                    png.substr(png.find("IDAT") - 4)},
        {"WebP", webpContainer(webpChunk("VP8X", "\x04"s + std::string(3, '\0') + "\x0F\0\0\x0B\0\0"s) +
                               webp.substr(12) + webpChunk("XMP ", packet))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(c.bytes.begin(), c.bytes.end());
        // Iterates over the registered policies rather than a list kept here, so a policy added
        // there is tested as well.
        for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
            SCOPED_TRACE(std::string(rawValue(policy)));
            const MetadataPlan plan = metadataStage::inspect(policy, bytes);
            // Exactly one warning is allowed, so reporting the packet twice or adding a parser
            // message of its own would fail.
            EXPECT_EQ(plan.inspection.warnings,
                      std::vector<std::string>{std::string(metadataInspector::unreadableMetadataWarning)});
            // Starting from an empty list means that the warnings found below come from this plan
            // alone.
            const std::vector<EngineWarning> warnings = metadataStage::planWarnings({}, plan);
            const bool notCarried = std::any_of(warnings.begin(), warnings.end(), [](const EngineWarning& w) {
                return w.code == EngineWarning::Code::metadataNotCarried &&
                       w.message == metadataStage::unreadableMessage;
            });
            // The clean policy keeps nothing, so the unreadable packet is no loss to report; under
            // the other policies the warning must be there.
            EXPECT_EQ(notCarried, policy != MetadataPolicy::clean) << ::testing::PrintToString(texts(warnings));
        }
    }
}

// Runs the real path from file to warnings, where the test above starts from a hand-made plan:
// read the source, inspect it, plan its metadata, derive the warnings.
TEST(MetadataStage, FromCameraJPEGAndPNGWithTextAndProvenance)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    const Fixtures& files = fixtures();

    struct Case {
        const fs::path* file;
        MetadataPolicy policy;
        std::vector<EngineWarning> expected;
    };
    // The three items are the comment, the generation parameters and the time chunk. The manifest
    // chunk is not among them, because it has its own warning.
    const std::string pngNotCarried = "3 metadata item(s) that the policy keeps cannot be written to the output "
                                      "(dateTime, descriptive, generationParameters); see the metadata report.";
    // The PNG gets the provenance warning under clean too, since losing a signature is reported
    // whatever the policy keeps. The camera JPEG carries no manifest and gets none.
    const std::vector<Case> cases{
        {&files.jpeg, MetadataPolicy::clean, {}},
        {&files.jpeg,
         MetadataPolicy::preserve,
         {warning(EngineWarning::Code::metadataNotCarried,
                  "1 metadata item(s) that the policy keeps cannot be written to the output (descriptive); see the "
                  "metadata report.")}},
        {&files.png, MetadataPolicy::clean, {warning(EngineWarning::Code::provenanceNotCarried, provenanceText)}},
        {&files.png,
         MetadataPolicy::preserve,
         {warning(EngineWarning::Code::metadataNotCarried, pngNotCarried),
          warning(EngineWarning::Code::provenanceNotCarried, provenanceText)}},
    };
    for (const Case& test : cases) {
        const FileURL source = FileURL::fromPath(*test.file);
        // The inspection result is a temporary that owns the image source. It lives until the end
        // of this statement, so the dereferenced source stays valid while the plan is made.
        const auto plan = metadataStage::inspect(
            test.policy, *sourceStage::inspect(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()),
                                               sourceStage::read(source, ResourceLimits::defaults()), source)
                              .imageSource);
        const std::string label = test.file->filename().string() + " " + std::string(rawValue(test.policy));
        EXPECT_EQ(plan.output.policy, test.policy) << label;
        EXPECT_EQ(texts(metadataStage::planWarnings({}, plan)), texts(test.expected)) << label;
    }
}

// Prepares a metadata-only conversion up to the point where the rewrite can start: a private copy
// of the camera JPEG, its digest, inspection and bytes, a plan for the privacy policy, and a
// destination in an empty directory. Each test gets a new object, so changing the source in one
// does not affect another.
class MetadataOnlyStages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fixtureToolsAvailable())
            GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
        // The shared fixture is copied because one test overwrites its source.
        fs::copy_file(fixtures().jpeg, sourcePath);
        digest = sourceStage::hash(source);
        inspection = inspector.inspect(sourcePath);
        // Needs the digest from the step before: the bytes are read again and must match it, so
        // the plan and the rewrite work on exactly what was hashed.
        sourceBytes = sourceStage::readUnchanged(source, digest);
        plan = metadataStage::inspect(MetadataPolicy::privacy, sourceBytes);
        destination = publisher.destination(out / "camera.jpg", sourcePath, false);
    }

    // Writes the bytes as a staged output for the destination from SetUp. Tests may stage
    // something other than the rewrite to see what verification says about it.
    std::shared_ptr<OutputPublisher::StagedOutput> stage(const std::vector<std::uint8_t>& bytes)
    {
        return publisher.stage(bytes, destination);
    }

    const TemporaryDirectory dir{"/var/tmp"};
    const fs::path sourcePath = dir / "camera.jpg";
    // Members are initialised in the order of their declaration, so dir must stay above this one.
    // The lambda also creates the directory, which therefore exists before SetUp asks for a
    // destination in it.
    const fs::path out = [this] {
        fs::create_directory(dir / "out");
        return dir / "out";
    }();
    const FileURL source = FileURL::fromPath(sourcePath);
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const OutputPublisher publisher;
    // The members from here on are filled by SetUp and stay empty when the tools are missing; the
    // skip there keeps the test body from running on them.
    std::string digest;
    platform::SharedBytes sourceBytes;
    SourceInspection inspection;
    MetadataPlan plan;
    std::shared_ptr<OutputPublisher::Destination> destination;
};

// Follows the successful route in order: rewrite in memory, stage, verify the staged file against
// source and plan, publish. Each step uses the result of the one before.
TEST_F(MetadataOnlyStages, RewriteStageVerifyAndPublish)
{
    const MetadataRewrite rewrite = metadataStage::rewrite(sourceBytes, plan);
    EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
    EXPECT_TRUE(rewrite.pixelsIdentical);

    const auto staged = stage(rewrite.data);
    // Reads the staged file back, so the verification below is known to look at the same bytes as
    // the rewrite.
    EXPECT_EQ(staged->readBack(), rewrite.data);
    const auto [verification, report] =
        metadataStage::verifyRewritten(*staged, source, digest, inspection, plan, rewrite);
    EXPECT_TRUE(verification.unexpected.empty());
    EXPECT_FALSE(verification.thumbnailPresent);

    // The lists come from the plan and the comparison results are written out, so the report must
    // repeat what was planned and add what was found.
    MetadataReport expected;
    expected.policy = MetadataPolicy::privacy;
    expected.route = MetadataReport::Route::metadataOnly;
    expected.kept = plan.output.kept;
    expected.removed = plan.output.removed;
    expected.notCarried = plan.output.notCarried;
    expected.provenance = plan.inspection.provenance;
    expected.payload = PayloadComparison::identical;
    expected.pixelsIdentical = true;
    EXPECT_EQ(report, expected);
    EXPECT_FALSE(plan.output.removed.empty()); // the GPS and camera tags go

    std::vector<fs::path> renamed;
    // The publisher gets the digest of the rewritten bytes and a callback that receives the final
    // path. Collecting the paths in a list shows that it is called exactly once.
    const auto receipt = publisher.publish(*staged, fileDigest::sha256(rewrite.data),
                                           [&](const fs::path& final) { renamed.push_back(final); });
    EXPECT_EQ(receipt.method, OutputPublisher::exclusiveRenameMethod);
    EXPECT_FALSE(receipt.directoryMoved);
    EXPECT_EQ(renamed, std::vector<fs::path>{out / "camera.jpg"});
    EXPECT_EQ(readBytes(out / "camera.jpg"), rewrite.data);
}

TEST_F(MetadataOnlyStages, VerificationIsReportedNotJudged)
{
    // The untouched source as the output: everything privacy removes is still there.
    const auto staged = stage(readBytes(sourcePath));
    // Not the rewrite's bytes: their pixels are compared here.
    const MetadataRewrite rewrite = metadataStage::rewrite(sourceBytes, plan);
    const auto [verification, report] =
        metadataStage::verifyRewritten(*staged, source, digest, inspection, plan, rewrite);
    // The leftover tags appear as unexpected entries in the verification, not as an exception. The
    // caller decides what to do with them.
    EXPECT_FALSE(verification.unexpected.empty());
    EXPECT_EQ(report.payload, PayloadComparison::identical);
    EXPECT_EQ(report.pixelsIdentical, true);

    // Other image data: the payload differs, and still nothing is thrown.
    const auto other = stage(readBytes(makeImage(dir / "other.jpg", "-size 64x48 gradient:red-blue")));
    const auto [otherVerification, otherReport] =
        metadataStage::verifyRewritten(*other, source, digest, inspection, plan, rewrite);
    // The rewrite passed in is still the good one of the source, so these values must come from
    // comparing the staged file and cannot be copied from it.
    EXPECT_EQ(otherReport.payload, PayloadComparison::different);
    EXPECT_EQ(otherReport.pixelsIdentical, false);
}

TEST_F(MetadataOnlyStages, SourceChangedAfterRewritingStopsVerifyingAndPublishing)
{
    const MetadataRewrite rewrite = metadataStage::rewrite(sourceBytes, plan);
    const auto staged = stage(rewrite.data);
    const std::vector<std::uint8_t> original = readBytes(sourcePath);
    std::vector<std::uint8_t> changed = original;
    // Flipping one bit of the last byte keeps the file size, so the change shows in the content
    // and not in the length.
    changed.back() ^= 0x01;
    writeBytes(sourcePath, changed);

    // The staged file is still correct here; verification must fail because of the source alone,
    // which is checked against the digest taken in SetUp.
    EXPECT_EQ(engineErrorOf(
                  [&] { (void)metadataStage::verifyRewritten(*staged, source, digest, inspection, plan, rewrite); }),
              sourceChanged);

    // The check before publishing finds it too; the staging file stays for the
    // pipeline to remove by identity.
    std::optional<bool> sourceUnchanged;
    EXPECT_EQ(engineErrorOf([&] { sourceStage::checkUnchanged(source, digest, sourceUnchanged); }), sourceChanged);
    EXPECT_EQ(sourceUnchanged, false);
    EXPECT_TRUE(fs::exists(staged->stagedURL()));
}

TEST_F(MetadataOnlyStages, ValidationRefusesInOrderThenPlans)
{
    // Fills in a complete request and varies policy, format and output name, the three things that
    // the cases below need to change at construction.
    const auto request = [&](std::optional<MetadataPolicy> policy, ImageFormat format, const char* name) {
        EncodingSettings encoding;
        encoding.format = format;
        return ConversionRequest(source, FileURL::fromPath(out / name), TransformRequest::identity(), encoding,
                                 OrientationPolicy::normalize, ResourceLimits::defaults(), false,
                                 OptimisationRequest::none(), PerceptualAssessmentRequest::none(), policy, true,
                                 std::nullopt);
    };
    const ConversionRequest sound = request(MetadataPolicy::privacy, ImageFormat::jpeg, "camera.jpg");
    // The cases each change a sound starting point. If the fixture were not a single-frame JPEG,
    // they could be refused for a reason other than the one under test.
    ASSERT_EQ(inspection.format, ImageFormat::jpeg);
    ASSERT_EQ(inspection.frameCount, 1);

    const EngineError::Context formatIssue{{"issue", "metadataOnlyFormat"}};
    const EngineError::Context transformIssue{{"issue", "metadataOnlyTransform"}};
    const std::string sourcesText = "Metadata-only rewriting supports JPEG and PNG sources.";
    const std::string transformText = "Metadata-only output cannot also resize, convert, optimise or assess the image.";
    // The change works on copies of the sound request and inspection, so a case can simulate a
    // source format or frame count without needing such a file.
    struct Case {
        const char* name;
        std::function<void(ConversionRequest&, SourceInspection&)> change;
        EngineError expected;
    };
    // Cases with more than one fault show the order of the checks. With everything wrong, the
    // missing policy is named first; a TIFF with 3 frames is refused for its format and not for
    // its frames. The remaining cases change one thing each and pin its message and context.
    const std::vector<Case> cases{
        {"no policy, and everything else wrong too",
         [&](ConversionRequest& r, SourceInspection& i) {
             r = request(std::nullopt, ImageFormat::webp, "camera.webp");
             r.transform.flattenBackground = RGBColour::white();
             i.format.reset();
             i.frameCount = 4;
         },
         EngineError(EngineError::Category::invalidRequest, "Metadata-only output needs a metadata policy.",
                     {{"issue", "metadataPolicy"}})},
        {"no format found", [](ConversionRequest&, SourceInspection& i) { i.format.reset(); },
         EngineError(EngineError::Category::invalidRequest, sourcesText, formatIssue)},
        {"WebP source", [](ConversionRequest&, SourceInspection& i) { i.format = ImageFormat::webp; },
         EngineError(EngineError::Category::invalidRequest, sourcesText, formatIssue)},
        {"HEIC source", [](ConversionRequest&, SourceInspection& i) { i.format = ImageFormat::heic; },
         EngineError(EngineError::Category::invalidRequest, sourcesText, formatIssue)},
        {"TIFF source before several frames",
         [](ConversionRequest&, SourceInspection& i) {
             i.format = ImageFormat::tiff;
             i.frameCount = 3;
         },
         EngineError(EngineError::Category::invalidRequest, sourcesText, formatIssue)},
        {"PNG source, JPEG output", [](ConversionRequest&, SourceInspection& i) { i.format = ImageFormat::png; },
         EngineError(EngineError::Category::invalidRequest, "Metadata-only output keeps the source's format.",
                     formatIssue)},
        {"a crop",
         [](ConversionRequest& r, SourceInspection&) {
             r.transform.crop = CropRectangle{0, 0, 10, 10};
         },
         EngineError(EngineError::Category::invalidRequest, transformText, transformIssue)},
        {"a flatten colour",
         [](ConversionRequest& r, SourceInspection&) { r.transform.flattenBackground = RGBColour::black(); },
         EngineError(EngineError::Category::invalidRequest, transformText, transformIssue)},
        {"lossless optimisation",
         [](ConversionRequest& r, SourceInspection&) { r.optimisation = OptimisationRequest::lossless(); },
         EngineError(EngineError::Category::invalidRequest, transformText, transformIssue)},
        {"measuring perceptual quality",
         [](ConversionRequest& r, SourceInspection&) { r.perceptual = PerceptualAssessmentRequest::measure(); },
         EngineError(EngineError::Category::invalidRequest, transformText, transformIssue)},
        {"several frames", [](ConversionRequest&, SourceInspection& i) { i.frameCount = 2; },
         EngineError(EngineError::Category::unsupportedFormat, "Animated and multi-frame images are not supported.",
                     {{"issue", "multiFrame"}})},
        {"PNG name for a JPEG",
         [&](ConversionRequest& r, SourceInspection&) {
             // The format stays JPEG and just the name changes, so the refusal comes from the
             // extension check.
             r = request(MetadataPolicy::privacy, ImageFormat::jpeg, "x.png");
         },
         EngineError(EngineError::Category::invalidRequest,
                     "Destination file extension does not match the output format.",
                     {{"format", "jpeg"}, {"expectedExtension", "jpg"}})},
    };
    for (const Case& test : cases) {
        // Fresh copies for each case; otherwise a change made by one would carry over into the
        // next.
        ConversionRequest changed = sound;
        SourceInspection changedInspection = inspection;
        test.change(changed, changedInspection);
        const auto error =
            engineErrorOf([&] { (void)metadataStage::validateMetadataOnly(changed, changedInspection, sourceBytes); });
        // Must be an ASSERT, because the next line dereferences the optional error.
        ASSERT_TRUE(error) << test.name;
        EXPECT_EQ(*error, test.expected) << test.name << ": " << error->description();
    }

    // A sound request gets the plan of the bytes that were hashed, whatever the case of its extension.
    EXPECT_EQ(metadataStage::validateMetadataOnly(sound, inspection, sourceBytes), plan);
    EXPECT_EQ(metadataStage::validateMetadataOnly(request(MetadataPolicy::privacy, ImageFormat::jpeg, "a.JPEG"),
                                                  inspection, sourceBytes),
              plan);
}

// Pins the whole description that is recorded when no real encoder runs, once for each of the two
// formats the route supports.
TEST(MetadataStage, MetadataOnlyEncoderDescription)
{
    for (const ImageFormat format : {ImageFormat::jpeg, ImageFormat::png}) {
        const EncoderDescriptor descriptor = metadataStage::metadataOnlyEncoding(format);
        // The raw string is interrupted twice to insert the engine version and the format name, so
        // a new version does not break the test. Both sides are compared as parsed JSON, which
        // makes the line breaks in the literal irrelevant.
        EXPECT_EQ(descriptor.toJson(), Json::parse(R"({
            "id": "veltrane.metadata-only", "name": "Metadata-only rewrite", "implementation": "engine",
            "version": "engine )" + std::string(engineInfo::version) +
                                                   R"(", "format": ")" + std::string(rawValue(format)) + R"(",
            "supportsLossless": true, "supportsLossy": false, "bitDepths": [8, 16],
            "supportsAlpha": true, "supportsGrayscale": true, "embedsICCProfile": true,
            "writesOrientationTag": true, "maxPixelDimension": 2147483647, "uncontrolledParameters": [],
            "internalMemoryFactorLossless": 0.0, "internalMemoryFactorLossy": 1.0,
            "searchesLosslessCandidates": false, "internalMemoryFixedBytesLossless": 0})"));
    }
}
