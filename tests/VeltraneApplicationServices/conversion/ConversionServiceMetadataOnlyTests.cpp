// Metadata-only conversions through convert: the source's encoded image data
// is kept, only its metadata rewritten, and every exit leaves no staging file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneApplicationServices/jobs/MemoryAdmissionPolicy.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/SourceDamage.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
using Category = EngineError::Category;
using State = OutputState;
namespace fs = std::filesystem;

namespace {

// A budget that writes its calls into the log the progress reports go to. One list then shows
// where admission and release fall between the stages, which two separate records could not.
class LoggingBudget final : public MemoryBudgeting {
public:
    // The log is held by reference, so it has to outlive the budget. The tests declare the Fixture
    // that owns it first, which means it is destroyed after the budget.
    LoggingBudget(std::vector<std::string>& log, bool refuses) : log_(log), refuses_(refuses) { }

    std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const override
    {
        // Admission uses the default policy rather than a made-up number, so a test can work out
        // the expected request from an estimate with the same call.
        return MemoryAdmissionPolicy::defaults().admissionBytes(estimate);
    }

    Lease acquire(std::int64_t bytes) override
    {
        // Logged before the refusal is decided, so a refused admission still shows as "acquire".
        // As no lease is returned then, no "release" is expected to follow it.
        log_.push_back("acquire");
        requested = bytes;
        if (refuses_)
            throw EngineError(Category::resourceLimitExceeded, "too large", {{"issue", "batchMemory"}});
        return Lease{3, bytes};
    }

    void release(const Lease&) noexcept override { log_.push_back("release"); }

    // The bytes of the latest acquire, empty until there is one and set even when the request is
    // refused. A conversion admitted twice leaves only its second request here, which the maximum
    // quality test relies on.
    std::optional<std::int64_t> requested;

private:
    std::vector<std::string>& log_;
    bool refuses_;
};

// What exiftool reads from a file for one tag, empty when absent.
std::string tagValue(const fs::path& file, const std::string& tag)
{
    // With -s3 exiftool prints the bare value without the tag's name, and with -n it prints
    // numbers rather than worded values. Messages on the error stream are dropped, so they cannot
    // be taken for a value.
    const std::string command = "exiftool -s3 -n -" + tag + " '" + file.string() + "' 2>/dev/null";
    std::string output;
    // A pipe that cannot be opened gives the same empty string as an absent tag. The tests
    // therefore ask fixtureToolsAvailable first, as an expected absence would otherwise hold
    // without exiftool having run.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        // The buffer has no terminating zero, so exactly the count read is appended. A count of 0,
        // at the end of the output or on an error, ends the loop.
        while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, count);
        pclose(pipe);
    }
    // The line end exiftool prints is removed, so that "Camera" and a newline compares equal to
    // "Camera".
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

// The "convert" asked for here is ImageMagick's command, not the service's method. Without either
// tool the tests that need fixtures are skipped instead of failing.
bool fixtureToolsAvailable() { return toolAvailable("convert") && toolAvailable("exiftool"); }

// Everything one case needs: its own folder, two source images, a log and a service. The tests
// build a new one for each case, so hooks, log entries and exported files cannot carry over from
// one case to the next.
struct Fixture {
    // Declared before the paths because their initialisers are built from it; members are
    // initialised in the order of declaration.
    TemporaryDirectory folder{"/var/tmp"};
    fs::path jpeg = folder / "camera.jpg";
    fs::path png = folder / "text.png";
    fs::path exports = folder / "exports";
    // Shared by the progress callback in convert and by a LoggingBudget given this vector, in the
    // order the calls arrive.
    std::vector<std::string> log;
    ConversionService service{CodecRegistry::standard(), std::make_shared<ImageIOCodecCapabilityProvider>()};

    Fixture()
    {
        // The plasma pattern is given no seed, so the pixels differ between runs. The checks
        // compare files and digests with each other and not with stored values.
        makeImage(jpeg, "-size 64x48 plasma:fractal -quality 90");
        // Camera, date, location, orientation, title and comment are all present, so the policies
        // have something to tell them apart by. The -n lets Orientation be given as the number 6,
        // and -overwrite_original keeps exiftool from leaving a backup copy in the folder.
        runTool("exiftool -q -overwrite_original -n -Make=Maker -Model=Camera -Orientation=6 "
                "-DateTimeOriginal='2024:01:02 03:04:05' -GPSLatitude=48.2 -GPSLatitudeRef=N "
                "-GPSLongitude=16.3 -GPSLongitudeRef=E '-XMP-dc:Title=A title' -Comment='a comment' " +
                jpeg.string());
        // Stripped, and written without date and time chunks, so that the time chunk of the
        // finished fixture is the one inserted below.
        const auto plain = makeImage(folder / "plain.png",
                                     "-size 40x30 gradient:navy-gold -strip -define png:exclude-chunks=date,time");
        std::string bytes = readFile(plain);
        // The search finds the chunk's type, and the four bytes before it are its length, so
        // stepping back 4 inserts the new chunks between two whole chunks. The s suffix keeps the
        // zero byte that separates a tEXt keyword from its text; a plain literal would end at
        // "Comment". Seven bytes is the length a tIME chunk has.
        bytes.insert(bytes.find("IDAT") - 4,
                     pngChunk("tEXt", "Comment\0a comment"s) + pngChunk("tIME", "1234567") + pngChunk("caBX", "jumb"));
        writeFile(png, bytes);
        // Created empty, so whatever exported lists later was left there by a conversion.
        fs::create_directory(exports);
    }

    // Builds a valid metadata-only request whose output format is that of the source. Tests change
    // single fields of it afterwards, so an error can be put down to that one change.
    ConversionRequest request(const fs::path& source, MetadataPolicy policy, const std::string& name) const
    {
        // Only the exact extension ".jpg" counts as JPEG; a source with another extension gets PNG
        // settings. Damaged fixtures have to be named accordingly.
        const bool isJPEG = source.extension() == ".jpg";
        ConversionRequest made(
            FileURL::fromPath(source), FileURL::fromPath(exports / name), TransformRequest::identity(),
            isJPEG ? EncodingSettings::jpeg(0.9) : EncodingSettings::losslessPNG(), OrientationPolicy::preserveTag,
            ResourceLimits::defaults(), false, OptimisationRequest::none(), PerceptualAssessmentRequest::none(), policy,
            true, std::nullopt);
        // Set for JPEG too, over what the 0.9 settings carry. A test that assigns a new encoding
        // to the request loses this value and has the plain settings of that format.
        made.encoding.compression = Compression::lossless();
        return made;
    }

    // Logs each report as stage and state, such as "staging:processing". Without a budget the log
    // has no "acquire" or "release" entries.
    ConversionResult convert(const ConversionRequest& request, MemoryBudgeting* budget = nullptr)
    {
        return service.convert(request, budget, [this](const ConversionProgress& progress) {
            log.push_back(std::string(rawValue(progress.stage)) + ":" + std::string(rawValue(progress.state)));
        });
    }

    // Lists the top level only, folders included, so a destination folder made too early shows up
    // as an entry. The directory's order is unspecified, which is why the tests compare the result
    // with no name or a single one.
    std::vector<std::string> exported() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(exports))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// The whole log of a metadata-only conversion that succeeds under a budget. Memory is asked for
// after validation and before any encoding, and the lease is given back only after the final
// report. There is no decoding entry, as this route reports none.
const std::vector<std::string> everyReport = {"inspecting:planned",  "validating:planned", "acquire",
                                              "encoding:processing", "staging:processing", "verifying:processing",
                                              "publishing:verified", "finished:exported",  "release"};

} // namespace

// The stop after verification and the preparing and verification hooks belong
// to the encoded route: a verified metadata-only output is always published.
TEST(ConversionServiceMetadataOnly, KeepsTheImageDataAndPublishesUnderEveryPolicy)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    struct Case {
        const char* source;
        MetadataPolicy policy;
        bool locationKept;
        bool cameraKept;
    };
    // The location survives only under preserve, and the camera model under professional and
    // preserve. Both PNG rows expect neither, since that fixture has no GPS or Model tag to keep;
    // they are there for the image data and the caBX chunk.
    const Case cases[] = {
        {"camera.jpg", MetadataPolicy::clean, false, false},
        {"camera.jpg", MetadataPolicy::privacy, false, false},
        {"camera.jpg", MetadataPolicy::professional, false, true},
        {"camera.jpg", MetadataPolicy::preserve, true, true},
        {"text.png", MetadataPolicy::clean, false, false},
        {"text.png", MetadataPolicy::preserve, false, false},
    };
    for (const Case& c : cases) {
        const std::string policyName(rawValue(c.policy));
        SCOPED_TRACE(std::string(c.source) + " " + policyName);
        Fixture fixture;
        // The four hooks write into one list, so a single comparison shows both which of them ran
        // and in what order.
        std::vector<std::string> hooks;
        fixture.service.hooks.stopAfterVerification = true;
        fixture.service.hooks.afterPreparing = [&](const PreparedReference&) { hooks.push_back("prepared"); };
        fixture.service.hooks.afterVerification = [&](std::span<const std::uint8_t>) { hooks.push_back("verified"); };
        fixture.service.hooks.afterStaging = [&](const FileURL&) { hooks.push_back("staged"); };
        fixture.service.hooks.afterRename = [&](const fs::path&) { hooks.push_back("renamed"); };
        const fs::path source = fixture.folder / c.source;
        const std::string name = "out-" + policyName + source.extension().string();
        LoggingBudget budget(fixture.log, false);
        // Taken before the conversion and compared again afterwards, so a write to the source is
        // noticed independently of the service's own sourceUnchanged.
        const std::string sourceDigest = fileDigest::sha256(source);

        const ConversionResult result = fixture.convert(fixture.request(source, c.policy, name), &budget);

        ASSERT_FALSE(result.error) << result.error->message();
        EXPECT_EQ(result.stateHistory,
                  (std::vector{State::planned, State::ready, State::processing, State::verified, State::exported}));
        EXPECT_EQ(fixture.log, everyReport);
        EXPECT_EQ(hooks, (std::vector<std::string>{"staged", "renamed"}));
        const SourceInspection& inspection = *result.source;
        // The expected admission is worked out from the inspection the result carries, and covers
        // verification alone. The pixel count is that of the stored image: 64 times 48, or 3072,
        // for the JPEG and 40 times 30, or 1200, for the PNG.
        const auto estimate = workingMemoryModel::verificationOnlyEstimate(
            inspection.encodedPixelSize.width * inspection.encodedPixelSize.height,
            inspection.bitsPerComponent.knownValue(), inspection.fileSizeBytes);
        EXPECT_EQ(budget.requested, MemoryAdmissionPolicy::defaults().admissionBytes(*estimate));

        // These fields describe planning, decoding and preparing pixels for the encoder. A value
        // in one of them would mean the conversion had left the metadata-only route.
        EXPECT_FALSE(result.plan);
        EXPECT_FALSE(result.preparedReference);
        EXPECT_FALSE(result.verification);
        EXPECT_FALSE(result.decodedBufferBytes);
        EXPECT_FALSE(result.timings.decode);
        EXPECT_FALSE(result.timings.prepare);
        ASSERT_TRUE(result.encoding);
        EXPECT_EQ(result.encoding->encoder.id, metadataStage::metadataOnlyEncoderID);
        // The map is compared whole, so the quality of 0.9 in the JPEG request must not be
        // reported as a parameter that was used.
        EXPECT_EQ(result.encoding->parameters, (std::map<std::string, std::string>{{"route", "metadataOnly"}}));
        // The 6 is the orientation the fixture wrote into the JPEG, which preserveTag carries
        // over. The PNG was given none, so none may be reported as written.
        EXPECT_EQ(result.encoding->orientationTagWritten,
                  source.extension() == ".jpg" ? std::optional<std::int64_t>(6) : std::nullopt);
        ASSERT_TRUE(result.metadata);
        EXPECT_EQ(result.metadata->route, MetadataReport::Route::metadataOnly);
        EXPECT_EQ(result.metadata->payload, PayloadComparison::identical);
        EXPECT_EQ(result.metadata->pixelsIdentical, true);

        const fs::path output = fixture.exports / name;
        // One exact name also proves that no staging file stayed beside the output.
        EXPECT_EQ(fixture.exported(), std::vector<std::string>{name});
        ASSERT_TRUE(result.publication);
        // Digest and size are read back from the published file, so the report has to describe
        // what is on disk.
        EXPECT_EQ(result.publication->sha256, fileDigest::sha256(output));
        EXPECT_EQ(result.encodedByteCount, static_cast<std::int64_t>(fs::file_size(output)));
        EXPECT_EQ(fileDigest::sha256(source), sourceDigest);
        EXPECT_EQ(result.sourceUnchanged, true);
        EXPECT_EQ(!tagValue(output, "GPSLatitude").empty(), c.locationKept);
        EXPECT_EQ(tagValue(output, "Model") == "Camera", c.cameraKept);
        if (source.extension() == ".png") {
            // A signed manifest would be invalidated by any change, so it never travels.
            EXPECT_EQ(readFile(output).find("caBX"), std::string::npos);
            bool provenanceWarned = false;
            // One matching warning is enough; the order of the warnings and the presence of others
            // are left open.
            for (const EngineWarning& warning : result.warnings)
                provenanceWarned |= warning.message == metadataStage::provenanceNotCarriedMessage;
            EXPECT_TRUE(provenanceWarned);
        }
    }
}

TEST(ConversionServiceMetadataOnly, EveryOtherExitLeavesNoFileAndReportsTheEnd)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    // One way for a conversion to end without output. A history ending in blocked stopped before
    // processing began, while failed and cancelled come after it. The log ends in "release"
    // exactly in the cases where a lease was granted.
    struct Case {
        const char* name;
        // Applied to a valid request just before the conversion. It may alter the request, set
        // hooks on the fixture's service or keep the stop source for a later cancellation.
        std::function<void(ConversionRequest&, Fixture&, std::stop_source&)> change;
        bool refusingBudget;
        Category category;
        std::vector<State> history;
        std::vector<std::string> log;
        // Left empty where the category says enough; only a case that gives a message has its
        // wording compared.
        std::optional<std::string_view> message = std::nullopt;
    };
    const Case cases[] = {
        {"no policy",
         [](ConversionRequest& r, Fixture&, std::stop_source&) { r.metadata.reset(); },
         false,
         Category::invalidRequest,
         {State::planned, State::blocked},
         {"inspecting:planned", "validating:planned", "finished:blocked"}},
        {"PNG source, JPEG output",
         [](ConversionRequest& r, Fixture& f, std::stop_source&) {
             // The destination keeps its name out.jpg, so it agrees with the JPEG encoding asked
             // for. What remains to be refused is the change of format itself, which a metadata
             // rewrite cannot make.
             r.source = FileURL::fromPath(f.png);
             r.encoding = EncodingSettings::jpeg(0.9);
         },
         false,
         Category::invalidRequest,
         {State::planned, State::blocked},
         {"inspecting:planned", "validating:planned", "finished:blocked"}},
        {"changed since planning",
         [](ConversionRequest& r, Fixture&, std::stop_source&) { r.expectedSourceSHA256 = std::string(64, '0'); },
         false,
         Category::sourceChanged,
         {State::planned, State::blocked},
         {"inspecting:planned", "finished:blocked"}},
        {"memory refused: no folder is made",
         [](ConversionRequest& r, Fixture& f, std::stop_source&) {
             // The folder "new" does not exist and the request allows it to be made. Admission is
             // refused before that step, so exported finds nothing; a folder made earlier would be
             // listed.
             r.destination = FileURL::fromPath(f.exports / "new" / "out.jpg");
             r.createDestinationDirectory = true;
         },
         true,
         Category::resourceLimitExceeded,
         {State::planned, State::blocked},
         {"inspecting:planned", "validating:planned", "acquire", "finished:blocked"}},
        // A PNG header may state up to 2^31 - 1 pixels each way; the working
        // memory of that many pixels is past 64 bits, so there is no estimate
        // to ask the budget for, and the conversion ends before the folder is made.
        {"no memory estimate: no folder is made",
         [](ConversionRequest& r, Fixture& f, std::stop_source&) {
             const fs::path vast = f.folder / "vast.png";
             // The pixel count, about 4.6e18, still fits a signed 64-bit number, but three bytes
             // for each pixel no longer do. The log has no "acquire", which shows that the budget
             // was never asked.
             writeFile(vast, minimalPNG(0x7FFFFFFF, 0x7FFFFFFF, pngChunk("IDAT", "\x78\x9c\x03\x00\x00\x00\x00\x01"s)));
             r.source = FileURL::fromPath(vast);
             r.encoding = EncodingSettings::losslessPNG();
             r.destination = FileURL::fromPath(f.exports / "new" / "out.png");
             r.createDestinationDirectory = true;
         },
         false,
         Category::resourceLimitExceeded,
         {State::planned, State::blocked},
         {"inspecting:planned", "validating:planned", "finished:blocked"},
         ConversionService::memoryNotEstimatedMessage},
        {"source changed once staged",
         [](ConversionRequest&, Fixture& f, std::stop_source&) {
             // Appending to the source leaves its image readable but changes its bytes. The hook
             // runs before verification is reported, so the log still has "verifying:processing"
             // and the conversion fails there, giving back its lease.
             f.service.hooks.afterStaging = [&f](const FileURL&) { writeFile(f.jpeg, readFile(f.jpeg) + "changed"); };
         },
         false,
         Category::sourceChanged,
         {State::planned, State::ready, State::processing, State::failed},
         {"inspecting:planned", "validating:planned", "acquire", "encoding:processing", "staging:processing",
          "verifying:processing", "finished:failed", "release"}},
        {"cancelled while staged",
         [](ConversionRequest&, Fixture& f, std::stop_source& stop) {
             // The stop is requested between staging and verification, so "verifying:processing"
             // is missing from the expected log. The staged file must be gone all the same.
             f.service.hooks.afterStaging = [&stop](const FileURL&) { stop.request_stop(); };
         },
         false,
         Category::cancelled,
         {State::planned, State::ready, State::processing, State::cancelled},
         {"inspecting:planned", "validating:planned", "acquire", "encoding:processing", "staging:processing",
          "finished:cancelled", "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        std::stop_source stop;
        // The token reaches the conversion through this scope and not as an argument, so the scope
        // has to stay alive while convert runs.
        const Cancellation::Scope scope(stop.get_token());
        ConversionRequest request = fixture.request(fixture.jpeg, MetadataPolicy::clean, "out.jpg");
        c.change(request, fixture, stop);
        LoggingBudget budget(fixture.log, c.refusingBudget);
        const ConversionResult result = fixture.convert(request, &budget);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->category(), c.category) << result.error->message();
        if (c.message) {
            EXPECT_EQ(result.error->message(), *c.message);
        }
        EXPECT_EQ(result.stateHistory, c.history);
        EXPECT_EQ(fixture.log, c.log);
        // Covers three things at once: no output, no staging file and no new destination folder.
        EXPECT_TRUE(fixture.exported().empty());
        EXPECT_FALSE(result.publication);
        // Only the presence of an answer is checked, as the source does change in one of these
        // cases. The maximum quality test checks the value itself.
        EXPECT_TRUE(result.sourceUnchanged.has_value());
    }
}

// A source whose own pixels do not decode ends the Metadata workflow with the
// sentence and code every workflow that decodes it gives, not as a rewrite
// that failed its checks.
TEST(ConversionServiceMetadataOnly, ADamagedSourceIsNamedAsEveryWorkflowNamesIt)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    // The function writes a damaged copy into the fixture's folder and returns its path, leaving
    // the fixture's own images as they were.
    struct Case {
        const char* name;
        std::function<fs::path(Fixture&)> damaged;
        std::string_view message;
    };
    const Case cases[] = {
        {"a JPEG cut short",
         [](Fixture& f) {
             std::string bytes = readFile(f.jpeg);
             // Finds the last start-of-scan marker and keeps half of what follows it. With the
             // marker at 1000 in a file of 3000 bytes, 2000 bytes remain. The headers stay whole,
             // so the file still inspects as a JPEG and the damage only shows when its pixels are
             // decoded.
             const std::size_t scan = bytes.rfind("\xFF\xDA");
             bytes.resize(scan + (bytes.size() - scan) / 2);
             writeFile(f.folder / "cut.jpg", bytes);
             return f.folder / "cut.jpg";
         },
         "Image data is incomplete or corrupt."},
        // The rewrite refuses a comment between the scans too, but the
        // damage is named, as it is where nothing but the decode is done.
        {"a progressive JPEG cut short whose rewrite is refused",
         [](Fixture& f) {
             const fs::path progressive =
                 makeImage(f.folder / "progressive.jpg", "-size 64x48 plasma:fractal -quality 90 -interlace Plane");
             std::string bytes = readFile(progressive);
             // Starting 2 bytes past the first start-of-scan marker makes the search find the
             // second one, which a progressive JPEG has because it is coded in several scans.
             const std::size_t second = bytes.find("\xFF\xDA", bytes.find("\xFF\xDA") + 2);
             // A comment segment of six bytes: a two-byte marker, a length of 4 that counts
             // itself, and two letters. The s suffix is needed because the length contains a zero
             // byte.
             bytes.insert(second, "\xFF\xFE\x00\x04hi"s);
             // The cut is measured from behind the inserted comment, so the comment stays whole.
             // With the second scan at 2000 and 5006 bytes in all, 2006 plus half of 3000 leaves
             // 3506.
             bytes.resize(second + 6 + (bytes.size() - second - 6) / 2);
             writeFile(f.folder / "cut-progressive.jpg", bytes);
             return f.folder / "cut-progressive.jpg";
         },
         "Image data is incomplete or corrupt."},
        {"a PNG image data chunk whose checksum does not match",
         [](Fixture& f) {
             std::string bytes = readFile(f.png);
             const std::size_t idat = bytes.find("IDAT") - 4;
             // PNG lengths are stored with the highest byte first, so 00 00 01 2C reads as 300.
             // The casts keep a byte of 0x80 or more from being sign-extended and setting bits
             // above its own.
             const std::size_t length =
                 (static_cast<unsigned char>(bytes[idat]) << 24) | (static_cast<unsigned char>(bytes[idat + 1]) << 16) |
                 (static_cast<unsigned char>(bytes[idat + 2]) << 8) | static_cast<unsigned char>(bytes[idat + 3]);
             // Past 4 bytes of length, 4 of type and the data lies the checksum; for a chunk at
             // 100 with 300 bytes of data that is byte 408. Flipping one bit there leaves the
             // image data itself intact, so only the checksum comparison can notice it.
             bytes[idat + 8 + length] = static_cast<char>(bytes[idat + 8 + length] ^ 0x01);
             writeFile(f.folder / "crc.png", bytes);
             return f.folder / "crc.png";
         },
         "PNG chunk checksum does not match its data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        const fs::path source = c.damaged(fixture);
        const ConversionRequest metadataOnly =
            fixture.request(source, MetadataPolicy::privacy, "out" + source.extension().string());
        // The same request sent through the route that decodes and encodes. Its encoding is
        // replaced because the copy still carries the lossless compression that request sets for
        // the metadata-only route.
        ConversionRequest converted = metadataOnly;
        converted.metadataOnly = false;
        converted.encoding =
            source.extension() == ".jpg" ? EncodingSettings::jpeg(0.9) : EncodingSettings::losslessPNG();

        const ConversionResult result = fixture.convert(metadataOnly);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->message(), c.message);
        EXPECT_TRUE(sourceDamage::isDamage(*result.error)) << result.error->toJson().dump();
        EXPECT_EQ(result.state, State::failed);
        EXPECT_TRUE(fixture.exported().empty());
        const ConversionResult other = fixture.service.convert(converted, nullptr, {});
        ASSERT_TRUE(other.error);
        // Compares the error objects themselves, which goes further than the message checked
        // above.
        EXPECT_EQ(*result.error, *other.error);
    }
}

// Calls the function directly, so it needs neither fixtures nor tools. Only an identical payload
// passes: a different, an incomparable and an absent one are each listed under their own name.
// Failures come in the order payload, pixels, metadata.
TEST(ConversionServiceMetadataOnly, FailedChecksInReportingOrder)
{
    MetadataVerification passed;
    MetadataVerification failed;
    // This single flag is enough to make the verification fail, while a default-constructed one
    // passes.
    failed.thumbnailPresent = true;
    struct Case {
        std::optional<PayloadComparison> payload;
        bool pixelsIdentical;
        // A reference to one of the two locals above, which therefore have to outlive the table.
        const MetadataVerification& verification;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {PayloadComparison::identical, true, passed, {}},
        {PayloadComparison::different, false, failed, {"payload:different", "exactPixels", "metadata"}},
        {PayloadComparison::notComparable, true, passed, {"payload:notComparable"}},
        {std::nullopt, true, passed, {"payload:none"}},
        {PayloadComparison::identical, false, failed, {"exactPixels", "metadata"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadataStage::metadataOnlyFailures(c.payload, c.pixelsIdentical, c.verification), c.expected);
}

// Convert at maximum quality of a JPEG kept as it is: where the source was
// coded more coarsely than the encoder's highest setting codes, that one
// candidate cannot be the smaller, so it is not made and nothing is decoded in
// full; the source's rewrite is published as the Metadata workflow publishes
// it, byte for byte, admitted for what the rewrite needs, and a damaged source
// is named as that workflow names it, with nothing staged shown to a hook or
// verified. A source changed once staged or once verified is refused with
// nothing published, and a conversion cancelled while the source is checked
// ends cancelled. Where the rule does not hold (a source already at the
// highest setting, a size change) the candidate is made.
TEST(ConversionServiceMetadataOnly, MaximumQualityOfACoarserJPEGPublishesItsRewriteUndecoded)
{
    if (!fixtureToolsAvailable())
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    // Compared for equality with the message in the result, so a change of this sentence in the
    // service has to be made here too.
    constexpr std::string_view untried =
        "Encoder quality 1.0 was not tried: the source's own compression is coarser, so no re-encoding at maximum "
        "quality is smaller than what is kept without re-encoding.";
    // The location gives the privacy policy something to remove, so a source with these tags
    // cannot be published as it stands.
    const std::string camera = "-Make=Maker -Model=Camera -Orientation=6 -GPSLatitude=48.2 -GPSLatitudeRef=N";
    // What the conversion is expected to do: publish the rewrite without a full decode, decode and
    // make the candidate under one admission, or try the rewrite first and then go through the
    // whole route under a second admission.
    enum class Route { rewriteFirst, whole, wholeAfterTheRewrite };
    // How the source's data is damaged: its scan cut short, or besides a
    // comment put between the scans of a progressive one, which the rewrite
    // refuses, so that the candidate would be made after all.
    enum class Damage { none, cutShort, cutShortAndRewriteRefused };
    enum class Exit {
        published,
        // The source is changed once the rewrite is staged: verification,
        // which compares the file with the bytes the rewrite was made from, refuses it.
        changedOnceStaged,
        // Once it is verified: the check before publication refuses it.
        changedOnceVerified,
        // At the staging announcement, while the source's check may still run.
        cancelledWhileChecked,
    };
    struct Case {
        const char* name;
        const char* coding; // ImageMagick's options for the source
        std::string tags;   // exiftool's, none when empty
        std::optional<Resize> resize;
        Damage damage;
        Route route;
        Exit exit = Exit::published;
    };
    // The first two rows show that the chroma sampling makes no difference at quality 90. In the
    // resized row the 96 by 64 source has to shrink to fit 32 by 32, so its own image data cannot
    // be kept whatever its quality.
    const Case cases[] = {
        {"quality 90, chroma 4:2:0", "-quality 90 -sampling-factor 2x2", camera, std::nullopt, Damage::none,
         Route::rewriteFirst},
        {"quality 90, chroma whole", "-quality 90 -sampling-factor 1x1", camera, std::nullopt, Damage::none,
         Route::rewriteFirst},
        {"quality 100, chroma whole", "-quality 100 -sampling-factor 1x1", camera, std::nullopt, Damage::none,
         Route::whole},
        {"quality 90 made smaller", "-quality 90 -sampling-factor 2x2", camera, Resize::bounded(32, 32), Damage::none,
         Route::whole},
        {"quality 90 cut short", "-quality 90 -sampling-factor 2x2", camera, std::nullopt, Damage::cutShort,
         Route::rewriteFirst},
        {"quality 90 progressive, cut short, its rewrite refused", "-quality 90 -interlace Plane", camera, std::nullopt,
         Damage::cutShortAndRewriteRefused, Route::rewriteFirst},
        {"quality 90, changed once staged", "-quality 90 -sampling-factor 2x2", camera, std::nullopt, Damage::none,
         Route::rewriteFirst, Exit::changedOnceStaged},
        {"quality 90, changed once verified", "-quality 90 -sampling-factor 2x2", camera, std::nullopt, Damage::none,
         Route::rewriteFirst, Exit::changedOnceVerified},
        {"quality 90, cancelled while checked", "-quality 90 -sampling-factor 2x2", camera, std::nullopt,
         Damage::none, Route::rewriteFirst, Exit::cancelledWhileChecked},
        // Nothing for the policy to remove: the source's own bytes may stand, and
        // a rewrite no smaller gives way to them, for which the source is decoded
        // after all, under a new admission for the whole route.
        {"quality 90, nothing to remove", "-quality 90 -sampling-factor 2x2 -strip", "", std::nullopt, Damage::none,
         Route::wholeAfterTheRewrite},
    };
    // Allows up to eight candidates, so the empty candidate list expected of the rewrite route
    // comes from the rule and not from this limit.
    PerceptualOptimisation maximum;
    maximum.mode = PerceptualOptimisation::Mode::maximumQuality;
    maximum.policy = QualityPolicy::provisionalStandard();
    maximum.maximumCandidates = 8;
    maximum.timeBudgetSeconds = 6.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        const fs::path source = fixture.folder / "coded.jpg";
        makeImage(source, std::string("-size 96x64 plasma:fractal ") + c.coding);
        if (!c.tags.empty())
            runTool("exiftool -q -overwrite_original -n " + c.tags + " '" + source.string() + "'");
        // The damage comes after the tags, because exiftool needs a readable file to write them
        // and moves the scan data when it does. Offsets found earlier would no longer fit.
        if (c.damage == Damage::cutShort) {
            std::string bytes = readFile(source);
            const std::size_t scan = bytes.rfind("\xFF\xDA");
            bytes.resize(scan + (bytes.size() - scan) / 2);
            writeFile(source, bytes);
        } else if (c.damage == Damage::cutShortAndRewriteRefused) {
            std::string bytes = readFile(source);
            const std::size_t second = bytes.find("\xFF\xDA", bytes.find("\xFF\xDA") + 2);
            bytes.insert(second, "\xFF\xFE\x00\x04hi"s);
            bytes.resize(second + 6 + (bytes.size() - second - 6) / 2);
            writeFile(source, bytes);
        }
        // The rows without a resize show that asking for sRGB and eight bits does not by itself
        // force this source to be encoded again.
        TransformRequest transform = TransformRequest::identity();
        transform.colour = ColourPolicy::convertToSRGB;
        transform.bitDepth = BitDepthPolicy::eightBit;
        if (c.resize)
            transform.resize = *c.resize;
        const ConversionRequest convert(FileURL::fromPath(source), FileURL::fromPath(fixture.exports / "convert.jpg"),
                                        transform, EncodingSettings::jpeg(1.0), OrientationPolicy::normalize,
                                        ResourceLimits::defaults(), false, OptimisationRequest::perceptual(maximum),
                                        PerceptualAssessmentRequest::none(), MetadataPolicy::privacy, false,
                                        std::nullopt);
        const auto change = [&source] { writeFile(source, readFile(source) + "changed"); };
        // Digests of the bytes shown to the verification hook, so that they can be compared with
        // the published file later. The hook records before it changes the source, so that exit
        // still leaves one entry.
        std::vector<std::string> verified;
        fixture.service.hooks.afterVerification = [&](std::span<const std::uint8_t> bytes) {
            verified.push_back(fileDigest::sha256(bytes));
            if (c.exit == Exit::changedOnceVerified)
                change();
        };
        int staged = 0;
        fixture.service.hooks.afterStaging = [&](const FileURL&) {
            ++staged;
            if (c.exit == Exit::changedOnceStaged)
                change();
        };
        std::stop_source stop;
        LoggingBudget convertBudget(fixture.log, false);
        // The inner function ends the cancellation scope with this one conversion; the Metadata
        // conversion that follows for comparison runs outside it.
        const ConversionResult result = [&] {
            const Cancellation::Scope scope(stop.get_token());
            return fixture.service.convert(convert, &convertBudget, [&](const ConversionProgress& progress) {
                fixture.log.push_back(std::string(rawValue(progress.stage)) + ":" +
                                      std::string(rawValue(progress.state)));
                // The announcement of the staging stage comes before the staging hook runs, which
                // is why this exit expects a hook count of 0.
                if (c.exit == Exit::cancelledWhileChecked && progress.stage == ConversionStage::staging)
                    stop.request_stop();
            });
        }();
        // Takes the entries out and leaves the log empty, so the Metadata conversion below does
        // not add to the counts made for this one.
        const std::vector<std::string> convertLog = std::exchange(fixture.log, {});
        const bool decoded = std::ranges::count(convertLog, "decoding:processing") == 1;
        if (c.exit != Exit::published) {
            ASSERT_TRUE(result.error);
            const bool cancelled = c.exit == Exit::cancelledWhileChecked;
            EXPECT_EQ(result.error->category(), cancelled ? Category::cancelled : Category::sourceChanged)
                << result.error->toJson().dump();
            EXPECT_EQ(result.state, cancelled ? State::cancelled : State::failed);
            // A cancelled conversion must report the source as unchanged and the other two as
            // changed. An empty answer fails in both cases.
            EXPECT_EQ(result.sourceUnchanged, cancelled);
            EXPECT_FALSE(decoded);
            EXPECT_EQ(verified.size(), c.exit == Exit::changedOnceVerified ? 1u : 0u);
            EXPECT_EQ(staged, cancelled ? 0 : 1);
            EXPECT_EQ(fixture.exported(), std::vector<std::string>{});
            EXPECT_EQ(convertLog.back(), "release");
            continue;
        }
        // The same source through the Metadata workflow, as the reference for the error, the
        // admission and the published bytes.
        LoggingBudget metadataBudget(fixture.log, false);
        const ConversionResult metadata =
            fixture.convert(fixture.request(source, MetadataPolicy::privacy, "metadata.jpg"), &metadataBudget);

        if (c.damage != Damage::none) {
            ASSERT_TRUE(result.error);
            ASSERT_TRUE(metadata.error);
            EXPECT_EQ(*result.error, *metadata.error);
            EXPECT_TRUE(sourceDamage::isDamage(*result.error)) << result.error->toJson().dump();
            EXPECT_EQ(result.state, State::failed);
            EXPECT_FALSE(decoded);
            // The hooks are still set on the service for the second conversion, so these two
            // checks cover the Metadata workflow as well.
            EXPECT_EQ(staged, 0);
            EXPECT_TRUE(verified.empty());
            EXPECT_EQ(fixture.exported(), std::vector<std::string>{});
            continue;
        }
        ASSERT_FALSE(result.error) << result.error->toJson().dump();
        ASSERT_FALSE(metadata.error) << metadata.error->toJson().dump();
        EXPECT_EQ(result.state, State::exported);
        ASSERT_TRUE(result.perceptualSearch);
        const bool rewriteFirst = c.route == Route::rewriteFirst;
        // Decoding, the buffer size and the prepared reference must agree on the route. A value in
        // any of them on the rewrite route would mean that pixels had been decoded in full after
        // all.
        EXPECT_EQ(decoded, !rewriteFirst);
        EXPECT_EQ(result.decodedBufferBytes.has_value(), !rewriteFirst);
        EXPECT_EQ(result.preparedReference.has_value(), !rewriteFirst);
        EXPECT_EQ(result.perceptualSearch->message == untried, rewriteFirst) << result.perceptualSearch->message;
        // Two conversions have run by now, but the metadata-only route does not call this hook, so
        // the single entry belongs to Convert.
        EXPECT_EQ(verified.size(), 1u);
        EXPECT_EQ(std::ranges::count(convertLog, "acquire"), c.route == Route::wholeAfterTheRewrite ? 2 : 1);
        if (c.route == Route::wholeAfterTheRewrite) {
            ASSERT_TRUE(result.retainedSource);
            EXPECT_EQ(result.retainedSource->route, MetadataReport::Route::passthrough);
            EXPECT_EQ(readFile(fixture.exports / "convert.jpg"), readFile(source));
            ASSERT_TRUE(result.plan);
            // The budget keeps its latest request, so this is the second admission, sized by the
            // plan of the whole route and not by the rewrite.
            EXPECT_EQ(convertBudget.requested, MemoryAdmissionPolicy::defaults().admissionBytes(result.plan->memory));
        }
        if (!rewriteFirst)
            continue;
        EXPECT_TRUE(result.perceptualSearch->candidates.empty());
        // Both budgets were asked for the same number of bytes, so Convert was admitted for the
        // rewrite alone.
        EXPECT_EQ(convertBudget.requested, metadataBudget.requested);
        ASSERT_TRUE(result.retainedSource);
        EXPECT_EQ(result.retainedSource->route, MetadataReport::Route::metadataOnly);
        ASSERT_TRUE(result.metadata);
        EXPECT_EQ(result.metadata->route, MetadataReport::Route::metadataOnly);
        EXPECT_EQ(result.metadata->payload, PayloadComparison::identical);
        EXPECT_EQ(result.metadata->pixelsIdentical, true);
        // Verified against the source, not decoded: its pixels are the source's.
        ASSERT_TRUE(result.verification);
        EXPECT_TRUE(result.verification->passed());
        EXPECT_TRUE(result.verification->exactPixelsConfirmed());
        ASSERT_TRUE(result.verification->metadata);
        EXPECT_TRUE(result.verification->metadata->passed());
        EXPECT_EQ(readFile(fixture.exports / "convert.jpg"), readFile(fixture.exports / "metadata.jpg"));
        // Links verification to publication: the bytes the hook was shown are the bytes that ended
        // up in the file.
        EXPECT_EQ(verified.front(), fileDigest::sha256(fixture.exports / "convert.jpg"));
        EXPECT_TRUE(tagValue(fixture.exports / "convert.jpg", "GPSLatitude").empty());
        const QualitySummary summary = QualitySummary::ofResult(result, std::nullopt);
        EXPECT_EQ(summary.state, QualitySummary::State::alreadyOptimised) << summary.title;
    }
}
