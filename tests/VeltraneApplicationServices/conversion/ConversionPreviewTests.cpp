// The preview: the real conversion into a private folder that never outlives
// it, with the prepared reference and the verified bytes captured on the way.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionPreview.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/optimisation/PerceptualOptimisation.h"
#include "VeltraneEngine/quality/QualityPolicy.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using Category = EngineError::Category;
using State = OutputState;
namespace fs = std::filesystem;

namespace {

// The three colour values stay inside their bytes over the whole 40 by 30 grid: x * 6 peaks at
// 234, y * 8 at 232 and 70 + (x ^ y) at 133. A larger grid or factor could carry into the
// neighbouring channel.
platform::PlatformImage pattern()
{
    std::vector<std::uint32_t> colours;
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x)
            colours.push_back((x * 6) << 24 | (y * 8) << 16 | (70 + (x ^ y)) << 8 | 0xFF);
    return rgbaImage(40, 30, colours);
}

// A file that can't be opened gives an empty vector, not an exception, so a wrong path shows up as
// a failed comparison in the caller.
std::vector<std::uint8_t> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the function returns.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The other paths are built from folder, so it has to stay the first member. The source sits
// beside exports and temporary, not inside them, which lets both start empty and be checked for
// leftovers.
struct Fixture {
    TemporaryDirectory folder;
    fs::path source = folder / "photo.jpg";
    fs::path exports = folder / "exports";
    fs::path temporary = folder / "tmp";
    ConversionService service{CodecRegistry::standard(), std::make_shared<ImageIOCodecCapabilityProvider>()};

    Fixture()
    {
        // JPEG loses detail, so the source no longer decodes to exactly pattern(). Tests therefore
        // compare decoded pixels with other decoded pixels, never with the pattern itself.
        write(source, ImageIOEncoder::jpeg()->encode(referenceOf(pattern()), EncodingSettings::jpeg(0.9)).data);
        // Both folders must exist before a test runs: the request doesn't ask for its destination
        // folder to be created, and fs::is_empty throws on a path that is missing.
        fs::create_directory(exports);
        fs::create_directory(temporary);
    }

    // A lossless PNG output: its verified pixels are the prepared reference's.
    ConversionRequest request() const
    {
        return ConversionRequest(
            FileURL::fromPath(source), FileURL::fromPath(exports / "out.png"), TransformRequest::identity(),
            EncodingSettings::losslessPNG(), OrientationPolicy::normalize, ResourceLimits::defaults(), false,
            OptimisationRequest::lossless(), PerceptualAssessmentRequest::none(), false, std::nullopt);
    }

    ConversionPreview preview(const ConversionRequest& request, std::int64_t generation = 5,
                              std::optional<std::int64_t> sourceBytes = std::nullopt) const
    {
        return conversionPreview::make(service, request, generation, sourceBytes, FileURL::fromPath(temporary));
    }

    // An entry in temporary would be a staging folder that outlived its preview; one in exports
    // would mean the preview had written to the request's real destination.
    bool nothingLeft() const { return fs::is_empty(temporary) && fs::is_empty(exports); }

    std::vector<std::uint8_t> decodedPixels(const std::vector<std::uint8_t>& png, const std::string& name) const
    {
        // The file goes directly into folder, so decoding a capture doesn't disturb a later
        // nothingLeft(). Calls whose results are compared use different names to keep both files.
        const fs::path file = folder / name;
        write(file, png);
        return packedRows(service.decoder.decode(file, ResourceLimits::defaults(), OrientationPolicy::normalize).image);
    }
};

} // namespace

TEST(ConversionPreview, VerifiedPreviewCapturesTheReferenceAndTheStagedBytesAndLeavesNothing)
{
    Fixture fixture;
    std::vector<std::uint8_t> staged;
    fs::path stagingFolder;
    // The staged file can be read only from this hook, since its folder is gone once the preview
    // returns. The bytes, the path and the folder's mode are all taken here and compared
    // afterwards.
    fixture.service.hooks.afterStaging = [&](const FileURL& url) {
        staged = bytesOf(url.path());
        stagingFolder = url.path().parent_path();
        struct stat status { };
        ASSERT_EQ(::stat(stagingFolder.c_str(), &status), 0);
        // st_mode also holds the file type, so the mask keeps just the permission bits: a
        // directory's 040700 becomes 0700, open to its owner alone.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    };
    const ConversionRequest request = fixture.request();
    const ConversionRequest original = request;

    const ConversionPreview preview = fixture.preview(request, 42);

    ASSERT_FALSE(preview.result.error) << preview.result.error->message();
    EXPECT_EQ(preview.generation, 42);
    // The history ends at verified, without exported, which agrees with the absent publication
    // checked next.
    EXPECT_EQ(preview.result.stateHistory,
              (std::vector{State::planned, State::ready, State::processing, State::verified}));
    EXPECT_FALSE(preview.result.publication);
    EXPECT_EQ(stagingFolder.parent_path(), fixture.temporary);
    EXPECT_TRUE(stagingFolder.filename().string().starts_with(conversionPreview::folderPrefix));
    ASSERT_TRUE(preview.outputData);
    EXPECT_EQ(*preview.outputData, staged);
    ASSERT_TRUE(preview.referencePNG);
    // The two PNGs are compared by pixels because their bytes may differ: the output comes from
    // the lossless search, the reference from the plain encoder.
    EXPECT_EQ(fixture.decodedPixels(*preview.referencePNG, "reference.png"),
              fixture.decodedPixels(*preview.outputData, "output.png"));
    EXPECT_EQ(preview.summary, QualitySummary::ofResult(preview.result, std::nullopt));
    EXPECT_TRUE(fixture.nothingLeft());
    EXPECT_EQ(request, original);
}

TEST(ConversionPreview, EveryOtherOutcomeStillYieldsACompletePreviewAndLeavesNothing)
{
    // Each change runs on a new fixture before the preview starts. It may edit the request,
    // install a service hook or arrange for the stop source to fire.
    struct Case {
        const char* name;
        std::function<void(ConversionRequest&, Fixture&, std::stop_source&)> change;
        State state;
        bool referenceCaptured;
    };
    const Case cases[] = {
        {"blocked before decoding",
         [](ConversionRequest& r, Fixture&, std::stop_source&) { r.expectedSourceSHA256 = std::string(64, '0'); },
         State::blocked, false},
        {"failed before preparing",
         [](ConversionRequest& r, Fixture&, std::stop_source&) {
             r.transform.subjectMask = SubjectMaskReference{std::string(64, 'a'), {40, 30}, ""};
         },
         State::failed, false},
        // The reference's PNG encoder obeys the same cancellation, so a
        // cancelled preview carries no reference either.
        {"cancelled once staged",
         [](ConversionRequest&, Fixture& f, std::stop_source& stop) {
             // The stop is requested from inside the conversion, after the file is staged, so the
             // cancellation is noticed by a later step and not before work begins. The captured
             // stop source lives in the loop body and outlasts the preview call.
             f.service.hooks.afterStaging = [&stop](const FileURL&) { stop.request_stop(); };
         },
         State::cancelled, false},
        {"metadata-only: published into the private folder, nothing captured",
         [](ConversionRequest& r, Fixture& f, std::stop_source&) {
             r.destination = FileURL::fromPath(f.exports / "out.jpg");
             r.encoding = EncodingSettings::jpeg(0.9);
             // This replaces the lossy compression that jpeg(0.9) has just set. The case keeps the
             // source's format and asks for its metadata alone to be cleaned.
             r.encoding.compression = Compression::lossless();
             r.optimisation = OptimisationRequest::none();
             r.metadata = MetadataPolicy::clean;
             r.metadataOnly = true;
         },
         State::exported, false},
        // Every candidate passes but none reaches the target size: the reference
        // was prepared, so it is still shown.
        {"quality conflict",
         [](ConversionRequest& r, Fixture& f, std::stop_source&) {
             r.destination = FileURL::fromPath(f.exports / "out.jpg");
             r.encoding = EncodingSettings::jpeg(0.85);
             PerceptualOptimisation search;
             search.policy = QualityPolicy::provisionalStandard();
             search.mode = PerceptualOptimisation::Mode::targetSize;
             // No JPEG fits in 10 bytes, so the target is missed whatever quality is tried. Two
             // candidates are enough to show that and keep the search short.
             search.targetBytes = 10;
             search.maximumCandidates = 2;
             r.optimisation = OptimisationRequest::perceptual(search);
         },
         State::failed, true},
        // The bytes handed out must be the staged file's: a file cut short
        // after staging fails verification instead.
        {"staged file cut short",
         [](ConversionRequest&, Fixture& f, std::stop_source&) {
             // Ten bytes hold the 8-byte PNG signature and two bytes of the first chunk's length,
             // so what is left can't be decoded. The reference was prepared earlier and is still
             // expected.
             f.service.hooks.afterStaging = [](const FileURL& url) { fs::resize_file(url.path(), 10); };
         },
         State::failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        std::stop_source stop;
        // The stop source and its scope are made anew for each case and end with the loop body, so
        // the stop requested by the cancelled case can't reach the cases after it.
        const Cancellation::Scope scope(stop.get_token());
        ConversionRequest request = fixture.request();
        c.change(request, fixture, stop);
        // Copied after the change, so the later comparison tests what the preview did to the
        // request and not what the case did.
        const ConversionRequest original = request;
        const ConversionPreview preview = fixture.preview(request, -3);
        EXPECT_EQ(preview.generation, -3);
        EXPECT_EQ(preview.result.state, c.state) << (preview.result.error ? preview.result.error->message() : "");
        EXPECT_EQ(request, original);
        EXPECT_EQ(preview.referencePNG.has_value(), c.referenceCaptured);
        // This holds for the exported case too: a metadata-only run publishes into the private
        // folder, yet hands out no bytes.
        EXPECT_FALSE(preview.outputData);
        EXPECT_EQ(preview.summary, QualitySummary::ofResult(preview.result, std::nullopt));
        EXPECT_TRUE(fixture.nothingLeft());
    }
}

// A recorded size of 0 is no size: the summary falls back to the inspection's
// instead of judging savings against an empty source.
TEST(ConversionPreview, SourceSizeOfZeroOrLessCountsAsAbsent)
{
    Fixture fixture;
    const auto inspected = static_cast<std::int64_t>(fs::file_size(fixture.source));
    // Each row pairs the size handed in with the size the summary must use. The last shows that a
    // positive size wins even though the file on disk has another length.
    const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
        {std::nullopt, inspected}, {0, inspected}, {-1, inspected}, {123456, 123456}};
    for (const auto& [given, used] : cases) {
        const ConversionPreview preview = fixture.preview(fixture.request(), 1, given);
        EXPECT_EQ(preview.summary.sourceBytes, used);
    }
}

TEST(ConversionPreview, TwoPreviewsAtOnceUseTwoFolders)
{
    Fixture fixture;
    // Both previews share one service and so one hook, which may run on the two threads at once.
    // The lock protects the vector while they append.
    std::mutex guard;
    std::vector<fs::path> folders;
    fixture.service.hooks.afterStaging = [&](const FileURL& url) {
        const std::lock_guard lock(guard);
        folders.push_back(url.path().parent_path());
    };
    std::optional<ConversionPreview> first;
    std::optional<ConversionPreview> second;
    {
        // The jthreads join at the closing brace of this block. Only after that may folders, first
        // and second be read without the lock.
        std::jthread one([&] { first = fixture.preview(fixture.request(), 1); });
        std::jthread two([&] { second = fixture.preview(fixture.request(), 2); });
    }
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_NE(folders[0], folders[1]);
    EXPECT_EQ(first->result.state, State::verified);
    EXPECT_EQ(second->result.state, State::verified);
    EXPECT_EQ(first->outputData, second->outputData);
    EXPECT_TRUE(fixture.nothingLeft());
}

namespace {

// The lossless search, counting the images it is given.
class CountedSearch final : public ImageEncoding {
public:
    // The counter belongs to the test and must outlive this encoder. Being a reference, it can be
    // raised from the const encode().
    explicit CountedSearch(std::atomic<int>& encodes) : encodes_(encodes) {}
    // Passing on the real search's descriptor lets the registry treat this encoder just as it
    // would the one it wraps.
    const EncoderDescriptor& descriptor() const override { return search_.descriptor(); }
    EncodedImage encode(const PreparedReference& reference, const EncodingSettings& settings) const override
    {
        ++encodes_;
        return search_.encode(reference, settings);
    }

private:
    LosslessPNGEncoder search_;
    std::atomic<int>& encodes_;
};

} // namespace

// The reference is only shown: it is encoded once, plainly, and never searched,
// whatever the output is (a search of a large photograph takes a minute).
TEST(ConversionPreview, TheReferenceIsEncodedPlainlyNeverSearched)
{
    Fixture fixture;
    std::atomic<int> searches = 0;
    // The counted encoder takes the place of the lossless search beside the plain PNG encoder, so
    // a search made through this registry raises the counter.
    const CodecRegistry registry(
        {ImageIOEncoder::jpeg(), ImageIOEncoder::png(), std::make_shared<const CountedSearch>(searches)});
    fixture.service.registry = registry;

    struct Case {
        const char* name;
        std::function<void(ConversionRequest&)> change;
        // The PNG output needs one search of its own, so a searched reference would make it 2. The
        // JPEG output needs none, so there it would show as 1.
        int outputSearches;
    };
    const Case cases[] = {
        {"lossless PNG output", [](ConversionRequest&) {}, 1},
        {"JPEG output",
         [&](ConversionRequest& r) {
             r.destination = FileURL::fromPath(fixture.exports / "out.jpg");
             r.encoding = EncodingSettings::jpeg(0.9);
             r.optimisation = OptimisationRequest::none();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared by both cases; without the reset the JPEG case would still see the
        // PNG case's search.
        searches = 0;
        ConversionRequest request = fixture.request();
        c.change(request);
        const ConversionPreview preview = fixture.preview(request);
        ASSERT_FALSE(preview.result.error) << preview.result.error->message();
        EXPECT_EQ(searches, c.outputSearches);
        ASSERT_TRUE(preview.referencePNG);
        EXPECT_EQ(fixture.decodedPixels(*preview.referencePNG, "reference.png"),
                  fixture.decodedPixels(bytesOf(fixture.source), "source.jpg"));
    }
}
