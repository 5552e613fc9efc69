/*
 * Runs whole conversions through ConversionService::convert on a real JPEG in a temporary
 * directory and checks the result, the order of events and the files left on disk. Fixture writes
 * the source, builds a request that a test then alters, and turns progress reports into log
 * entries. ScriptedBudget writes into that same log, so stage reports and lease calls can be
 * compared as one sequence. Other budgets throw, change the source or measure memory at the moment
 * a lease is taken or returned. Service hooks let a test step in between preparing, staging,
 * verification and publication, and several tests repeat one check over a table of cases or
 * routes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/system/MemoryBacking.h"
#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/jobs/MemoryAdmissionPolicy.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using Category = EngineError::Category;
using State = OutputState;
using Stage = ConversionStage;
namespace fs = std::filesystem;

namespace {

// Admits or refuses as told and writes every call into the shared log.
class ScriptedBudget final : public MemoryBudgeting {
public:
    // The log is held by reference and must outlive the budget; the tests declare the Fixture that
    // owns it first, so it is destroyed last.
    explicit ScriptedBudget(std::vector<std::string>& log, bool refuses = false) : log_(log), refuses_(refuses) { }

    // Uses the default policy instead of a made-up number, so a test can work out the expected
    // request from the plan's own memory estimate.
    std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const override
    {
        return MemoryAdmissionPolicy::defaults().admissionBytes(estimate);
    }

    Lease acquire(std::int64_t bytes) override
    {
        // Logged before the refusal is decided, so a refused call still leaves "acquire" in the
        // log, with no "release" to follow it.
        log_.push_back("acquire");
        requested = bytes;
        if (refuses_)
            throw EngineError(Category::resourceLimitExceeded, "too large", {{"issue", "batchMemory"}});
        // The export test looks for this 7 in the released lease, which shows that the lease
        // handed back is the one handed out here.
        return Lease{7, bytes};
    }

    void release(const Lease& lease) noexcept override
    {
        log_.push_back("release");
        released = lease;
    }

    // Empty until acquire is called, which keeps "not asked" apart from a request for zero bytes.
    std::optional<std::int64_t> requested;
    std::optional<Lease> released;

private:
    std::vector<std::string>& log_;
    bool refuses_;
};

// Makes a 64 by 48 picture whose channels vary across it. Each channel stays within its byte, so
// no shift spills into its neighbour: x * 4 ends at 252, y * 5 at 235 and 90 + (x ^ y) at 153. The
// last pixel, x 63 and y 47, has 63 ^ 47 = 16 and so becomes 0xFCEB6AFF.
platform::PlatformImage gradient()
{
    std::vector<std::uint32_t> colours;
    // Rows on the outside, columns inside, so the 3072 colours are appended row by row.
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            colours.push_back((x * 4) << 24 | (y * 5) << 16 | (90 + (x ^ y)) << 8 | 0xFF);
    return veltrane::testing::rgbaImage(64, 48, colours);
}

// One conversion set-up with its own folder, log and service. Table tests build a new one for each
// case, so files, hooks and log entries of one case cannot affect the next.
struct Fixture {
    // Declared first because source and exports are built from it, and members are initialised in
    // the order of declaration.
    veltrane::testing::TemporaryDirectory folder;
    fs::path source = folder / "photo.jpg";
    fs::path exports = folder / "exports";
    std::vector<std::string> log;
    ConversionService service{CodecRegistry::standard(), std::make_shared<ImageIOCodecCapabilityProvider>()};

    // The paths above are only names until this runs: it writes the source JPEG and creates the
    // exports folder, both of which the requests rely on.
    Fixture()
    {
        const auto bytes = ImageIOEncoder::jpeg()
                               ->encode(veltrane::testing::referenceOf(gradient()), EncodingSettings::jpeg(0.9))
                               .data;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a conversion can hash it.
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fs::create_directory(exports);
    }

    // Builds the plain case: no transform, JPEG at 0.85, no optimisation, no assessment and no
    // folder creation. Tests change single fields of the returned copy, so what differs from this
    // is what the test is about.
    ConversionRequest request(const std::string& name = "out.jpg") const
    {
        return ConversionRequest(FileURL::fromPath(source), FileURL::fromPath(exports / name),
                                 TransformRequest::identity(), EncodingSettings::jpeg(0.85),
                                 OrientationPolicy::normalize, ResourceLimits::defaults(), false,
                                 OptimisationRequest::none(), PerceptualAssessmentRequest::none(), false, std::nullopt);
    }

    // With no budget the log receives stage reports alone. Entries have the form stage:state, such
    // as "encoding:processing", and are appended, so a test that converts twice on one Fixture
    // must clear the log if it compares it.
    ConversionResult convert(const ConversionRequest& request, MemoryBudgeting* budget = nullptr)
    {
        return service.convert(request, budget, [this](const ConversionProgress& progress) {
            log.push_back(std::string(rawValue(progress.stage)) + ":" + std::string(rawValue(progress.state)));
        });
    }

    // Lists whatever lies in the exports folder. Staging files are put in the destination folder
    // too, so an empty list also shows that no staging file was left behind. Directory order is
    // unspecified, which does not matter to callers that expect at most one name.
    std::vector<std::string> exported() const
    {
        std::vector<std::string> names;
        // Iterating a folder that does not exist would throw; here it counts as having no files.
        if (fs::exists(exports))
            for (const auto& entry : fs::directory_iterator(exports))
                names.push_back(entry.path().filename().string());
        return names;
    }
};

} // namespace

// The full successful path: the result's claims are checked against the log, the budget and the
// bytes on disk.
TEST(ConversionServiceConvert, ExportsAVerifiedOutputAndReportsEveryStage)
{
    Fixture fixture;
    ScriptedBudget budget(fixture.log);
    const ConversionResult result = fixture.convert(fixture.request(), &budget);

    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_EQ(result.state, State::exported);
    // The history has a ready state that the log below does not show, because no stage is reported
    // while the output is in it: the reports go from validating in planned to decoding in
    // processing.
    EXPECT_EQ(result.stateHistory,
              (std::vector{State::planned, State::ready, State::processing, State::verified, State::exported}));
    // The lease is taken between validation and decoding, and goes back only after the final
    // report.
    EXPECT_EQ(fixture.log, (std::vector<std::string>{
                               "inspecting:planned", "validating:planned", "acquire", "decoding:processing",
                               "preparing:processing", "encoding:processing", "staging:processing",
                               "verifying:processing", "publishing:verified", "finished:exported", "release"}));
    EXPECT_EQ(budget.requested, MemoryAdmissionPolicy::defaults().admissionBytes(result.plan->memory));
    EXPECT_EQ(budget.released, (MemoryBudgeting::Lease{7, *budget.requested}));

    const fs::path output = fixture.exports / "out.jpg";
    EXPECT_EQ(fixture.exported(), std::vector<std::string>{"out.jpg"});
    ASSERT_TRUE(result.publication);
    EXPECT_EQ(result.publication->path, output.string());
    // The digest is computed again from the file on disk, so a publication that reports one thing
    // and writes another is caught.
    EXPECT_EQ(result.publication->sha256, fileDigest::sha256(output));
    EXPECT_EQ(result.publication->byteCount, static_cast<std::int64_t>(fs::file_size(output)));
    EXPECT_EQ(result.sourceSHA256, fileDigest::sha256(fixture.source));
    EXPECT_EQ(result.preparedReference->source.sha256, result.sourceSHA256);
    EXPECT_EQ(result.sourceUnchanged, true);
    EXPECT_EQ(result.encodedByteCount, result.publication->byteCount);
    EXPECT_TRUE(result.verification && result.verification->passed());
    const StageTimings& t = result.timings;
    // Asks whether each timing was set, not whether it is above zero, since a quick step may
    // measure as very little.
    for (const auto& timing : {t.hashSource, t.inspect, t.validate, t.memoryWait, t.decode, t.prepare, t.encode,
                               t.stage, t.verify, t.publish})
        EXPECT_TRUE(timing.has_value());
    // The request has an identity transform and asks for no isolation, so that step leaves neither
    // a timing nor a report.
    EXPECT_FALSE(t.isolate);
    EXPECT_FALSE(result.isolation);
    EXPECT_GT(t.total, 0);
}

// The state of a failed conversion tells how far it came: blocked when it is turned down before
// the destination is open, failed once it has passed ready. The table goes through both sides of
// that line, and the log shows whether a lease was held and given back.
TEST(ConversionServiceConvert, FailuresBeforeTheDestinationIsOpenBlockAndAfterItFail)
{
    struct Case {
        const char* name;
        std::function<void(ConversionRequest&)> change;
        bool refusingBudget;
        Category category;
        std::vector<State> history;
        std::vector<std::string> log;
    };
    // Ordered by how far each request gets. The changed source stops during inspection, before
    // validation is announced. The memory refusal stops in acquire, so there is no lease to
    // release. The destination equal to the source is found with the lease already held, hence the
    // closing "release". The missing mask provider shows up while decoding, after ready.
    const Case cases[] = {
        {"source changed since planning",
         [](ConversionRequest& r) { r.expectedSourceSHA256 = std::string(64, '0'); },
         false,
         Category::sourceChanged,
         {State::planned, State::blocked},
         {"inspecting:planned", "finished:blocked"}},
        {"memory refused",
         [](ConversionRequest& r) {
             // Names a folder that does not exist yet and allows its creation, so the check for
             // "new" at the end proves that the memory refusal comes before the folder is made.
             r.destination = FileURL::fromPath(r.destination.path().parent_path() / "new" / "out.jpg");
             r.createDestinationDirectory = true;
         },
         true,
         Category::resourceLimitExceeded,
         {State::planned, State::blocked},
         {"inspecting:planned", "validating:planned", "acquire", "finished:blocked"}},
        {"destination is the source",
         [](ConversionRequest& r) { r.destination = r.source; },
         false,
         Category::invalidRequest,
         {State::planned, State::blocked},
         {"inspecting:planned", "validating:planned", "acquire", "finished:blocked", "release"}},
        {"mask without a provider",
         [](ConversionRequest& r) {
             r.transform.subjectMask = SubjectMaskReference{std::string(64, 'a'), {64, 48}, ""};
             // JPEG has no alpha channel, so the masked request moves to PNG, and its file name is
             // changed to match.
             r.encoding = EncodingSettings::losslessPNG();
             r.destination = FileURL::fromPath(r.destination.path().parent_path() / "out.png");
         },
         false,
         Category::invalidRequest,
         {State::planned, State::ready, State::processing, State::failed},
         {"inspecting:planned", "validating:planned", "acquire", "decoding:processing", "finished:failed", "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        ConversionRequest request = fixture.request();
        c.change(request);
        // The mask is made to name this fixture's own source, so a digest mismatch cannot be what
        // stops the case; what remains is the absent provider.
        if (request.transform.subjectMask)
            request.transform.subjectMask->sourceSHA256 = fileDigest::sha256(fixture.source);
        ScriptedBudget budget(fixture.log, c.refusingBudget);
        const ConversionResult result = fixture.convert(request, &budget);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->category(), c.category) << result.error->message();
        EXPECT_EQ(result.stateHistory, c.history);
        EXPECT_EQ(result.state, c.history.back());
        EXPECT_EQ(fixture.log, c.log);
        // The source was hashed in each of these cases, so even a blocked result carries its
        // digest and the finding that the file is still the same.
        EXPECT_TRUE(result.sourceSHA256);
        EXPECT_EQ(result.sourceUnchanged, true);
        // Binds only the case with the refusing budget: a wait that ended in a refusal must leave
        // no memory timing. For the other cases the expression is false whatever the timing holds.
        EXPECT_FALSE(result.timings.memoryWait.has_value() && c.refusingBudget);
        EXPECT_GT(result.timings.total, 0);
        EXPECT_TRUE(fixture.exported().empty());
        EXPECT_FALSE(fs::exists(fixture.exports / "new"));
        EXPECT_FALSE(result.publication);
    }
}

// A conversion told to stop after verification ends in verified without an error: the output was
// encoded, staged and checked, but nothing stays in the destination folder.
TEST(ConversionServiceConvert, StopAfterVerificationPublishesNothing)
{
    Fixture fixture;
    fixture.service.hooks.stopAfterVerification = true;
    std::vector<std::string> hooks;
    // The staging file sits beside the final name and is recognised by its prefix. It exists while
    // this hook runs, so the empty folder checked at the end means it was removed afterwards.
    fixture.service.hooks.afterStaging = [&](const FileURL& url) {
        hooks.push_back("staged");
        EXPECT_EQ(url.path().parent_path(), fixture.exports);
        EXPECT_TRUE(url.path().filename().string().starts_with(OutputPublisher::stagingPrefix));
        EXPECT_TRUE(fs::exists(url.path()));
    };
    fixture.service.hooks.afterPreparing = [&](const PreparedReference&) { hooks.push_back("prepared"); };
    fixture.service.hooks.afterVerification = [&](std::span<const std::uint8_t> bytes) {
        hooks.push_back("verified " + std::to_string(bytes.size()));
        // Thrown after the entry is recorded. The conversion must still end in verified with no
        // error, so what a hook throws is kept from the result.
        throw std::runtime_error("a hook cannot fail the conversion");
    };
    const ConversionResult result = fixture.convert(fixture.request());
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_EQ(result.stateHistory, (std::vector{State::planned, State::ready, State::processing, State::verified}));
    EXPECT_EQ(fixture.log.back(), "finished:verified");
    // Fixes the order of the hooks, and shows that the bytes given to the last one are as many as
    // the encoder produced.
    EXPECT_EQ(hooks,
              (std::vector<std::string>{"prepared", "staged", "verified " + std::to_string(*result.encodedByteCount)}));
    EXPECT_TRUE(fixture.exported().empty());
    EXPECT_FALSE(result.publication);
    // The publication step did not run, so the result makes no claim that the source was found
    // unchanged, and there is no publish timing.
    EXPECT_FALSE(result.sourceUnchanged);
    EXPECT_FALSE(result.timings.publish);
}

// With the stop requested before convert is called, not even the inspecting stage is announced and
// the source is not hashed; the closing report still comes.
TEST(ConversionServiceConvert, CancelledBeforeTheStartReportsOnlyTheEnd)
{
    Fixture fixture;
    std::stop_source stop;
    stop.request_stop();
    // convert takes no token: it picks up the one installed by this scope, which therefore has to
    // stay alive until the call returns.
    const Cancellation::Scope scope(stop.get_token());
    const ConversionResult result = fixture.convert(fixture.request());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->category(), Category::cancelled);
    EXPECT_EQ(result.stateHistory, (std::vector{State::planned, State::cancelled}));
    EXPECT_EQ(fixture.log, std::vector<std::string>{"finished:cancelled"});
    EXPECT_FALSE(result.sourceSHA256);
}

// When nothing about the picture or its metadata has to change, the output is the source file byte
// for byte, and the reports must say so.
TEST(ConversionServiceConvert, LosslessJPEGPublishesTheSourceBytesUnchanged)
{
    Fixture fixture;
    ConversionRequest request = fixture.request();
    // These three settings together lead to the passthrough route. The format stays JPEG as in the
    // fixture's request; only its compression, the optimisation and the metadata policy are
    // replaced.
    request.encoding.compression = Compression::lossless();
    request.optimisation = OptimisationRequest::lossless();
    request.metadata = MetadataPolicy::preserve;
    const ConversionResult result = fixture.convert(request);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_EQ(result.state, State::exported);
    ASSERT_TRUE(result.lossless);
    EXPECT_EQ(result.lossless->route, LosslessReport::Route::passthrough);
    // Equal digests stand for equal bytes, which is stricter than equal pixels: a lossless
    // re-encode could keep the pixels and still differ here.
    EXPECT_EQ(fileDigest::sha256(fixture.exports / "out.jpg"), fileDigest::sha256(fixture.source));
    EXPECT_EQ(result.encoding->parameters.at("route"), "passthrough");
    ASSERT_TRUE(result.metadata);
    EXPECT_EQ(result.metadata->route, MetadataReport::Route::passthrough);
    EXPECT_TRUE(result.metadata->removed.empty());
    EXPECT_TRUE(result.metadata->notCarried.empty());
    // Passthrough does not skip verification; the pixels are still compared and reported as
    // identical.
    EXPECT_EQ(result.verification->exactPixels.outcome, ExactPixelVerification::Outcome::identical);
}

// The source is checked again just before publication. A change that arrives in the middle of the
// conversion therefore lets verification succeed and then turns verified into failed.
TEST(ConversionServiceConvert, SourceChangedBeforePublicationFailsAndLeavesNoFile)
{
    Fixture fixture;
    fixture.service.hooks.afterStaging = [&](const FileURL&) {
        // Appends without touching the existing bytes. The temporary stream closes here, so the
        // change is on disk before the hook returns.
        std::ofstream(fixture.source, std::ios::binary | std::ios::app) << "changed";
    };
    const ConversionResult result = fixture.convert(fixture.request());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->category(), Category::sourceChanged);
    EXPECT_EQ(result.stateHistory,
              (std::vector{State::planned, State::ready, State::processing, State::verified, State::failed}));
    EXPECT_EQ(result.sourceUnchanged, false);
    EXPECT_EQ(fixture.log.back(), "finished:failed");
    // Covers the staging file as well as the final name, since both would lie in this folder.
    EXPECT_TRUE(fixture.exported().empty());
    EXPECT_FALSE(result.publication);
}

// The destination is the request's folder and name; a missing folder is made
// only when asked, and only once there is a file to stage in it. A refusal to
// open it is the publisher's own and blocks the output.
TEST(ConversionServiceConvert, TheDestinationIsTheRequestsFolderAndName)
{
    for (const bool create : {true, false}) {
        SCOPED_TRACE(create ? "folder made" : "folder missing");
        Fixture fixture;
        ConversionRequest request = fixture.request();
        // Lies beside the exports folder and is not created by the Fixture, so it exists
        // afterwards only if the conversion made it.
        const fs::path folder = fixture.folder / "new";
        request.destination = FileURL::fromPath(folder / "out.jpg");
        request.createDestinationDirectory = create;
        const ConversionResult result = fixture.convert(request);
        if (create) {
            ASSERT_FALSE(result.error) << result.error->message();
            ASSERT_TRUE(result.publication);
            EXPECT_EQ(result.publication->path, (folder / "out.jpg").string());
            EXPECT_EQ(fileDigest::sha256(folder / "out.jpg"), result.publication->sha256);
        } else {
            ASSERT_TRUE(result.error);
            const OutputPublisher publisher;
            // Puts the same question to a publisher directly and compares the complete errors, so
            // the service may not reword the refusal or wrap it in one of its own.
            try {
                (void)publisher.destination(request.destination, request.source, false);
                ADD_FAILURE() << "the publisher opened a missing folder";
            } catch (const EngineError& refusal) {
                EXPECT_EQ(*result.error, refusal);
            }
            EXPECT_EQ(result.stateHistory, (std::vector{State::planned, State::blocked}));
            // A blocked request must not leave the folder behind as a side effect.
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

// What the publisher refuses at the last step reaches the result as the
// publisher said it, after the source was found unchanged, and the staging
// file goes while a file someone else put there stays.
TEST(ConversionServiceConvert, ThePublishersRefusalsReachTheResultUnchanged)
{
    struct Case {
        const char* name;
        // Done once the output is verified: to the staging file and to the final name.
        std::function<void(const fs::path&, const fs::path&)> change;
    };
    // Each change is applied twice, first to a file staged by a publisher on its own and then
    // inside a conversion, so the expected refusal comes from the publisher itself and is not
    // spelled out here.
    const Case cases[] = {
        {"the name taken", [](const fs::path&, const fs::path& final) { std::ofstream(final) << "someone's file"; }},
        {"the staged bytes changed",
         [](const fs::path& staged, const fs::path&) {
             // Opening for both reading and writing keeps the existing content; output mode alone
             // would truncate the file.
             std::fstream stream(staged, std::ios::binary | std::ios::in | std::ios::out);
             // Overwrites two bytes in the middle. In the 1000-byte file below these are offsets
             // 500 and 501, where 0x42 becomes 0x5A and 0xA5. The length stays the same, so only a
             // look at the content can reveal it.
             stream.seekp(static_cast<std::streamoff>(fs::file_size(staged) / 2));
             stream.put('\x5A').put('\xA5');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The publisher's own refusal of the same change, on a file of its own.
        Fixture alone;
        const OutputPublisher publisher;
        const std::vector<std::uint8_t> bytes(1000, 0x42);
        const auto staged =
            publisher.stage(bytes, publisher.destination(alone.exports / "out.jpg", alone.source, false));
        c.change(staged->stagedURL(), alone.exports / "out.jpg");
        std::optional<EngineError> refusal;
        try {
            (void)publisher.publish(*staged, fileDigest::sha256(bytes));
        } catch (const EngineError& error) {
            refusal = error;
        }
        // Without a refusal to compare with, the checks below would read an empty optional.
        ASSERT_TRUE(refusal);

        Fixture fixture;
        fs::path stagedFile;
        // The verification hook receives bytes and no path, so the path is remembered here for the
        // change made there.
        fixture.service.hooks.afterStaging = [&](const FileURL& url) { stagedFile = url.path(); };
        // Changing things at this point lets verification pass first, which leaves the publisher
        // as the one to refuse.
        fixture.service.hooks.afterVerification = [&](std::span<const std::uint8_t>) {
            c.change(stagedFile, fixture.exports / "out.jpg");
        };
        const ConversionResult result = fixture.convert(fixture.request());
        ASSERT_TRUE(result.error);
        // Category and message are compared separately from the rest of the error, as the two
        // refusals concern files in different folders.
        EXPECT_EQ(result.error->category(), refusal->category());
        EXPECT_EQ(result.error->message(), refusal->message());
        EXPECT_EQ(result.stateHistory,
                  (std::vector{State::planned, State::ready, State::processing, State::verified, State::failed}));
        EXPECT_EQ(result.sourceUnchanged, true);
        EXPECT_FALSE(result.publication);
        EXPECT_FALSE(fs::exists(stagedFile));
        // If something has the final name, it must still be the other party's 14 bytes; a
        // published JPEG in its place would give itself away by its size.
        if (fs::exists(fixture.exports / "out.jpg")) {
            EXPECT_EQ(fs::file_size(fixture.exports / "out.jpg"), std::string("someone's file").size());
        }
    }
}

// Whatever changes the staged file after it was read back, the verdict must not
// pass: a conversion stopped after verification (a preview) has no publication
// whose digest check would catch it later.
TEST(ConversionServiceConvert, StagedFileChangedAfterStagingFailsVerification)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool stopAfterVerification;
    };
    // Halves the file and is used in two cases, so the same damage is tried with publication due
    // to follow and without it.
    const auto cutShort = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); };
    const Case cases[] = {
        {"cut short, stopped after verification", cutShort, true},
        {"cut short, published", cutShort, false},
        {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }, true},
        {"same length, other bytes",
         [](const fs::path& file) {
             std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
             // The size gives no hint in this case, so a check that compared only lengths would
             // let it through.
             stream.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
             stream.put('\x5A').put('\xA5');
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        fixture.service.hooks.stopAfterVerification = c.stopAfterVerification;
        fs::path stagedFile;
        // The damage is done inside the staging hook, before the verdict. That is why the history
        // goes from processing to failed and does not contain verified.
        fixture.service.hooks.afterStaging = [&](const FileURL& url) {
            stagedFile = url.path();
            c.change(stagedFile);
        };
        bool verifiedHookCalled = false;
        fixture.service.hooks.afterVerification = [&](std::span<const std::uint8_t>) { verifiedHookCalled = true; };

        const ConversionResult result = fixture.convert(fixture.request());

        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->category(), Category::verificationFailed);
        EXPECT_EQ(result.error->message(), ConversionService::stagedBytesDifferMessage);
        EXPECT_EQ(result.stateHistory, (std::vector{State::planned, State::ready, State::processing, State::failed}));
        EXPECT_FALSE(result.verification);
        EXPECT_FALSE(verifiedHookCalled);
        EXPECT_FALSE(result.publication);
        // Shows that the hook ran. With an empty path the next check would succeed without testing
        // anything.
        EXPECT_FALSE(stagedFile.empty());
        EXPECT_FALSE(fs::exists(stagedFile));
        EXPECT_TRUE(fixture.exported().empty());
    }
}

// A destination's byte limit binds whatever route made the output: the first
// conversion learns the output's size, a limit one byte smaller refuses it before
// anything is staged, and a limit of exactly that size publishes it.
TEST(ConversionServiceConvert, EveryRouteIsHeldToTheByteLimit)
{
    struct Route {
        const char* name;
        const char* fileName;
        std::function<void(ConversionRequest&)> change;
    };
    // The same steps run over four ways to make an output, two of which start from a lossless
    // request. Each entry changes the request and names a file that suits its format.
    const Route routes[] = {
        {"fixed quality", "out.jpg", [](ConversionRequest&) {}},
        {"lossless png", "out.png",
         [](ConversionRequest& r) {
             r.encoding = EncodingSettings::losslessPNG();
             r.optimisation = OptimisationRequest::lossless();
         }},
        {"jpeg passthrough", "out.jpg",
         [](ConversionRequest& r) {
             r.encoding.compression = Compression::lossless();
             r.optimisation = OptimisationRequest::lossless();
             r.metadata = MetadataPolicy::preserve;
         }},
        {"metadata only", "out.jpg",
         [](ConversionRequest& r) {
             r.encoding = EncodingSettings::jpeg(1.0);
             r.metadata = MetadataPolicy::clean;
             r.metadataOnly = true;
         }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        Fixture fixture;
        ConversionRequest request = fixture.request(route.fileName);
        route.change(request);
        // The measuring run writes outside the exports folder. The final name there stays free,
        // and the folder is still empty when the refused run is checked.
        ConversionRequest unlimited = request;
        unlimited.destination = FileURL::fromPath(fixture.folder / route.fileName);
        const ConversionResult measured = fixture.convert(unlimited);
        ASSERT_FALSE(measured.error) << measured.error->message();
        ASSERT_TRUE(measured.publication);
        const std::int64_t bytes = measured.publication->byteCount;

        // The limit is inclusive. Had the first run made 5000 bytes, 4999 would be refused and
        // 5000 accepted. This relies on equal requests giving outputs of equal size, which the
        // size reported by the refused run confirms.
        request.byteLimit = bytes - 1;
        const ConversionResult refused = fixture.convert(request);
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->category(), Category::qualityConflict);
        EXPECT_EQ(refused.error->message(), "The byte limit cannot be met at passing quality.");
        EXPECT_EQ(refused.error->context(),
                  (std::map<std::string, std::string>{{"issue", "byteLimit"},
                                                      {"outputBytes", std::to_string(bytes)},
                                                      {"limit", std::to_string(bytes - 1)}}));
        EXPECT_EQ(refused.state, State::failed);
        // The size is known even though the output is refused, because the limit is applied after
        // encoding; the unset stage timing shows that it is applied before staging.
        EXPECT_EQ(refused.encodedByteCount, bytes);
        EXPECT_FALSE(refused.timings.stage);
        EXPECT_FALSE(refused.publication);
        EXPECT_TRUE(fixture.exported().empty());

        request.byteLimit = bytes;
        const ConversionResult exported = fixture.convert(request);
        ASSERT_FALSE(exported.error) << exported.error->message();
        EXPECT_EQ(exported.state, State::exported);

        // No file is that small: the request is refused before the destination is opened.
        request.byteLimit = 0;
        // The previous run has left a file under this name, but the message checked below shows
        // that the limit is what the request is refused for.
        const ConversionResult invalid = fixture.convert(request);
        ASSERT_TRUE(invalid.error);
        EXPECT_EQ(invalid.error->category(), Category::invalidRequest);
        EXPECT_EQ(invalid.error->message(), "The byte limit must be positive.");
        EXPECT_EQ(invalid.state, State::blocked);
    }
}

namespace {

// The two routes over the fixture's JPEG.
struct RouteCase {
    const char* name;
    std::function<void(ConversionRequest&)> change;
    // The stages the route announces, in order. The closing finished report is left out, because a
    // test that stops at each stage has no work left to prevent there.
    std::vector<Stage> stages;
};

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// metadata-only route announces neither decoding nor preparing.
const std::vector<RouteCase>& bothRoutes()
{
    static const std::vector<RouteCase> routes{
        {"encoded",
         [](ConversionRequest&) {},
         {Stage::inspecting, Stage::validating, Stage::decoding, Stage::preparing, Stage::encoding, Stage::staging,
          Stage::verifying, Stage::publishing}},
        {"metadata only",
         [](ConversionRequest& r) {
             r.encoding = EncodingSettings::jpeg(1.0);
             r.metadata = MetadataPolicy::clean;
             r.metadataOnly = true;
         },
         {Stage::inspecting, Stage::validating, Stage::encoding, Stage::staging, Stage::verifying, Stage::publishing}},
    };
    return routes;
}

// A budget that fails in a way no stage expects.
class BrokenBudget final : public MemoryBudgeting {
public:
    explicit BrokenBudget(std::function<void()> failure) : failure_(std::move(failure)) { }
    std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const override
    {
        return MemoryAdmissionPolicy::defaults().admissionBytes(estimate);
    }
    Lease acquire(std::int64_t) override
    {
        // Each failure used with this class throws, so the lease below is not handed out and
        // release has nothing to do.
        failure_();
        return Lease{1, 0};
    }
    void release(const Lease&) noexcept override { }

private:
    std::function<void()> failure_;
};

} // namespace

TEST(ConversionServiceConvert, AnUnexpectedErrorKeepsItsTextOnEveryRoute)
{
    struct Failure {
        const char* name;
        std::function<void()> raise;
        EngineError::Context context;
    };
    // An exception's own text is expected under "reason". The text of bad_alloc differs between
    // standard libraries, so it is asked for here instead of being written out. An int carries no
    // text, hence the empty context.
    const Failure failures[] = {
        {"a standard exception",
         [] { throw std::runtime_error("the ledger is torn"); },
         {{"reason", "the ledger is torn"}}},
        {"an allocation failure", [] { throw std::bad_alloc(); }, {{"reason", std::bad_alloc().what()}}},
        // Nothing to keep from what is no exception at all.
        {"no exception type", [] { throw 7; }, {}},
    };
    for (const RouteCase& route : bothRoutes())
        for (const Failure& failure : failures) {
            SCOPED_TRACE(std::string(route.name) + ", " + failure.name);
            Fixture fixture;
            ConversionRequest request = fixture.request();
            route.change(request);
            BrokenBudget budget(failure.raise);
            const ConversionResult result = fixture.convert(request, &budget);
            ASSERT_TRUE(result.error);
            // Whatever was thrown, the category and message are the same; only the context tells
            // the failures apart.
            EXPECT_EQ(*result.error,
                      EngineError(Category::internalFailure, std::string(ConversionService::unexpectedErrorMessage),
                                  failure.context));
            // Memory is asked for before the destination is opened, so an error from the budget
            // blocks the output on both routes.
            EXPECT_EQ(result.stateHistory, (std::vector{State::planned, State::blocked}));
            EXPECT_TRUE(fixture.exported().empty());
        }
}

// Whichever stage's report asks to stop, that stage does not start: its timing
// stays unset, no later stage is announced and nothing is published.
TEST(ConversionServiceConvert, EveryRouteStopsAtTheStageWhoseReportCancelled)
{
    // Links each stage to the timing that must stay unset when that stage is cancelled. Inspecting
    // is matched with the source hash, the first work it does, so a cancelled inspection must not
    // even have hashed the file.
    const std::map<Stage, std::optional<double> StageTimings::*> timingOf{
        {Stage::inspecting, &StageTimings::hashSource}, {Stage::validating, &StageTimings::validate},
        {Stage::decoding, &StageTimings::decode},       {Stage::preparing, &StageTimings::prepare},
        {Stage::encoding, &StageTimings::encode},       {Stage::staging, &StageTimings::stage},
        {Stage::verifying, &StageTimings::verify},      {Stage::publishing, &StageTimings::publish},
    };
    // Runs one conversion for each stage of each route: eight for the encoded route and six for
    // the metadata-only route.
    for (const RouteCase& route : bothRoutes())
        for (const Stage stopping : route.stages) {
            SCOPED_TRACE(std::string(route.name) + ", " + std::string(rawValue(stopping)));
            Fixture fixture;
            ConversionRequest request = fixture.request();
            route.change(request);
            std::stop_source stop;
            const Cancellation::Scope scope(stop.get_token());
            std::vector<Stage> heard;
            // Calls the service directly because the callback has to request the stop itself, from
            // within the report of the chosen stage.
            const ConversionResult result =
                fixture.service.convert(request, nullptr, [&](const ConversionProgress& progress) {
                    heard.push_back(progress.stage);
                    if (progress.stage == stopping)
                        stop.request_stop();
                });
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->category(), Category::cancelled);
            EXPECT_EQ(result.state, State::cancelled);
            // Taking the last element of an empty vector is undefined behaviour, so the list is
            // checked before each look at its end.
            ASSERT_FALSE(heard.empty());
            EXPECT_EQ(heard.back(), Stage::finished);
            // Drops the closing report, so that the last entry is the last stage announced before
            // the conversion ended.
            heard.pop_back();
            ASSERT_FALSE(heard.empty());
            EXPECT_EQ(heard.back(), stopping);
            // The call to at binds tighter than the member-pointer operator, so this looks up the
            // field first and then reads it from the timings.
            EXPECT_FALSE(result.timings.*timingOf.at(stopping));
            EXPECT_FALSE(result.publication);
            EXPECT_TRUE(fixture.exported().empty());
        }
}

// A source larger than the limits allow is refused by its size before a byte
// of it is read. Of a large source only what the inspection needs is kept
// until its memory is admitted; the whole file is read after that, counted in
// the estimate, and must still be the file that was hashed.
TEST(ConversionServiceConvert, ALargeSourceIsReadWholeOnlyOnceItsMemoryIsAdmitted)
{
    Fixture fixture;
    // Four MiB more than the size up to which a source is read whole at once, so the fixture's
    // small JPEG takes the path for large files.
    const auto padded = static_cast<std::uintmax_t>(platform::SourceExtract::wholeReadBytes + (4 << 20));
    fs::resize_file(fixture.source, padded); // zeros after the image, which no decoder reads

    ConversionRequest tight = fixture.request("tight.jpg");
    // One byte below the file's size. The limit on decoded bytes also bounds the source file
    // itself.
    tight.limits.maxDecodedBytes = static_cast<std::int64_t>(padded) - 1;
    const ConversionResult refused = fixture.convert(tight);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->category(), Category::resourceLimitExceeded);
    EXPECT_EQ(refused.error->message(), "Source file is too large to read (21 MB; the limit is 20 MB).");
    // The message gives rounded megabytes, though size and limit differ by a single byte; the
    // exact size is in the context.
    EXPECT_EQ(refused.error->context().at("fileSizeBytes"), std::to_string(padded));
    EXPECT_EQ(refused.state, State::blocked);
    // No digest, because the file was turned down by its size before it was read.
    EXPECT_FALSE(refused.sourceSHA256);

    fixture.log.clear();
    ScriptedBudget budget(fixture.log);
    const ConversionResult result = fixture.convert(fixture.request(), &budget);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_EQ(result.state, State::exported);
    ASSERT_TRUE(result.plan);
    const auto& decode = result.plan->memory.phases.front();
    ASSERT_FALSE(decode.components.empty());
    EXPECT_EQ(decode.components.front().name, "encoded source");
    // The estimate counts the file at its full length, padding included, since all of it will be
    // held in memory.
    EXPECT_EQ(decode.components.front().bytes, static_cast<std::int64_t>(padded));

    // Changed after its inspection, before the whole file is read: nothing is published.
    fixture.log.clear();
    class ChangingBudget final : public MemoryBudgeting {
    public:
        explicit ChangingBudget(fs::path source) : source_(std::move(source)) { }
        std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const override
        {
            return MemoryAdmissionPolicy::defaults().admissionBytes(estimate);
        }
        Lease acquire(std::int64_t bytes) override
        {
            // Acquire runs after the inspection and before the whole read, which is just the gap
            // to be tested. Reading and writing together keep the length, and only the first byte
            // changes: a JPEG starts with 0xFF, so 0x01 is a real difference that the size would
            // not show.
            std::ofstream(source_, std::ios::binary | std::ios::in | std::ios::out).put('\x01');
            return Lease{1, bytes};
        }
        void release(const Lease&) noexcept override { }

    private:
        fs::path source_;
    } changing(fixture.source);
    const ConversionResult changed = fixture.convert(fixture.request("changed.jpg"), &changing);
    ASSERT_TRUE(changed.error);
    EXPECT_EQ(changed.error->category(), Category::sourceChanged);
    // Failed and not blocked: the change is noticed after the lease was granted, when the whole
    // file is read. The one file in the folder is from the conversion before.
    EXPECT_EQ(changed.state, State::failed);
    EXPECT_EQ(fixture.exported(), std::vector<std::string>{"out.jpg"});
}

// The heap keeps a conversion's freed blocks for reuse while it runs; its lease
// goes back only once that memory is back with the system, so a budget that
// admits the next conversion then counts the room the process really has.
TEST(ConversionServiceConvert, ItsWorkingMemoryIsBackWithTheSystemBeforeItsLease)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the system's";
#endif
    // Set before the measurement, so that blocks freed during the conversion still count as
    // resident unless they are handed back explicitly.
    platform::keepFreedBlocksUntilReturned();
    // Resident pages that no file backs.
    const auto anonymousResident = [] {
        // The first three numbers are total, resident and shared size, counted in pages. With 5000
        // resident, 2000 shared and pages of 4096 bytes the result is 3000 * 4096 = 12,288,000
        // bytes.
        std::ifstream statm("/proc/self/statm");
        std::int64_t size = 0, resident = 0, shared = 0;
        statm >> size >> resident >> shared;
        return (resident - shared) * ::sysconf(_SC_PAGESIZE);
    };
    // Takes one reading when the lease is granted and one when it is returned. Their difference is
    // what the conversion still holds at the moment another one could be admitted.
    class MeasuringBudget final : public MemoryBudgeting {
    public:
        explicit MeasuringBudget(std::function<std::int64_t()> resident) : resident_(std::move(resident)) { }
        std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const override
        {
            return MemoryAdmissionPolicy::defaults().admissionBytes(estimate);
        }
        Lease acquire(std::int64_t bytes) override
        {
            atAcquire = resident_();
            return Lease{1, bytes};
        }
        void release(const Lease&) noexcept override { atRelease = resident_(); }

        std::int64_t atAcquire = 0;
        std::int64_t atRelease = 0;

    private:
        std::function<std::int64_t()> resident_;
    } budget(anonymousResident);

    // A photograph whose decoded, prepared and encoded buffers are heap blocks of
    // several MiB each, below the size that gets a mapping of its own.
    Fixture fixture;
    // 3,840,000 pixels, so a buffer with four bytes for each of them takes 15,360,000 bytes.
    constexpr std::int64_t width = 2400, height = 1600;
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            colours[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint32_t>(
                (x * 255 / width) << 24 | (y * 255 / height) << 16 | ((x * y) % 251) << 8 | 0xFF);
    const auto bytes = ImageIOEncoder::jpeg()
                           ->encode(veltrane::testing::referenceOf(veltrane::testing::rgbaImage(width, height, colours)),
                                    EncodingSettings::jpeg(0.9))
                           .data;
    colours = {};
    // Replaces the fixture's small JPEG under the same path, so the ordinary request converts the
    // large picture.
    std::ofstream(fixture.source, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Gives back what building the picture has freed. Otherwise the first reading would include
    // those blocks, and their later return could hide memory that the conversion keeps.
    platform::returnFreedHeapMemory();

    const ConversionResult result = fixture.convert(fixture.request(), &budget);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_EQ(result.state, State::exported);
    // Allows 4,194,304 bytes of growth for small leftovers. A single four-byte-per-pixel buffer
    // still resident would be more than three times that. The difference is signed, so ending
    // below the first reading passes as well.
    EXPECT_LT(budget.atRelease - budget.atAcquire, std::int64_t{4} << 20)
        << "at the lease's admission " << budget.atAcquire << " bytes, at its return " << budget.atRelease;
}
