// The conversion's stage bodies without a pipeline: the metadata warnings, the
// whole-source re-reads that must find the bytes that were hashed, the
// metadata-only rewrite from plan to report, publishing after the source
// check, and the two fixed descriptions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Returns a copy of the EngineError that the action throws, or an empty optional when the action
// returns normally. An exception of an unrelated type is not caught here and fails the calling
// test. An empty result never equals an expected error, so a missing throw shows as a mismatch;
// where two results are compared with each other, callers first assert that the reference one
// holds an error.
std::optional<EngineError> engineErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EngineError& error) {
        return error;
    }
    return std::nullopt;
}

// The refusal shared by the re-reads, the verification and the publishing when the source no
// longer matches its digest. Tests compare with the whole error, so a stage that reports the
// change in some other way fails.
const EngineError sourceChanged(EngineError::Category::sourceChanged,
                                "The source file changed during processing; nothing was published.");

// The source defaults to one fixed value because the warnings tested here are built from names and
// categories.
MetadataItem item(std::string name, MetadataCategory category, std::string source = "container")
{
    return MetadataItem{std::move(name), category, std::move(source)};
}

EngineWarning warning(const EngineWarning::Code& code, std::string message) { return {code, std::move(message)}; }

// Readable in a failure message.
std::vector<std::string> texts(const std::vector<EngineWarning>& warnings)
{
    // One line per warning, code first, so comparing two lists checks codes, wording, order and
    // count at once.
    std::vector<std::string> lines;
    for (const EngineWarning& each : warnings)
        lines.push_back(each.code.rawValue + ": " + each.message);
    return lines;
}

// Expected both for the hand-made plans and for the real PNG with a caBX chunk, so the two tests
// hold the same wording.
const std::string provenanceText = "The source carries signed provenance (C2PA). Veltrane does not validate it, and "
                                   "any change to the file would invalidate it, so it is not carried.";

// A camera JPEG (GPS, make, model, capture date, a comment) and a PNG with text
// and time chunks and a C2PA manifest chunk, made once for the whole file.
struct Fixtures {
    // Declared before the paths because the constructor body creates both files inside it. The
    // directory has to outlive every use of the paths, which the static instance in fixtures()
    // ensures.
    TemporaryDirectory dir{"/var/tmp"};
    fs::path jpeg;
    fs::path png;

    // Runs external tools, so fixtureToolsAvailable() must have been checked before the first call
    // of fixtures(). A failed expectation in here is recorded against whichever test asked for the
    // fixtures first.
    Fixtures()
    {
        jpeg = makeImage(dir / "camera.jpg", "-size 64x48 plasma:fractal -quality 90");
        // With -n exiftool takes the values as plain numbers, so the coordinates are unsigned
        // degrees and the N and E references give the hemisphere. The tags cover separate
        // categories: location, camera, date and descriptive text.
        EXPECT_TRUE(runTool("exiftool -q -overwrite_original -n -Make=Maker -Model=Camera "
                            "-DateTimeOriginal='2024:01:02 03:04:05' -GPSLatitude=48.2 -GPSLatitudeRef=N "
                            "-GPSLongitude=16.3 -GPSLongitudeRef=E '-XMP-dc:Title=A title' -Comment='a comment' " +
                            jpeg.string()));
        // Stripped, and without ImageMagick's own date and time chunks, so that the metadata
        // counted later comes from the chunks inserted below. A stray date chunk would change the
        // expected count of 3.
        const auto plain =
            makeImage(dir / "plain.png", "-size 40x30 gradient:navy-gold -strip -define png:exclude-chunks=date,time");
        std::string bytes = readFile(plain);
        // A PNG chunk starts with a four-byte length before its type, so stepping back 4 from the
        // first "IDAT" gives the chunk's start. With just the 8-byte signature and the 25-byte
        // IHDR chunk ahead, the type would be found at 37 and the insertion point would be 33.
        // Inserting at the type itself would split the length from its chunk.
        const std::size_t idat = bytes.find("IDAT") - 4;
        // The s suffix keeps the NUL that separates a tEXt keyword from its text; a plain literal
        // converted to a string would end at "Comment". The tIME data needs exactly seven bytes,
        // hence the seven digits. All four chunks land before the image data.
        bytes.insert(idat, pngChunk("tEXt", "Comment\0a comment"s) + pngChunk("tEXt", "parameters\0steps: 20"s) +
                               pngChunk("tIME", "1234567") + pngChunk("caBX", "jumb"));
        png = dir / "text.png";
        writeFile(png, bytes);
    }
};

const Fixtures& fixtures()
{
    // Built on the first call and kept until the process ends, so tests can hold references and
    // pointers to its paths. Tests share these files and must not modify them; MetadataOnlyStages
    // works on a copy for that reason.
    static const Fixtures made;
    return made;
}

bool fixtureToolsAvailable() { return toolAvailable("convert") && toolAvailable("exiftool"); }

} // namespace

// Hands planMetadata hand-made plans, so the wording, counting and ordering of the warnings are
// tested without image files or external tools.
TEST(ConversionMetadataPlan, WarningsFromThePlan)
{
    // Its count of 9 matches none of the cases, so a stale warning that slipped through could not
    // be mistaken for a new one.
    const EngineWarning earlierNotCarried =
        warning(EngineWarning::Code::metadataNotCarried, "9 metadata item(s) from an earlier plan");
    const EngineWarning hdr = warning(EngineWarning::Code::hdrContent, "HDR");
    const EngineWarning bitDepth = warning(EngineWarning::Code::bitDepthReduced, "16 to 8");
    const ProvenanceReport provenance{};

    // The last field lists only the warnings that the plan adds; the loop puts the kept earlier
    // ones in front.
    struct Case {
        const char* name;
        std::vector<MetadataItem> notCarried;
        bool hasProvenance;
        std::vector<EngineWarning> expectedAfterEarlier;
    };
    // In the first case three items fall into two categories, and location, though it appears
    // twice, is named once after dateTime. In the second, two items give a count of 1 because the
    // manifest is reported by the provenance warning instead. In the third the count drops to 0,
    // so no metadataNotCarried warning is made at all. The last shows that the earlier warning
    // goes even when nothing replaces it.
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
        ConversionService::MetadataPlan plan;
        plan.output.notCarried = test.notCarried;
        // A default report is enough: what matters here is that the list is not empty.
        if (test.hasProvenance)
            plan.inspection.provenance.push_back(provenance);

        // An earlier metadataNotCarried warning is replaced, the others keep their order.
        std::vector<EngineWarning> expected{hdr, bitDepth};
        // New warnings follow the kept ones, with metadataNotCarried ahead of
        // provenanceNotCarried.
        expected.insert(expected.end(), test.expectedAfterEarlier.begin(), test.expectedAfterEarlier.end());
        // The stale warning is passed between the two others, so the comparison shows both that it
        // was taken out and that its neighbours did not change places.
        EXPECT_EQ(texts(ConversionService::planMetadata({hdr, earlierNotCarried, bitDepth}, plan)), texts(expected))
            << test.name;
    }
}

// Runs the same warnings from real files: hash the source, inspect its metadata under a policy,
// then turn the plan into warnings.
TEST(ConversionMetadataPlan, FromCameraJPEGAndPNGWithTextAndProvenance)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    const Fixtures& files = fixtures();

    struct Case {
        // Points into the static fixtures, which outlive the case table.
        const fs::path* file;
        MetadataPolicy policy;
        std::vector<EngineWarning> expected;
    };
    // The three items are the tIME chunk (dateTime), the Comment text (descriptive) and the
    // parameters text (generationParameters). The caBX chunk is not among them; it brings the
    // separate provenance warning.
    const std::string pngNotCarried = "3 metadata item(s) that the policy keeps cannot be written to the output "
                                      "(dateTime, descriptive, generationParameters); see the metadata report.";
    // Under clean the JPEG gives no warning, since metadataNotCarried concerns only items that the
    // policy wanted to keep. The PNG's provenance is reported under both policies, because it is
    // lost whichever one is chosen.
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
        const std::string digest = ConversionService::hashSource(source);
        // The digest ties the plan to the bytes hashed one line earlier; inspectMetadata reads the
        // file again and refuses other content.
        const auto plan = ConversionService::inspectMetadata(test.policy, source, digest);
        const std::string label = test.file->filename().string() + " " + std::string(rawValue(test.policy));
        EXPECT_EQ(plan.output.policy, test.policy) << label;
        // No earlier warnings go in, so what comes out is due to the plan alone.
        EXPECT_EQ(texts(ConversionService::planMetadata({}, plan)), texts(test.expected)) << label;
    }
}

// Takes one path through changed content, a larger file, a missing file and a FIFO. Changed
// content must give the sourceChanged error, while a failure to read must stay a std::system_error
// so that the two causes can be told apart.
TEST(ConversionStageBodies, ReReadsRefuseAChangedSourceAndPassReadFailuresOn)
{
    const TemporaryDirectory dir("/var/tmp");
    const fs::path path = dir / "source.png";
    writeFile(path, "original bytes");
    const FileURL source = FileURL::fromPath(path);
    const std::string digest = ConversionService::hashSource(source);
    EXPECT_EQ(digest, fileDigest::sha256(path));
    // "original bytes" is 14 characters long, so the unchanged source comes back whole.
    EXPECT_EQ(ConversionService::readUnchangedSource(source, digest)->size(), 14u);

    // An empty plan will do for rewriteMetadata, as the refusal expected below has to come before
    // the plan matters.
    const ConversionService::MetadataPlan plan;
    // The lambdas hold the source and digest by reference and read the file when called. The same
    // three calls therefore meet whatever is at the path at that moment, always against the digest
    // of the first content.
    const std::vector<std::pair<const char*, std::function<void()>>> rereads{
        {"read", [&] { (void)ConversionService::readUnchangedSource(source, digest); }},
        {"inspectMetadata", [&] { (void)ConversionService::inspectMetadata(MetadataPolicy::clean, source, digest); }},
        {"rewriteMetadata", [&] { (void)ConversionService::rewriteMetadata(source, digest, plan); }},
    };

    // Same length, other bytes: only the digest can tell.
    writeFile(path, "Original bytes");
    for (const auto& [name, reread] : rereads)
        EXPECT_EQ(engineErrorOf(reread), sourceChanged) << name;
    // Longer than it was when the length was taken.
    writeFile(path, std::string(3 << 20, 'x'));
    // The file is now 3 MiB (3,145,728 bytes) where 14 were hashed, and it must be refused in the
    // same way as the change of a single letter.
    for (const auto& [name, reread] : rereads)
        EXPECT_EQ(engineErrorOf(reread), sourceChanged) << name;

    // Besides setting up the missing-file case, this frees the name for mkfifo, which fails if the
    // path exists.
    fs::remove(path);
    for (const auto& [name, reread] : rereads) {
        // engineErrorOf does not fit here, since the expected exception is the system error itself
        // with its code intact. A call that returns normally is recorded as a failure, because
        // nothing else would notice it.
        try {
            reread();
            ADD_FAILURE() << name << ": no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << name;
        }
    }

    // A source swapped for a FIFO without a writer is refused at once, not waited on.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW((void)ConversionService::readUnchangedSource(source, digest), std::system_error);
}

TEST(ConversionStageBodies, EmptySourceReadsAsNoBytes)
{
    const TemporaryDirectory dir("/var/tmp");
    const fs::path path = dir / "empty.jpg";
    writeFile(path, "");
    const FileURL source = FileURL::fromPath(path);
    // The result is dereferenced, so an empty file must give a pointer to an empty buffer and not
    // a null one. A null pointer has another meaning in SourceRead: bytes that could not be held.
    EXPECT_TRUE(ConversionService::readUnchangedSource(source, ConversionService::hashSource(source))->empty());
}

// The first read hashes exactly what FileDigest hashes and fails exactly as it
// does; it keeps what the inspection reads, and of what is no image only the
// leading bytes the inspection refuses it by.
TEST(ConversionStageBodies, TheFirstReadHashesKeepsAnImageAndFailsAsHashingDoes)
{
    const TemporaryDirectory dir("/var/tmp");
    // keptBytes is the length of the prefix of the content that readSource should still hold after
    // hashing all of it.
    struct Kept {
        const char* name;
        std::string content;
        std::size_t keptBytes;
    };
    // The eight bytes that open every PNG file; they alone make the last case count as an image,
    // as the bytes after them are filler.
    const std::string pngSignature = "\x89PNG\r\n\x1a\n"s;
    // The short text is kept whole, as its 5 bytes are fewer than the sniff length; the 3 MiB text
    // is cut to that length. The PNG case must be kept in full: 8 + 1,048,576 + 3 = 1,048,587
    // bytes. The odd 3 leaves a short last piece, which a loop that handled only full blocks would
    // lose.
    const Kept kept[] = {
        {"empty", "", 0},
        {"a short text", "hello", 5},
        {"a long text", std::string(3 << 20, 'x'), platform::ImageSource::sniffLength},
        {"PNG bytes longer than a read block", pngSignature + std::string((1 << 20) + 3, 'p'),
         pngSignature.size() + (1 << 20) + 3},
    };
    for (const Kept& file : kept) {
        const fs::path path = dir / "source";
        // All cases use the same name without an extension, so what is kept can depend only on the
        // content.
        writeFile(path, file.content);
        const FileURL source = FileURL::fromPath(path);
        const ConversionService::SourceRead read = ConversionService::readSource(source);
        // The digest covers the whole file even when only a prefix is kept; hashing the kept bytes
        // would give another value for the long text.
        EXPECT_EQ(read.digest, fileDigest::sha256(path)) << file.name;
        // Asserted, since the next check dereferences the pointer. The empty file needs a buffer
        // too.
        ASSERT_TRUE(read.bytes) << file.name;
        EXPECT_EQ(std::string(read.bytes->begin(), read.bytes->end()), file.content.substr(0, file.keptBytes))
            << file.name;
    }

    // Three paths that cannot be hashed: nothing there, a directory, and a FIFO. The image
    // extension on each shows that the name does not help.
    const fs::path missing = dir / "missing.jpg";
    const fs::path folder = dir / "folder.jpg";
    fs::create_directory(folder);
    const fs::path fifo = dir / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {missing, folder, fifo}) {
        // Hashing the path directly gives the reference error. It is asserted to exist, as two
        // empty results would otherwise compare equal and hide a read that wrongly succeeded.
        const auto hashing = engineErrorOf([&] { (void)fileDigest::sha256(path); });
        ASSERT_TRUE(hashing) << path;
        EXPECT_EQ(engineErrorOf([&] { (void)ConversionService::readSource(FileURL::fromPath(path)); }), hashing)
            << path;
    }
}

// Inspection can start from a path or from bytes already read. Both ways must refuse the same
// content with the same error, even though the read keeps only the leading bytes of what is no
// image.
TEST(ConversionStageBodies, InspectingTheFirstReadRefusesAsTheInspectorDoes)
{
    const TemporaryDirectory dir("/var/tmp");
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const fs::path path = dir / "notes.jpg";
    // 64 KiB of the letter n under a .jpg name, so the refusal has to come from the content.
    writeFile(path, std::string(1 << 16, 'n'));
    const FileURL source = FileURL::fromPath(path);
    const ConversionService::SourceRead read = ConversionService::readSource(source);
    const auto fromFile = engineErrorOf([&] { (void)inspector.inspect(path); });
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(engineErrorOf([&] { (void)ConversionService::inspect(inspector, read, source); }), fromFile);

    // Bytes that could not be held in memory.
    const ConversionService::SourceRead unheld{read.digest, nullptr};
    EXPECT_EQ(engineErrorOf([&] { (void)ConversionService::inspect(inspector, unheld, source); }),
              EngineError(EngineError::Category::invalidInput, "Source file cannot be read."));
}

// Gives each test its own copy of the camera JPEG, with the digest, inspection and privacy plan
// that the metadata-only stages take as input, and an open destination beside it. The tests differ
// in what they change between those stages.
class MetadataOnlyStages : public ::testing::Test {
protected:
    // The digest must be taken before inspectMetadata, which checks the file against it. A skip
    // here also skips the test body, so the members filled below are never used while empty.
    void SetUp() override
    {
        if (!fixtureToolsAvailable())
            GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
        // A copy, because several tests overwrite the source and the shared fixture must stay as
        // it was made.
        fs::copy_file(fixtures().jpeg, sourcePath);
        digest = ConversionService::hashSource(source);
        inspection = ConversionService::inspect(inspector, source);
        plan = ConversionService::inspectMetadata(MetadataPolicy::privacy, source, digest);
        destination = publisher.destination(out / "camera.jpg", sourcePath, false);
    }

    // Stages arbitrary bytes directly, without stageRewritten, so that a test can put forward an
    // output the rewrite would not have produced.
    std::shared_ptr<OutputPublisher::StagedOutput> stage(const std::vector<std::uint8_t>& bytes)
    {
        return publisher.stage(bytes, destination);
    }

    // Members are initialised in the order they are declared, and the paths, the out folder and
    // the source URL are all derived from this directory. It has to stay first; it is also
    // destroyed last, after whatever refers to files in it.
    const TemporaryDirectory dir{"/var/tmp"};
    const fs::path sourcePath = dir / "camera.jpg";
    // The folder is created while the member is initialised, so it already exists when SetUp opens
    // a destination in it.
    const fs::path out = [this] {
        fs::create_directory(dir / "out");
        return dir / "out";
    }();
    const FileURL source = FileURL::fromPath(sourcePath);
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const OutputPublisher publisher;
    std::string digest;
    SourceInspection inspection;
    ConversionService::MetadataPlan plan;
    std::shared_ptr<OutputPublisher::Destination> destination;
};

// Follows an undisturbed run from end to end: rewrite, stage, verify the staged file, publish it
// under its final name.
TEST_F(MetadataOnlyStages, RewriteStageVerifyAndPublish)
{
    const MetadataRewrite rewrite = ConversionService::rewriteMetadata(source, digest, plan);
    // Only metadata may change: the compressed image data has to be the same, and so must the
    // decoded pixels.
    EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
    EXPECT_TRUE(rewrite.pixelsIdentical);

    const auto staged = ConversionService::stageRewritten(publisher, rewrite, destination);
    // Reads the staged file back and compares it with the bytes in memory, so a short or altered
    // write would show.
    EXPECT_EQ(staged->readBack(), rewrite.data);
    // Works from the staged file and a fresh read of the source, which is why it needs the digest:
    // it must compare with the bytes the plan was made for.
    const auto [verification, report] = ConversionService::verifyRewritten(*staged, source, digest, inspection, plan);
    EXPECT_TRUE(verification.unexpected.empty());
    EXPECT_FALSE(verification.thumbnailPresent);

    // The lists of items and the provenance come from the plan, while the payload and pixel
    // results come from the verification. Comparing the whole report also catches a field that is
    // filled when it should not be.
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

    // Starts empty and is set by publish once the source has been checked, so empty, false and
    // true are three separate states.
    std::optional<bool> sourceUnchanged;
    std::vector<fs::path> renamed;
    // Takes two digests: the source's, to detect a change since hashing, and that of the rewritten
    // bytes, to check what is being published. The callback receives the final path.
    const auto receipt = ConversionService::publish(publisher, source, sourceUnchanged, digest, *staged,
                                                    fileDigest::sha256(rewrite.data),
                                                    [&](const fs::path& final) { renamed.push_back(final); });
    EXPECT_EQ(sourceUnchanged, true);
    EXPECT_EQ(receipt.method, OutputPublisher::exclusiveRenameMethod);
    EXPECT_FALSE(receipt.directoryMoved);
    // Comparing the whole list proves that the callback ran exactly once, and with the final name
    // rather than the staging one.
    EXPECT_EQ(renamed, std::vector<fs::path>{out / "camera.jpg"});
    EXPECT_EQ(readBytes(out / "camera.jpg"), rewrite.data);
}

// verifyRewritten returns what it found, good or bad, and leaves the decision to its caller. It
// throws when the source itself has changed, which the next test covers.
TEST_F(MetadataOnlyStages, VerificationIsReportedNotJudged)
{
    // The untouched source as the output: everything privacy removes is still there.
    const auto staged = stage(readBytes(sourcePath));
    const auto [verification, report] = ConversionService::verifyRewritten(*staged, source, digest, inspection, plan);
    EXPECT_FALSE(verification.unexpected.empty());
    // Output and source are the same bytes here, so the image data matches even though the
    // metadata check found leftovers. The two results are independent.
    EXPECT_EQ(report.payload, PayloadComparison::identical);
    EXPECT_EQ(report.pixelsIdentical, true);

    // Other image data: the payload differs, and still nothing is thrown.
    const auto other = stage(readBytes(makeImage(dir / "other.jpg", "-size 64x48 gradient:red-blue")));
    const auto [otherVerification, otherReport] =
        ConversionService::verifyRewritten(*other, source, digest, inspection, plan);
    EXPECT_EQ(otherReport.payload, PayloadComparison::different);
    EXPECT_EQ(otherReport.pixelsIdentical, false);
}

// The change happens after staging, so both later stages must notice it by themselves; the earlier
// rewrite cannot have seen it.
TEST_F(MetadataOnlyStages, SourceChangedAfterRewritingStopsVerifyingAndPublishing)
{
    const MetadataRewrite rewrite = ConversionService::rewriteMetadata(source, digest, plan);
    const auto staged = stage(rewrite.data);
    const std::vector<std::uint8_t> original = readBytes(sourcePath);
    std::vector<std::uint8_t> changed = original;
    // Flips the lowest bit of the last byte and keeps the length. In a JPEG that ends with the
    // marker FF D9, the last byte becomes D8. The metadata and nearly all the data stay as they
    // were, so only a check of the whole content finds it.
    changed.back() ^= 0x01;
    writeBytes(sourcePath, changed);

    EXPECT_EQ(
        engineErrorOf([&] { (void)ConversionService::verifyRewritten(*staged, source, digest, inspection, plan); }),
        sourceChanged);

    std::optional<bool> sourceUnchanged;
    bool observed = false;
    EXPECT_EQ(engineErrorOf([&] {
                  (void)ConversionService::publish(publisher, source, sourceUnchanged, digest, *staged,
                                                   fileDigest::sha256(rewrite.data),
                                                   [&](const fs::path&) { observed = true; });
              }),
              sourceChanged);
    // The flag is set to false before the error leaves publish, so the caller can still read the
    // result of the check after catching it.
    EXPECT_EQ(sourceUnchanged, false);
    // Neither the callback nor the final name may appear, as the source check comes before the
    // rename.
    EXPECT_FALSE(observed);
    EXPECT_FALSE(fs::exists(out / "camera.jpg"));
    // The staging file stays for the pipeline to remove by identity.
    EXPECT_TRUE(fs::exists(staged->stagedURL()));

    // Put back, the source publishes: the check is of content, not of time.
    writeBytes(sourcePath, original);
    (void)ConversionService::publish(publisher, source, sourceUnchanged, digest, *staged,
                                     fileDigest::sha256(rewrite.data), {});
    // The same staged output and the same flag are used again: the refused attempt left the
    // staging file usable, and this one overwrites the earlier false.
    EXPECT_EQ(sourceUnchanged, true);
    EXPECT_TRUE(fs::exists(out / "camera.jpg"));
}

// Once the source check has passed, a refusal by the publisher must reach the caller as it is,
// without being reworded or given another category.
TEST_F(MetadataOnlyStages, PublisherRefusalsPassThroughUnchanged)
{
    const MetadataRewrite rewrite = ConversionService::rewriteMetadata(source, digest, plan);
    const std::string rewrittenDigest = fileDigest::sha256(rewrite.data);
    // Has the 64 characters of a SHA-256 digest in hex, so it is refused for not matching and not
    // for its shape.
    const std::string wrongDigest(64, '0');

    struct Case {
        const char* name;
        std::string expectedDigest;
        bool takeTheName;
    };
    for (const Case& test : {Case{"digest differs", wrongDigest, false}, Case{"name taken", rewrittenDigest, true}}) {
        const auto staged = stage(rewrite.data);
        if (test.takeTheName)
            writeFile(out / "camera.jpg", "someone else's file");
        std::optional<bool> sourceUnchanged;
        // Both calls are given the same staged output and digest, first through the service and
        // then straight to the publisher. The second gives the reference error, and it can do so
        // because the first refusal did not use up the staged output.
        const auto ours = engineErrorOf([&] {
            (void)ConversionService::publish(publisher, source, sourceUnchanged, digest, *staged, test.expectedDigest,
                                             {});
        });
        const auto publishers = engineErrorOf([&] { (void)publisher.publish(*staged, test.expectedDigest); });
        ASSERT_TRUE(ours) << test.name;
        EXPECT_EQ(ours, publishers) << test.name << ": " << ours->description();
        // The source was checked, and found unchanged, before the publisher refused, so the flag
        // is true although nothing was published.
        EXPECT_EQ(sourceUnchanged, true) << test.name;
        // Clears the staging file and the final name, so the next case starts with an empty name.
        // Removing a file that does not exist is not an error, which matters in the digest case,
        // where none was made.
        staged->discard();
        fs::remove(out / "camera.jpg");
    }
}

// Each case breaks a sound request or its inspection and expects one exact error. Cases with
// several faults fix the order of the checks, so moving a check in validateMetadataOnly can fail
// here even if every check still exists.
TEST_F(MetadataOnlyStages, ValidationRefusesInOrderThenPlans)
{
    // Varies only the policy, the format and the file name; the other arguments ask for no change
    // to the image, so a case adds just the fault it names.
    const auto request = [&](std::optional<MetadataPolicy> policy, ImageFormat format, const char* name) {
        EncodingSettings encoding;
        encoding.format = format;
        return ConversionRequest(source, FileURL::fromPath(out / name), TransformRequest::identity(), encoding,
                                 OrientationPolicy::normalize, ResourceLimits::defaults(), false,
                                 OptimisationRequest::none(), PerceptualAssessmentRequest::none(), policy, true,
                                 std::nullopt);
    };
    const ConversionRequest sound = request(MetadataPolicy::privacy, ImageFormat::jpeg, "camera.jpg");
    // The cases rely on this start: a single-frame JPEG passes until a case changes it. Without
    // these assertions a wrong fixture would look like a wrong validation.
    ASSERT_EQ(inspection.format, ImageFormat::jpeg);
    ASSERT_EQ(inspection.frameCount, 1);

    const EngineError::Context formatIssue{{"issue", "metadataOnlyFormat"}};
    const EngineError::Context transformIssue{{"issue", "metadataOnlyTransform"}};
    const std::string sourcesText = "Metadata-only rewriting supports JPEG and PNG sources.";
    const std::string transformText = "Metadata-only output cannot also resize, convert, optimise or assess the image.";
    // The change works on copies of both the request and the inspection, as some faults lie in
    // what was asked for and others in what was found in the source.
    struct Case {
        const char* name;
        std::function<void(ConversionRequest&, SourceInspection&)> change;
        EngineError expected;
    };
    // In the first case the policy, format, extension, transform and frame count are all wrong,
    // and the error names the policy, so that check comes first. The TIFF case with 3 frames
    // expects the format error, which puts the format ahead of the frame count.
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
             // Lies well inside the 64x48 image, so it is refused for being a crop and not for its
             // bounds.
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
             r = request(MetadataPolicy::privacy, ImageFormat::jpeg, "x.png");
         },
         EngineError(EngineError::Category::invalidRequest,
                     "Destination file extension does not match the output format.",
                     {{"format", "jpeg"}, {"expectedExtension", "jpg"}})},
    };
    for (const Case& test : cases) {
        // Fresh copies for each case keep one fault from leaking into the next, and leave the
        // sound pair intact for the checks after the loop.
        ConversionRequest changed = sound;
        SourceInspection changedInspection = inspection;
        test.change(changed, changedInspection);
        const auto error =
            engineErrorOf([&] { (void)ConversionService::validateMetadataOnly(changed, changedInspection, digest); });
        ASSERT_TRUE(error) << test.name;
        EXPECT_EQ(*error, test.expected) << test.name << ": " << error->description();
    }

    // A sound request gets the plan of the bytes that were hashed, whatever the case of its extension.
    EXPECT_EQ(ConversionService::validateMetadataOnly(sound, inspection, digest), plan);
    // The extension is accepted in capitals and in its longer form, although the mismatch error
    // above names "jpg" as the one expected.
    EXPECT_EQ(ConversionService::validateMetadataOnly(request(MetadataPolicy::privacy, ImageFormat::jpeg, "a.JPEG"),
                                                      inspection, digest),
              plan);
    // A source changed since hashing is refused only after every check has passed.
    writeFile(sourcePath, "other bytes");
    // The sound request passed a moment ago with the same inspection and digest, so the error can
    // come only from reading the changed file.
    EXPECT_EQ(engineErrorOf([&] { (void)ConversionService::validateMetadataOnly(sound, inspection, digest); }),
              sourceChanged);
}

TEST_F(MetadataOnlyStages, DestinationOpensWithTheRequestsFolderAndName)
{
    for (const bool create : {true, false}) {
        // Neither folder exists beforehand, so the create flag alone decides between an opened
        // destination and a refusal.
        const fs::path folder = dir / (create ? "made" : "missing");
        EncodingSettings encoding;
        encoding.format = ImageFormat::jpeg;
        const ConversionRequest request(source, FileURL::fromPath(folder / "out.jpg"), TransformRequest::identity(),
                                        encoding, OrientationPolicy::normalize, ResourceLimits::defaults(), create,
                                        OptimisationRequest::none(), PerceptualAssessmentRequest::none(), true,
                                        std::nullopt);
        if (create) {
            const auto opened = ConversionService::openDestination(publisher, request);
            EXPECT_EQ(opened->fileName(), "out.jpg");
            // The folder is made when the first file is staged in it, so a refused output leaves none.
            EXPECT_FALSE(fs::exists(folder));
        } else {
            // The reference is the publisher's own answer for the same paths with folder creation
            // switched off, so the service must pass on both the flag and the error.
            EXPECT_EQ(engineErrorOf([&] { (void)ConversionService::openDestination(publisher, request); }),
                      engineErrorOf([&] { (void)publisher.destination(request.destination, request.source, false); }));
            // A refused request must not leave a folder behind either.
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

// Metadata-only output runs no encoder, yet it is described in the same form as one. The whole
// JSON is compared, so adding, dropping or changing a field of the descriptor fails here.
TEST(ConversionStageBodies, MetadataOnlyEncoderDescription)
{
    for (const ImageFormat format : {ImageFormat::jpeg, ImageFormat::png}) {
        const EncoderDescriptor descriptor = ConversionService::metadataOnlyEncoding(format);
        // The raw string is closed and reopened twice to insert the engine version and the format
        // name; the rest is the same for JPEG and PNG. Both sides are compared as parsed JSON, so
        // the layout of the text does not matter. The pixel limit 2147483647 is the largest 32-bit
        // signed integer.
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

// Fixes the sentence that tells the user what became of transparency, for combinations of flatten
// colour, canvas background and output format.
TEST(ConversionStageBodies, BackgroundStatements)
{
    const RGBColour white = RGBColour::white();
    // Three different components, so a swapped channel would show in the text.
    const RGBColour mixed{0.25, 0.5, 0};
    struct Case {
        std::optional<RGBColour> flatten;
        CanvasBackground background;
        ImageFormat format;
        const char* expected;
    };
    // For JPEG an explicit flatten colour wins over the canvas background, as the second case
    // shows with both set. Otherwise a coloured canvas is named, and only then does the text say
    // that transparency was kept. Whole components are written with one decimal, 1 as 1.0 and 0 as
    // 0.0, while a third keeps its full digits, 0.3333333333333333.
    const Case cases[] = {
        {white, CanvasBackground::transparent(), ImageFormat::jpeg,
         "Flattened onto sRGB (1.0, 1.0, 1.0), as explicitly set."},
        {mixed, CanvasBackground::colour(white), ImageFormat::jpeg,
         "Flattened onto sRGB (0.25, 0.5, 0.0), as explicitly set."},
        // The flatten colour counts only for JPEG.
        {white, CanvasBackground::transparent(), ImageFormat::png, "Transparency kept in the PNG output."},
        {white, CanvasBackground::colour(mixed), ImageFormat::webp,
         "Composited onto the canvas background sRGB (0.25, 0.5, 0.0)."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::webp, "Transparency kept in the WEBP output."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::heic, "Transparency kept in the HEIC output."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::tiff, "Transparency kept in the TIFF output."},
        {std::nullopt, CanvasBackground::transparent(), ImageFormat::jpeg, "Transparency kept in the JPEG output."},
        {std::nullopt, CanvasBackground::colour({0.1, 1.0 / 3, 1}), ImageFormat::jpeg,
         "Composited onto the canvas background sRGB (0.1, 0.3333333333333333, 1.0)."},
    };
    for (const Case& test : cases) {
        // Starts from defaults for each case, so the two fields set below are the only ones that
        // differ.
        TransformRequest transform;
        transform.flattenBackground = test.flatten;
        transform.background = test.background;
        EXPECT_EQ(ConversionService::backgroundStatement(transform, test.format), test.expected);
    }
}
