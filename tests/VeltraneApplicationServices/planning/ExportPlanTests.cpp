/*
 * Checks the records an export plan is made of: how an inspection is reduced to SourceFacts, how
 * outputs, facts and decisions are stored as JSON, and how a plan looks up outputs and decides
 * whether it can run. Most tests build inspections and outputs in memory through the helpers
 * below. One fixture instead creates image files with external tools and sends them through the
 * ImageInspector, so the same facts are also checked on real data; it is skipped where those tools
 * are absent.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// Sets the three findings that decide the unsupported reason, with the rest left at their
// defaults. Tests that need more fill in the returned inspection.
SourceInspection inspectionWith(std::int64_t frames, bool inputFormat, bool decodable)
{
    SourceInspection inspection;
    inspection.fileName = "a.jpg";
    inspection.frameCount = frames;
    inspection.capabilities.isV1InputFormat = inputFormat;
    inspection.capabilities.canDecodeNatively = decodable;
    return inspection;
}

// Uses fixed identity values, so a difference between two results comes from the inspection alone.
SourceFacts factsOf(const SourceInspection& inspection)
{
    return SourceFacts::fromInspection(inspection, "s1", 1, "/in/a.jpg", std::nullopt, false);
}

// The detail map holds text, including the number "2"; a test below relies on this when it swaps
// in a real number.
PlannedIssue issue(ExportIssueCode code, bool blocking)
{
    return PlannedIssue{code, blocking, "A rule.", "A recovery.", {{"collision", "existingFile"}, {"n", "2"}}};
}

// Fills each optional field, so a round trip fails if one is not written or not read. The state
// and the issues need not make sense together, as this output is stored and compared but not
// planned.
PlannedOutput fullOutput()
{
    PlannedOutput output;
    output.id = "s1::instagram.post.square@1";
    output.sourceID = "s1";
    output.sourceFingerprint = std::string(64, 'a');
    output.destinationID = "instagram.post.square@1";
    output.destinationName = "Instagram Post, square";
    output.preset = "instagram.post.square@1";
    GeometryPlan geometry;
    geometry.sourceSize = PixelSize{4000, 3000};
    geometry.region = PixelRect{500, 0, 3000, 3000};
    geometry.contentSize = PixelSize{1080, 1080};
    geometry.canvasSize = PixelSize{1080, 1080};
    // 1080 / 3000 = 0.36 on both axes: the centred 3000 square region of the 4000x3000 source is
    // reduced to the 1080 canvas.
    geometry.scaleX = geometry.scaleY = 0.36;
    geometry.resamples = true;
    output.geometry = geometry;
    output.transform.resize = Resize::exact(1080, 1080, FitMode::fill);
    output.upscalingPermittedBy = "override";
    output.format = ImageFormat::webp;
    output.optimisation = OptimisationPolicy::targetSize(90'000);
    output.byteLimit = 100'000;
    output.metadata = MetadataPolicy::privacy;
    output.folder = "instagram-post";
    output.fileName = "a.webp";
    // Has to follow the folder and file name it is joined from; the result is
    // "instagram-post/a.webp".
    output.relativePath = PlannedOutput::relativePathOf(output.folder, output.fileName);
    output.issues = {issue(ExportIssueCode::duplicate, true), issue(ExportIssueCode::larger, false)};
    output.state = OutputState::skipped;
    output.analysed = true;
    output.overrideScope = OverrideScope::output(output.id.str());
    output.skipReason = SkipReason::excludedByUser;
    return output;
}

// Leaves the optional fields unset, so its JSON shows which keys are required. With no folder the
// relative path is just the file name, which must therefore be assigned first.
PlannedOutput bareOutput(std::string id, OutputState state)
{
    PlannedOutput output;
    output.id = id;
    output.sourceID = "s";
    output.destinationID = "d";
    output.destinationName = "D";
    output.fileName = id + ".jpg";
    output.relativePath = output.fileName;
    output.state = state;
    return output;
}

} // namespace

TEST(SourceFacts, UnsupportedReasonsInOrder)
{
    struct Case {
        std::int64_t frames;
        bool inputFormat, decodable;
        std::optional<std::string> reason;
    };
    const std::string multiFrame = "Animated and multi-frame images are not supported.";
    // The reasons are tried in a fixed order: frame count, input format, then decoding. With 12
    // frames and nothing else supported the frame message wins, and 0 frames is treated like
    // several, since only exactly 1 passes.
    const std::vector<Case> cases = {
        {2, true, true, multiFrame},
        {0, true, true, multiFrame},
        {12, false, false, multiFrame},
        {1, false, true, "The format is not a supported input format."},
        {1, false, false, "The format is not a supported input format."},
        {1, true, false, "The image cannot be decoded on this system."},
        {1, true, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(factsOf(inspectionWith(c.frames, c.inputFormat, c.decodable)).unsupportedReason, c.reason)
            << c.frames << c.inputFormat << c.decodable;
}

TEST(SourceFacts, FindingsBecomeFacts)
{
    using Alpha = Determination<bool>;
    using Bits = Determination<std::int64_t>;
    SourceInspection inspection = inspectionWith(1, true, true);
    inspection.encodedPixelSize = PixelSize{4000, 3000};
    // The two sizes are swapped as for a turned photo, so the check of pixelSize below shows that
    // the displayed size is taken, not the encoded one.
    inspection.displayPixelSize = PixelSize{3000, 4000};
    inspection.format = ImageFormat::jpeg;
    inspection.isFloatingPoint = true;

    struct AlphaCase {
        Alpha finding;
        bool hasAlpha;
    };
    // Only a finding known to be false counts as no alpha. Malformed, missing and undetermined
    // findings all count as alpha, so an uncertain image is never treated as opaque.
    for (const AlphaCase& c : {AlphaCase{Alpha::known(false), false}, AlphaCase{Alpha::known(true), true},
                               AlphaCase{Alpha::malformed("x"), true}, AlphaCase{Alpha::notPresent(), true},
                               AlphaCase{Alpha::undetermined(), true}}) {
        inspection.hasAlpha = c.finding;
        EXPECT_EQ(factsOf(inspection).hasAlpha, c.hasAlpha) << c.finding.toJson().dump();
    }
    struct BitsCase {
        Bits finding;
        std::optional<std::int64_t> bits;
    };
    // Here uncertainty is kept: a depth that is not known stays absent, and the malformed "12.5"
    // is neither rounded nor guessed.
    for (const BitsCase& c :
         {BitsCase{Bits::known(16), 16}, BitsCase{Bits::malformed("12.5"), std::nullopt},
          BitsCase{Bits::notPresent(), std::nullopt}, BitsCase{Bits::undetermined(), std::nullopt}}) {
        inspection.bitsPerComponent = c.finding;
        EXPECT_EQ(factsOf(inspection).bitsPerComponent, c.bits) << c.finding.toJson().dump();
    }

    // Distinct values for each argument, so that two of them swapped on the way into the record
    // would show up.
    const SourceFacts facts =
        SourceFacts::fromInspection(inspection, "id7", 7, "/photos/a.jpg", std::string(64, 'f'), true);
    EXPECT_EQ(facts.id, "id7");
    EXPECT_EQ(facts.sequence, 7);
    EXPECT_EQ(facts.path, "/photos/a.jpg");
    EXPECT_EQ(facts.fingerprint, std::string(64, 'f'));
    EXPECT_TRUE(facts.hasSignedProvenance);
    EXPECT_EQ(facts.pixelSize, (PixelSize{3000, 4000}));
    EXPECT_EQ(facts.format, ImageFormat::jpeg);
    EXPECT_EQ(facts.isFloatingPoint, true);
}

TEST(SourceFacts, BaseNameDropsTheLastExtensionOnly)
{
    // Only the text after the last dot goes, and only if there is some: "notes." keeps its dot. A
    // leading dot starts a name, so ".profile" is left whole, while in "..jpg" the second dot
    // begins an extension and "." remains.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"holiday.photo.jpg", "holiday.photo"},
        {"scan", "scan"},
        {"archive.tar.gz", "archive.tar"},
        {".profile", ".profile"},
        {"notes.", "notes."},
        {"..jpg", "."},
        {"Ünïcødé.JPEG", "Ünïcødé"},
        {"", ""},
    };
    for (const auto& [name, base] : cases)
        EXPECT_EQ(SourceFacts::baseNameOf(name), base) << name;
}

// Runs the real inspector on files made by ImageMagick and exiftool.
class SourceFactsFromFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the tools reports
        // a skipped test rather than failures.
        if (!toolAvailable("convert") || !toolAvailable("exiftool"))
            GTEST_SKIP() << "needs ImageMagick and exiftool";
    }
    // Inspects the file and wraps the result with fixed identity values; the path is the real one.
    SourceFacts factsOfFile(const std::filesystem::path& file)
    {
        const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
        return SourceFacts::fromInspection(inspector.inspect(file), "s", 1, file.string(), std::nullopt, false);
    }
    // gtest builds a new fixture object for each test, so tests do not share this directory.
    TemporaryDirectory dir;
};

TEST_F(SourceFactsFromFiles, RealInspectionsCarryTheirFacts)
{
    const auto turned = makeImage(dir / "turned.photo.jpg", "-size 40x30 xc:white");
    // Orientation 6 is a quarter turn, so the stored 40x30 must be reported as 30x40.
    setOrientation(turned, 6);
    writeFile(dir / "frames.gif", gifAnimation(12, 16, 8));
    const auto bmp = makeImage(dir / "plain.bmp", "-size 21x13 xc:green");
    // Half-transparent and written explicitly as 16-bit RGBA, so that ImageMagick cannot choose a
    // smaller PNG type and lose the depth or the alpha expected below.
    const auto deep = makeImage(dir / "deep.png", "-size 10x6 gradient:red-blue -alpha set -channel A -evaluate set "
                                                  "50% +channel -depth 16 PNG64:");
    const auto webp = makeImage(dir / "clear.webp", "-size 12x9 'xc:rgba(255,0,0,0.5)' -define webp:lossless=true");

    const auto cmyk = makeImage(dir / "print.jpg", "-size 8x8 xc:orange -colorspace CMYK");
    const auto grey = makeImage(dir / "grey.png", "-size 8x8 gradient:black-white -colorspace Gray -depth 8");
    // The colour model is checked on three files: CMYK and Gray need files made for them, while
    // the WebP serves as the RGB example.
    EXPECT_EQ(factsOfFile(cmyk).colourModel, "CMYK");
    EXPECT_EQ(factsOfFile(webp).colourModel, "RGB");
    EXPECT_EQ(factsOfFile(grey).colourModel, "Gray");

    const SourceFacts jpeg = factsOfFile(turned);
    // Only ".jpg" is dropped, even in a name with two dots.
    EXPECT_EQ(jpeg.baseName, "turned.photo");
    EXPECT_EQ(jpeg.format, ImageFormat::jpeg);
    EXPECT_EQ(jpeg.pixelSize, (PixelSize{30, 40}));
    EXPECT_FALSE(jpeg.hasAlpha);
    EXPECT_EQ(jpeg.bitsPerComponent, 8);
    EXPECT_EQ(jpeg.isFloatingPoint, false);
    EXPECT_EQ(jpeg.frameCount, 1);
    EXPECT_FALSE(jpeg.unsupportedReason);

    const SourceFacts gif = factsOfFile(dir / "frames.gif");
    EXPECT_EQ(gif.frameCount, 12);
    // No ImageFormat value stands for this file, but its size and frame count are still filled in.
    // The reason given is the frame count, which is tested before the format.
    EXPECT_FALSE(gif.format);
    EXPECT_EQ(gif.pixelSize, (PixelSize{16, 8}));
    EXPECT_EQ(gif.unsupportedReason, "Animated and multi-frame images are not supported.");

    const SourceFacts plain = factsOfFile(bmp);
    EXPECT_FALSE(plain.format);
    EXPECT_EQ(plain.pixelSize, (PixelSize{21, 13}));
    // With a single frame the first test passes, so the format is what gets reported.
    EXPECT_EQ(plain.unsupportedReason, "The format is not a supported input format.");

    const SourceFacts png = factsOfFile(deep);
    EXPECT_EQ(png.format, ImageFormat::png);
    EXPECT_TRUE(png.hasAlpha);
    EXPECT_EQ(png.bitsPerComponent, 16);
    EXPECT_EQ(png.pixelSize, (PixelSize{10, 6}));
    EXPECT_FALSE(png.unsupportedReason);

    const SourceFacts clear = factsOfFile(webp);
    EXPECT_EQ(clear.format, ImageFormat::webp);
    EXPECT_TRUE(clear.hasAlpha);
    EXPECT_EQ(clear.pixelSize, (PixelSize{12, 9}));
    EXPECT_FALSE(clear.unsupportedReason);
}

TEST(ExportPlan, RecordsRoundTripWithAndWithoutOptionalFields)
{
    const PlannedOutput full = fullOutput();
    EXPECT_EQ(full.relativePath, "instagram-post/a.webp");
    EXPECT_EQ(PlannedOutput::relativePathOf("", "a.jpg"), "a.jpg");
    // Passes through text, so numbers and strings also survive printing and parsing.
    EXPECT_EQ(PlannedOutput::fromJson(Json::parse(full.toJson().dump())), full);
    const Json fullJson = full.toJson();
    // An override scope is stored like other cases with an unnamed value: the case name, then
    // "_0".
    EXPECT_EQ(fullJson["overrideScope"], Json::parse(R"({"output": {"_0": "s1::instagram.post.square@1"}})"));
    EXPECT_EQ(fullJson["skipReason"], "excludedByUser");
    EXPECT_EQ(fullJson["state"], "skipped");
    EXPECT_EQ(fullJson["issues"][0], Json::parse(R"({"code": "duplicate", "blocking": true, "rule": "A rule.",
        "recovery": "A recovery.", "detail": {"collision": "existingFile", "n": "2"}})"));

    const PlannedOutput bare = bareOutput("x", OutputState::ready);
    const Json bareJson = bare.toJson();
    // The eight optional fields must have no key at all when absent; a null would be found by
    // contains.
    for (const char* key : {"sourceFingerprint", "preset", "geometry", "upscalingPermittedBy", "byteLimit", "metadata",
                            "overrideScope", "skipReason"})
        EXPECT_FALSE(bareJson.contains(key)) << key;
    // Together with the loop above this pins the required keys, so a new field that is written
    // without condition will fail here.
    EXPECT_EQ(bareJson.size(), 14u);
    EXPECT_EQ(PlannedOutput::fromJson(bareJson), bare);
    // A sample of the required keys, each removed from its own copy so the failure belongs to that
    // key.
    for (const char* key : {"id", "transform", "issues", "state", "analysed", "relativePath"}) {
        Json missing = bareJson;
        missing.erase(key);
        EXPECT_THROW((void)PlannedOutput::fromJson(missing), JsonDecodingError) << key;
    }
    Json badState = bareJson;
    badState["state"] = "Ready";
    EXPECT_THROW((void)PlannedOutput::fromJson(badState), JsonDecodingError);
    Json badDetail = fullJson;
    // Detail values must be text. The number 2 is refused rather than converted to "2".
    badDetail["issues"][0]["detail"]["n"] = 2;
    EXPECT_THROW((void)PlannedOutput::fromJson(badDetail), JsonDecodingError);

    SourceFacts facts("s1", 3, "/in/a.png", "a", std::nullopt, std::nullopt, PixelSize{5, 6}, true, 1, false,
                      std::nullopt);
    // Eight keys remain when the optional facts are absent. The assignments that follow then fill
    // those in, so both forms are round-tripped.
    EXPECT_EQ(facts.toJson().size(), 8u);
    EXPECT_EQ(SourceFacts::fromJson(facts.toJson()), facts);
    facts.fingerprint = "ab";
    facts.format = ImageFormat::png;
    facts.unsupportedReason = "Why.";
    facts.bitsPerComponent = 16;
    facts.isFloatingPoint = false;
    facts.colourModel = "CMYK";
    EXPECT_EQ(SourceFacts::fromJson(Json::parse(facts.toJson().dump())), facts);
    // Pixels read to be opaque are kept; the key is written only then.
    EXPECT_FALSE(facts.toJson().contains("knownOpaque"));
    facts.knownOpaque = true;
    EXPECT_EQ(SourceFacts::fromJson(Json::parse(facts.toJson().dump())), facts);

    const DestinationFacts destination{"/out", {"a.jpg", ".hidden", "web/b.png"}, true, 255};
    EXPECT_EQ(DestinationFacts::fromJson(destination.toJson()), destination);
    // One of the four members is missing here, and the reader refuses the object rather than
    // assuming a value.
    EXPECT_THROW((void)DestinationFacts::fromJson(Json::parse(R"({"folderPath": "/out", "existingRelativePaths": [],
        "caseSensitive": true})")),
                 JsonDecodingError);
    const PostEncodingFacts measured{true, 1000, 2000};
    EXPECT_EQ(PostEncodingFacts::fromJson(measured.toJson()), measured);
}

TEST(ExportPlan, IsolationDecisionsFollowTheOneKeyRule)
{
    const IsolationDecision approved = IsolationDecision::approved(SubjectMaskReference{"m", PixelSize{4, 3}, "s"});
    // The approved mask is an unnamed value and goes under "_0", while the source hash of
    // "original" has a name and is stored under it.
    EXPECT_EQ(approved.toJson(), Json::parse(R"({"approved": {"_0": {"maskSHA256": "m",
        "size": {"width": 4, "height": 3}, "sourceSHA256": "s"}}})"));
    EXPECT_EQ(IsolationDecision::fromJson(approved.toJson()), approved);
    const IsolationDecision original = IsolationDecision::original("abc");
    EXPECT_EQ(original.toJson(), Json::parse(R"({"original": {"sourceSHA256": "abc"}})"));
    // The number beside the recognised key is ignored, as only known case names are counted.
    EXPECT_EQ(IsolationDecision::fromJson(Json::parse(R"({"original": {"sourceSHA256": "abc"}, "other": 1})")),
              original);

    // Two known cases, no key, and only unknown keys all fail with the same message. "rejected" is
    // no case, so its object counts as having none.
    for (const char* text : {R"({"original": {"sourceSHA256": "a"}, "approved": {"_0": {}}})", R"({})",
                             R"({"rejected": {}, "note": 2})"}) {
        try {
            (void)IsolationDecision::fromJson(Json::parse(text));
            // Reached only when reading did not throw; without it, input that was wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const JsonDecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
    // The case is right but its value sits under the wrong key, so the failure comes from reading
    // the value.
    EXPECT_THROW((void)IsolationDecision::fromJson(Json::parse(R"({"original": {"_0": "abc"}})")), JsonDecodingError);
}

TEST(ExportPlan, LookupsAndRunnability)
{
    ExportPlan plan;
    // The id "b" appears twice on purpose, in different states, so the lookup below can show that
    // the first match is returned.
    plan.outputs = {bareOutput("a", OutputState::blocked), bareOutput("b", OutputState::ready),
                    bareOutput("b", OutputState::requiresReview)};
    plan.outputs[2].fileName = "second";
    ASSERT_TRUE(plan.output("b"));
    EXPECT_EQ(plan.output("b")->state, OutputState::ready);
    EXPECT_FALSE(plan.output("c"));
    EXPECT_FALSE(plan.outputs[0].isExportable());
    // An output waiting for review can still be exported; blocked and skipped ones cannot.
    EXPECT_TRUE(plan.outputs[2].isExportable());
    EXPECT_FALSE(bareOutput("s", OutputState::skipped).isExportable());

    // The plan does hold a ready output, but canRun goes by the stored counts, which are still
    // zero. Changing the outputs without updating the counts therefore does not change its answer.
    EXPECT_FALSE(plan.canRun()); // nothing counted exportable
    plan.counts.exportable = 2;
    EXPECT_TRUE(plan.canRun());
    // A conflict that is not blocking leaves the plan runnable; the blocking one added next stops
    // it, whatever the counts say.
    plan.conflicts.push_back(PlanConflict{
        PlanConflict::Kind::destinationUnresolved, false, "Left out.", {{"preset", "x"}, {"version", "2"}}});
    EXPECT_TRUE(plan.canRun());
    plan.conflicts.push_back(PlanConflict{PlanConflict::Kind::packageFileCount, true, "Too many.", {}});
    EXPECT_FALSE(plan.canRun());

    plan.excluded = {ExcludedSource{"s9", "Animated and multi-frame images are not supported."}};
    // These numbers and the lists around them serve the round trip; they are not worked out from
    // the outputs above.
    plan.counts = ExportPlan::Counts{3, 2, 1, 1, 1, 0, 1};
    plan.formats = {ExportPlan::FormatCount{ImageFormat::jpeg, 2}};
    plan.blockedByCode = {ExportPlan::BlockedGroup{ExportIssueCode::geometry, {"a"}}};
    EXPECT_EQ(ExportPlan::fromJson(Json::parse(plan.toJson().dump())), plan);
    // The measured size has no key until it is set, and the plan must read back equal in both
    // states.
    EXPECT_FALSE(plan.toJson().contains("measuredTotalBytes"));
    plan.measuredTotalBytes = 12345;
    EXPECT_EQ(ExportPlan::fromJson(plan.toJson()), plan);
    EXPECT_EQ(plan.toJson()["conflicts"][0]["kind"], "destinationUnresolved");

    // Wraps the plan with its kind and schema version. Decoding the written text for the same kind
    // must give back a payload equal to the plan, so the envelope adds and loses nothing.
    const auto document = plan.document();
    EXPECT_EQ(document.kind, "veltrane.export-plan");
    EXPECT_EQ(document.schemaVersion, (SchemaVersion{1, 0}));
    const auto read =
        VersionedEnvelope<ExportPlan>::decode(json::writePretty(document.toJson()), ExportPlan::documentKind, 1);
    EXPECT_EQ(read.payload, plan);
}
