/*
 * Checks which bytes the encoding stage publishes: the encoder's candidate, the source's own
 * bytes, or the source with only its metadata rewritten. A test puts a source in a temporary
 * folder, takes its digest, builds a request and then a validation outcome from that request, and
 * hands all of them to the stage with a reference image. The stage returns the bytes and fills a
 * shared ConversionResult, whose reports the assertions read even after a throw. Most tests use an
 * encoder with scripted output, so that a candidate's size can be set against the source's to the
 * byte. The rest use real JPEGs, where headers, pixels and metadata matter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/imageio/MultiPictureIndex.h"
#include "VeltraneApplicationServices/conversion/EncodingStage.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/optimisation/PerceptualSearch.h"
#include "VeltraneEngine/sources/SourceDamage.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using Category = EngineError::Category;
using Route = LosslessReport::Route;

namespace {

// Hands back the bytes it is given, as if it had encoded them; counts its calls.
class ScriptedEncoder final : public ImageEncoding {
public:
    // The one lossless flag sets both capabilities to opposite values, so a scripted encoder
    // offers either lossless or lossy coding, not both. The bytes come from a callback run at each
    // encode, which lets a test choose them per case.
    ScriptedEncoder(ImageFormat format, bool lossless, std::function<std::vector<std::uint8_t>()> bytes)
        : bytes_(std::move(bytes))
    {
        descriptor_ = veltrane::testing::systemEncoder("test.scripted", format, true, {8});
        descriptor_.supportsLossless = lossless;
        descriptor_.supportsLossy = !lossless;
    }

    const EncoderDescriptor& descriptor() const override { return descriptor_; }

    EncodedImage encode(const PreparedReference&, const EncodingSettings&) const override
    {
        ++calls;
        // The warning marks output that came from this encoder. A test can then see it dropped
        // when the source's bytes are published instead of the candidate.
        EncodedImage encoded{bytes_(), {}, {{EngineWarning::Code::gamutClipped, "clipped"}}};
        encoded.applied.encoder = descriptor_;
        // An empty search report is still a present one. The lossless test uses this to tell a
        // passthrough that beat a candidate, which keeps the report, from one where nothing was
        // encoded, which has none.
        encoded.applied.search = CandidateSearchReport{};
        return encoded;
    }

    // encode is const in the interface, so the counter has to be mutable to be raised there.
    mutable int calls = 0;

private:
    EncoderDescriptor descriptor_;
    std::function<std::vector<std::uint8_t>()> bytes_;
};

// An opaque 32 by 24 test picture. The largest channel values are 31 * 7 = 217 for red, 23 * 9 =
// 207 for green and 60 + 31 * 3 = 153 for blue, so each fits its byte when packed and 255 minus it
// cannot wrap. The inverted form differs strongly from the plain one, which is what makes a
// candidate fail a quality policy against it.
platform::PlatformImage gradient(bool inverted)
{
    std::vector<std::uint32_t> colours;
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            std::uint32_t r = x * 7, g = y * 9, b = 60 + (x ^ y) * 3;
            if (inverted)
                r = 255 - r, g = 255 - g, b = 255 - b;
            colours.push_back(r << 24 | g << 16 | b << 8 | 0xFF);
        }
    return veltrane::testing::rgbaImage(32, 24, colours);
}

// Gives a candidate that can really be decoded and measured. Tests call this again to learn the
// expected size or bytes, so they rely on equal pictures encoding to equal PNGs.
std::vector<std::uint8_t> pngOf(platform::PlatformImage image)
{
    return ImageIOEncoder::png()
        ->encode(veltrane::testing::referenceOf(std::move(image)), EncodingSettings::losslessPNG())
        .data;
}

// A source file on disk with the facts the stage is told about it. The bytes are filler, not an
// image, so this suits paths that copy or count the source but not ones that decode it. Members
// are initialised in the order they are declared, so folder must stay above url, which is built
// from it.
struct Source {
    veltrane::testing::TemporaryDirectory folder;
    FileURL url = FileURL::fromPath(folder / "source.jpg");
    std::vector<std::uint8_t> bytes;
    std::string digest;
    SourceInspection inspection = veltrane::testing::taggedSRGBPhoto(40, 30);

    explicit Source(std::size_t size = 1000) : bytes(size, 0x5A)
    {
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk before it is hashed below. A named stream still open at that point could leave
        // buffered bytes out of the digest.
        std::ofstream(folder / "source.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        digest = sourceStage::hash(url);
        // The borrowed inspection describes some other photo, so its size is replaced to agree
        // with the file just written.
        inspection.fileSizeBytes = static_cast<std::int64_t>(bytes.size());
    }
};

// Builds a request without a metadata policy. The output is named out.png even for JPEG requests,
// because these tests look at the returned bytes and not at that path.
ConversionRequest requestOf(const Source& source, ImageFormat format, OptimisationRequest optimisation)
{
    EncodingSettings encoding;
    encoding.format = format;
    // Reads the optimisation before it is moved into the request below; asking it afterwards would
    // query a moved-from object.
    encoding.compression = optimisation.isLossless() ? Compression::lossless() : Compression::lossy(0.8);
    return ConversionRequest(source.url, FileURL::fromPath(source.folder / "out.png"), TransformRequest::identity(),
                             encoding, OrientationPolicy::normalize, ResourceLimits::defaults(), false,
                             std::move(optimisation), PerceptualAssessmentRequest::none(), false, std::nullopt);
}

// Fills in what validation would have decided. The settings are copied from the request so that
// the two agree, and retention is left at its default for a test to set afterwards.
ValidationOutcome validationOf(const ConversionRequest& request, CodecRegistry::Encoder encoder,
                               std::optional<PassthroughAssessment> passthrough)
{
    ValidationOutcome outcome;
    outcome.settings = request.encoding;
    outcome.encoder = std::move(encoder);
    outcome.passthrough = std::move(passthrough);
    return outcome;
}

// The counterpart of a default PassthroughAssessment, which the cases below treat as eligible.
PassthroughAssessment ineligible() { return PassthroughAssessment{false, {"The source is cropped."}}; }

// A small camera JPEG that carries a location for a policy to remove.
std::filesystem::path cameraJPEG(const std::filesystem::path& folder)
{
    const auto path = veltrane::testing::makeImage(folder / "camera.jpg", "-size 64x48 plasma:fractal -quality 90");
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns a path.
    EXPECT_TRUE(veltrane::testing::runTool("exiftool -q -overwrite_original -Make=Maker -Model=Camera "
                                           "-GPSLatitude=48.2 -GPSLatitudeRef=N " +
                                           path.string()));
    return path;
}

// The JPEG at source, converted to a JPEG in folder by the maximum-quality search under the policy.
ConversionRequest maximumQualityRequest(const FileURL& source, const std::filesystem::path& folder,
                                        const PerceptualOptimisation& search, MetadataPolicy policy)
{
    EncodingSettings encoding;
    encoding.format = ImageFormat::jpeg;
    encoding.compression = Compression::lossy(1.0);
    // Unlike requestOf, this passes a metadata policy, without which there would be no rewrite of
    // the source to weigh against the candidate.
    return ConversionRequest(source, FileURL::fromPath(folder / "out.jpg"), TransformRequest::identity(), encoding,
                             OrientationPolicy::normalize, ResourceLimits::defaults(), false,
                             OptimisationRequest::perceptual(search), PerceptualAssessmentRequest::none(), policy,
                             false, std::nullopt);
}

// Runs the body and returns the EngineError it throws, so that a test can check its parts one by
// one. Exceptions of other types pass through and fail the test on their own.
EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    // A body that does not throw yields an error whose category and message match none that the
    // tests expect, so the comparison after the call fails and says why.
    return EngineError(Category::internalFailure, "nothing was thrown");
}

} // namespace

// Against an eligible source of 1000 bytes the candidate must be strictly smaller: 999 bytes is
// published, while 1000 and 1500 give way to the source. An ineligible source cannot be passed
// through, so there the 1500-byte candidate stands although it is larger. Lossless JPEG goes
// straight to the source and the encoder is not called.
TEST(EncodingStage, LosslessKeepsTheCandidateOnlyWhenItIsSmallerThanAnEligibleSource)
{
    struct Case {
        const char* name;
        ImageFormat format;
        std::optional<std::size_t> candidateBytes; // none: nothing may be encoded
        PassthroughAssessment assessment;
        Route route;
    };
    const Case cases[] = {
        {"larger candidate", ImageFormat::png, 1500, {}, Route::passthrough},
        {"candidate exactly as large", ImageFormat::png, 1000, {}, Route::passthrough},
        {"smaller candidate", ImageFormat::png, 999, {}, Route::encoded},
        {"source not eligible", ImageFormat::png, 1500, ineligible(), Route::encoded},
        {"lossless JPEG", ImageFormat::jpeg, std::nullopt, {}, Route::passthrough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source source;
        // The request normalises orientation, but copied bytes still carry the source's tag. A
        // value of 6 makes that visible in the applied encoding checked below.
        source.inspection.orientation = Determination<std::int64_t>::known(6);
        // The candidate is filled with 0x11 and the source with 0x5A, so comparing bytes shows
        // which of the two was returned even when both are 1000 bytes long.
        const auto encoder = std::make_shared<ScriptedEncoder>(
            c.format, true, [&] { return std::vector<std::uint8_t>(c.candidateBytes.value_or(0), 0x11); });
        const ConversionRequest request = requestOf(source, c.format, OptimisationRequest::lossless());
        ConversionResult result;
        const EncodedImage output = encodingStage::encode(request, validationOf(request, encoder, c.assessment),
                                                          veltrane::testing::referenceOf(gradient(false)),
                                                          source.inspection, source.digest, result);
        EXPECT_EQ(encoder->calls, c.candidateBytes ? 1 : 0);
        // Fatal, since the optional is dereferenced in the lines that follow.
        ASSERT_TRUE(result.lossless);
        EXPECT_EQ(result.lossless->route, c.route);
        EXPECT_TRUE(encodingStage::tookPassthrough(result) == (c.route == Route::passthrough));
        const std::int64_t candidate = static_cast<std::int64_t>(c.candidateBytes.value_or(0));
        if (c.route == Route::encoded) {
            EXPECT_EQ(output.data, std::vector<std::uint8_t>(*c.candidateBytes, 0x11));
            // The sizes run source, published, candidate. The smaller candidate gives 1000, 999,
            // 999, and the ineligible source gives 1000, 1500, 1500. The final false says that a
            // candidate was made.
            EXPECT_EQ(*result.lossless,
                      LosslessReport(Route::encoded, c.assessment, 1000, candidate, candidate, false));
            continue;
        }
        EXPECT_EQ(output.data, source.bytes);
        // The encoder's clipping warning concerned the discarded candidate and would be untrue of
        // the source's bytes.
        EXPECT_TRUE(output.warnings.empty());
        // Here the published size is the source's 1000, with the losing candidate beside it, such
        // as 1500. For JPEG the candidate size is 0, and the last flag is true to show that 0
        // means none was made.
        EXPECT_EQ(*result.lossless,
                  LosslessReport(Route::passthrough, c.assessment, 1000, 1000, candidate, !c.candidateBytes));
        const AppliedEncoding& applied = output.applied;
        // The published bytes did not come from the scripted encoder, so the descriptor must be
        // the passthrough one for the format.
        EXPECT_EQ(applied.encoder, passthroughPlanner::encoderDescriptor(c.format));
        EXPECT_EQ(applied.compression, Compression::lossless());
        EXPECT_EQ(applied.orientationTagWritten, 6);
        EXPECT_EQ(applied.iccProfileEmbedded, source.inspection.embeddedICCProfile.has_value());
        if (c.candidateBytes) {
            EXPECT_EQ(applied.parameters,
                      (std::map<std::string, std::string>{
                          {"route", "passthrough"}, {"bestEncodedCandidateBytes", std::to_string(*c.candidateBytes)}}));
            // The search report of the losing candidate is carried over to the passthrough, along
            // with its size in the parameters.
            EXPECT_EQ(applied.search, CandidateSearchReport{});
        } else {
            EXPECT_EQ(applied.parameters, (std::map<std::string, std::string>{{"route", "passthrough"}}));
            EXPECT_FALSE(applied.search);
        }
    }
}

TEST(EncodingStage, PassthroughWritesOnlyAKnownTurningOrientation)
{
    using Orientation = Determination<std::int64_t>;
    // Orientation 1 means upright in EXIF, so it counts as no turn and is not reported, while 8
    // is. A malformed, absent or undetermined tag must not be reported as if its value were known.
    const std::pair<Orientation, std::optional<std::int64_t>> cases[] = {
        {Orientation::known(1), std::nullopt},       {Orientation::known(8), 8},
        {Orientation::malformed("9"), std::nullopt}, {Orientation::notPresent(), std::nullopt},
        {Orientation::undetermined(), std::nullopt},
    };
    for (const auto& [orientation, written] : cases) {
        SourceInspection inspection = veltrane::testing::taggedSRGBPhoto(4, 3);
        inspection.orientation = orientation;
        EXPECT_EQ(encodingStage::passthroughEncoding({1, 2, 3}, inspection, ImageFormat::jpeg, std::nullopt)
                      .applied.orientationTagWritten,
                  written);
    }
}

TEST(EncodingStage, PassthroughOfAChangedSourcePublishesNothing)
{
    Source source;
    // Lossless JPEG is chosen because it takes the source's bytes without encoding, so the outcome
    // rests on the source file alone.
    const ConversionRequest request = requestOf(source, ImageFormat::jpeg, OptimisationRequest::lossless());
    // Appends after the Source constructor has taken its digest, so the file no longer matches it.
    // The temporary stream closes at the end of the statement, and the extra bytes are on disk
    // before the stage reads the file.
    std::ofstream(source.folder / "source.jpg", std::ios::binary | std::ios::app) << "more";
    ConversionResult result;
    const EngineError error = errorOf([&] {
        (void)encodingStage::encode(request,
                                    validationOf(request,
                                                 veltrane::testing::describedEncoder(veltrane::testing::systemEncoder(
                                                     "test.jpeg", ImageFormat::jpeg, true, {8})),
                                                 PassthroughAssessment{}),
                                    veltrane::testing::referenceOf(gradient(false)), source.inspection, source.digest,
                                    result);
    });
    EXPECT_EQ(error.category(), Category::sourceChanged);
    EXPECT_EQ(error.message(), sourceStage::changedMessage);
    EXPECT_TRUE(error.context().empty());
    // The stage must throw before it records a route. A report left here would claim a passthrough
    // that did not happen.
    EXPECT_FALSE(result.lossless);
}

TEST(EncodingStage, SearchThatSelectsNothingFailsAndKeepsItsReport)
{
    // Both cases end in the same error category, so the outcome string and the best passing size
    // in the error's context are what tell a caller which limit was hit.
    struct Case {
        const char* name;
        bool candidatesPass;
        std::string outcome;
        bool bestPassing;
    };
    const Case cases[] = {
        {"no candidate passes", false, "qualityConflict", false},
        {"every passing candidate is above the target", true, "targetSizeConflict", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source source;
        // The encoder claims JPEG but returns PNG bytes, which the search can decode and measure.
        // An inverted picture fails against the plain reference, and an identical one passes.
        const auto encoder = std::make_shared<ScriptedEncoder>(ImageFormat::jpeg, false,
                                                               [&] { return pngOf(gradient(!c.candidatesPass)); });
        PerceptualOptimisation search;
        search.policy = QualityPolicy::provisionalStandard();
        search.mode = PerceptualOptimisation::Mode::targetSize;
        // Ten bytes is out of reach for a PNG, whose signature alone takes eight, so a candidate
        // that passes on quality still misses the target.
        search.targetBytes = 10;
        search.maximumCandidates = 2;
        const ConversionRequest request = requestOf(source, ImageFormat::jpeg, OptimisationRequest::perceptual(search));
        ConversionResult result;
        const EngineError error = errorOf([&] {
            (void)encodingStage::encode(request, validationOf(request, encoder, std::nullopt),
                                        veltrane::testing::referenceOf(gradient(false)), source.inspection,
                                        source.digest, result);
        });
        // The report is written to the caller's result before the throw, so it outlives the
        // failure and can still explain it.
        ASSERT_TRUE(result.perceptualSearch);
        const PerceptualSearchReport& report = *result.perceptualSearch;
        EXPECT_EQ(error.category(), Category::qualityConflict);
        EXPECT_EQ(error.message(), report.message);
        EXPECT_EQ(error.context().at("outcome"), c.outcome);
        // A passing candidate that was too large is reported by its size, so a caller can see
        // which target would have worked. With no passing candidate the value is the word none,
        // not a zero.
        EXPECT_EQ(error.context().at("bestPassingBytes"),
                  c.bestPassing ? std::to_string(pngOf(gradient(false)).size()) : "none");
        // A spent budget is told apart from a policy conflict.
        EXPECT_EQ(error.context().at("stopReason"), rawValue(report.stopReason));
        // No candidate was selected, so nothing may be recorded as the encoding that was applied.
        EXPECT_FALSE(result.encoding);
    }
}

TEST(EncodingStage, RecordingListsWhatThePublishedBytesCarry)
{
    // One item for each fate in the plan: kept, removed by the policy, and not carried by the
    // encoder. The same plan is then recorded against different routes.
    const MetadataItem date{"exif:DateTimeOriginal", MetadataCategory::dateTime, "tag"};
    const MetadataItem gps{"exif:GPSLatitude", MetadataCategory::location, "tag"};
    const MetadataItem thumbnail{"JPEG thumbnail", MetadataCategory::unknown, "container"};
    MetadataPlan plan;
    plan.output.policy = MetadataPolicy::clean;
    plan.output.kept = {date};
    plan.output.removed = {gps};
    plan.output.notCarried = {thumbnail};
    // The last two warnings say that something was lost in encoding, which is true of a new file
    // but not of the source's own bytes. The first concerns the source's colour and holds on
    // either route.
    const std::vector<EngineWarning> before = {{EngineWarning::Code::untaggedColour, "untagged"},
                                               {EngineWarning::Code::metadataNotCarried, "not carried"},
                                               {EngineWarning::Code::provenanceNotCarried, "provenance"}};
    EncodedImage output{std::vector<std::uint8_t>(7, 1), {}, {{EngineWarning::Code::gamutClipped, "clipped"}}};
    output.applied.parameters = {{"quality", "0.8"}};

    {
        ConversionResult encoded;
        encoded.warnings = before;
        encodingStage::recordOutcome(output, plan, encoded);
        // The applied encoding is copied whole, including its parameters.
        EXPECT_EQ(encoded.encoding, output.applied);
        EXPECT_EQ(encoded.encodedByteCount, 7);
        ASSERT_TRUE(encoded.metadata);
        EXPECT_EQ(encoded.metadata->route, MetadataReport::Route::encoded);
        EXPECT_EQ(encoded.metadata->kept, std::vector{date});
        EXPECT_EQ(encoded.metadata->removed, std::vector{gps});
        EXPECT_EQ(encoded.metadata->notCarried, std::vector{thumbnail});
        // The output's warnings go after those already in the result, whose order is kept.
        std::vector<EngineWarning> expected = before;
        expected.push_back(output.warnings.front());
        EXPECT_EQ(encoded.warnings, expected);
    }
    {
        // The source's own bytes still hold the location and the thumbnail.
        ConversionResult passedThrough;
        passedThrough.warnings = before;
        // This route is how recordOutcome learns that the bytes are the source's; the output and
        // plan passed are the same as in the block above.
        passedThrough.lossless = LosslessReport(Route::passthrough, {}, 7, 7, 0, true);
        encodingStage::recordOutcome(output, plan, passedThrough);
        ASSERT_TRUE(passedThrough.metadata);
        EXPECT_EQ(passedThrough.metadata->route, MetadataReport::Route::passthrough);
        // All three lists are merged into kept, in the order kept, removed, not carried, since
        // copying the source took nothing out.
        EXPECT_EQ(passedThrough.metadata->kept, (std::vector{date, gps, thumbnail}));
        EXPECT_TRUE(passedThrough.metadata->removed.empty());
        EXPECT_TRUE(passedThrough.metadata->notCarried.empty());
        // Four warnings would be present if nothing were dropped. The two about lost metadata and
        // provenance go, which leaves the untagged colour and then the output's own.
        EXPECT_EQ(passedThrough.warnings, (std::vector{before.front(), output.warnings.front()}));
    }
    {
        ConversionResult withoutPolicy;
        withoutPolicy.warnings = before;
        withoutPolicy.lossless = LosslessReport(Route::passthrough, {}, 7, 7, 0, true);
        encodingStage::recordOutcome(output, std::nullopt, withoutPolicy);
        EXPECT_FALSE(withoutPolicy.metadata);
        // Without a plan there is no metadata report, and the earlier warnings are left alone even
        // on passthrough: three before and one from the output make four.
        EXPECT_EQ(withoutPolicy.warnings.size(), before.size() + 1);
    }
}

// Where validation allows it, an optimisation whose best encoding is not smaller
// than the source publishes the source instead, and records what it was kept over.
TEST(EncodingStage, AnOptimisationKeepsTheSourceOverAnEncodingThatIsNotSmaller)
{
    using Retention = passthroughPlanner::Retention;
    // The case sizes are set around the real PNG size instead of a constant, so they hold whatever
    // the encoder produces. The sizes are unsigned, so subtracting 100 below needs a PNG of more
    // than 100 bytes.
    const std::int64_t candidateBytes = static_cast<std::int64_t>(pngOf(gradient(false)).size());
    const auto candidateSize = static_cast<std::size_t>(candidateBytes);
    PerceptualOptimisation search;
    search.policy = QualityPolicy::provisionalStandard();
    // With one candidate allowed, searched and lossless cases alike call the encoder exactly once.
    search.maximumCandidates = 1;
    struct Case {
        const char* name;
        OptimisationRequest optimisation;
        std::optional<Retention> retention;
        std::size_t sourceBytes;
        bool retained;
    };
    // The size rule is strict, as in the lossless route: a source one byte larger than the
    // candidate loses, and one of equal size wins. Size counts only where retention permits the
    // source's bytes, so three cases keep the candidate though it is 100 bytes larger. The last
    // case shows that retention can still bring back a source that the lossless assessment ruled
    // out.
    const Case cases[] = {
        {"searched, larger candidate", OptimisationRequest::perceptual(search), Retention::sourceBytes,
         candidateSize - 100, true},
        {"searched, candidate as large", OptimisationRequest::perceptual(search), Retention::sourceBytes, candidateSize,
         true},
        {"searched, smaller candidate", OptimisationRequest::perceptual(search), Retention::sourceBytes,
         candidateSize + 1, false},
        {"searched, the source does not fit", OptimisationRequest::perceptual(search), Retention::none,
         candidateSize - 100, false},
        {"searched, not allowed", OptimisationRequest::perceptual(search), std::nullopt, candidateSize - 100, false},
        // No metadata plan to rewrite with: the candidate stands.
        {"searched, metadata to rewrite", OptimisationRequest::perceptual(search), Retention::metadataRewrite,
         candidateSize - 100, false},
        {"lossless, source not eligible", OptimisationRequest::lossless(), Retention::sourceBytes, candidateSize - 100,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source source(c.sourceBytes);
        const bool lossless = c.optimisation.isLossless();
        const auto encoder = std::make_shared<ScriptedEncoder>(ImageFormat::png, lossless,
                                                               [&] { return pngOf(gradient(false)); });
        const ConversionRequest request = requestOf(source, ImageFormat::png, c.optimisation);
        // Only lossless requests carry a passthrough assessment, and it is ineligible here, so a
        // source that is published owes it to retention alone.
        ValidationOutcome validation = validationOf(request, encoder, lossless ? std::optional(ineligible()) : std::nullopt);
        validation.retention = c.retention;
        ConversionResult result;
        std::optional<QualityAssessment> assessment;
        // No metadata plan is passed, which is why the metadataRewrite case has nothing to rewrite
        // with and falls back to the candidate.
        const EncodedImage output =
            encodingStage::encode(request, validation, veltrane::testing::referenceOf(gradient(false)),
                                  source.inspection, source.digest, result, &assessment);
        EXPECT_EQ(encoder->calls, 1);
        EXPECT_EQ(result.perceptualSearch.has_value(), !lossless);
        if (!c.retained) {
            EXPECT_EQ(output.data, pngOf(gradient(false)));
            EXPECT_FALSE(result.retainedSource);
            EXPECT_FALSE(encodingStage::tookPassthrough(result));
            // A search that publishes its candidate also hands back the measurement; the lossless
            // route measures nothing.
            EXPECT_EQ(assessment.has_value(), !lossless);
            continue;
        }
        EXPECT_EQ(output.data, source.bytes);
        EXPECT_EQ(output.applied.encoder, passthroughPlanner::encoderDescriptor(ImageFormat::png));
        EXPECT_EQ(output.applied.parameters.at("bestEncodedCandidateBytes"), std::to_string(candidateBytes));
        ASSERT_TRUE(result.retainedSource);
        // Holds the route, the published size and the size of the candidate it was kept over, so
        // the saving can be worked out later.
        EXPECT_EQ(*result.retainedSource,
                  (RetainedSource{MetadataReport::Route::passthrough, static_cast<std::int64_t>(c.sourceBytes),
                                  candidateBytes}));
        EXPECT_TRUE(encodingStage::tookPassthrough(result));
        // What the search measured was the candidate, not what is published.
        EXPECT_FALSE(assessment);
        // The lossless report has to agree with retainedSource, or the two would name different
        // routes for the same bytes.
        if (lossless) {
            ASSERT_TRUE(result.lossless);
            EXPECT_EQ(result.lossless->route, Route::passthrough);
        }
    }
}

// Maximum quality's one candidate is encoded against what the request already
// has without re-encoding (the source's rewrite, and its own bytes where they
// may stand) and, once it cannot be smaller, stopped and never judged: the
// scripted candidate is no image, so judging it would fail the stage.
TEST(EncodingStage, MaximumQualityStopsACandidateThatCannotBeatTheRewriteUnjudged)
{
    if (!veltrane::testing::toolAvailable("convert") || !veltrane::testing::toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixture";
    using Retention = passthroughPlanner::Retention;
    veltrane::testing::TemporaryDirectory folder;
    const auto path = cameraJPEG(folder.path());
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(veltrane::testing::readBytes(path));
    const auto sourceBytes = static_cast<std::int64_t>(bytes->size());
    const FileURL url = FileURL::fromPath(path);
    const std::string digest = sourceStage::hash(url);
    // The inspection gives the fixture's 64 by 48, while the reference passed later is the 32 by
    // 24 gradient. The difference has no effect, since no candidate here decodes and so none is
    // compared with it.
    SourceInspection inspection = veltrane::testing::taggedSRGBPhoto(64, 48);
    inspection.fileSizeBytes = sourceBytes;
    inspection.typeIdentifier = "public.jpeg";
    inspection.format = ImageFormat::jpeg;

    PerceptualOptimisation search;
    search.mode = PerceptualOptimisation::Mode::maximumQuality;
    search.policy = QualityPolicy::provisionalStandard();
    search.maximumCandidates = 1;
    struct Case {
        const char* name;
        MetadataPolicy policy;
        Retention retention;
        std::int64_t candidateBytes;
        std::optional<MetadataReport::Route> route; // none: the candidate was judged
    };
    // The limit is the smallest alternative the request already has. Under privacy that is the
    // rewrite, which three times the source cannot beat. Under preserve it is the source itself,
    // and a candidate of equal size loses. At 100 bytes the candidate is below the rewrite, so it
    // has to be judged.
    const Case cases[] = {
        {"far larger than the rewrite", MetadataPolicy::privacy, Retention::metadataRewrite, 3 * sourceBytes,
         MetadataReport::Route::metadataOnly},
        {"as large as the source, which the policy keeps whole", MetadataPolicy::preserve, Retention::sourceBytes,
         sourceBytes, MetadataReport::Route::passthrough},
        {"smaller than the rewrite: judged", MetadataPolicy::privacy, Retention::metadataRewrite, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetadataPlan plan = metadataStage::inspect(c.policy, bytes);
        const auto encoder = std::make_shared<ScriptedEncoder>(ImageFormat::jpeg, false, [&] {
            return std::vector<std::uint8_t>(static_cast<std::size_t>(c.candidateBytes), 0x11);
        });
        const ConversionRequest request = maximumQualityRequest(url, folder.path(), search, c.policy);
        ValidationOutcome validation = validationOf(request, encoder, std::nullopt);
        validation.retention = c.retention;
        ConversionResult result;
        std::optional<QualityAssessment> assessment;
        const auto encode = [&] {
            return encodingStage::encode(request, validation, veltrane::testing::referenceOf(gradient(false)),
                                         inspection, digest, result, &assessment, &plan);
        };
        if (!c.route) {
            // The decode error is the proof that judging took place: the filler bytes are no
            // image, so the search fails as soon as it tries to read them.
            EXPECT_EQ(errorOf([&] { (void)encode(); }).message(), perceptualSearch::candidateNotDecoded);
            continue;
        }
        const EncodedImage output = encode();
        EXPECT_EQ(encoder->calls, 1);
        ASSERT_TRUE(result.retainedSource);
        EXPECT_EQ(result.retainedSource->route, *c.route);
        ASSERT_TRUE(result.perceptualSearch);
        // The stopped candidate still appears in the report, but with no failed checks, so that it
        // is not mistaken for one that was measured and rejected.
        ASSERT_EQ(result.perceptualSearch->candidates.size(), 1u);
        EXPECT_TRUE(result.perceptualSearch->candidates.front().failedChecks.empty()) << "nothing was measured";
        EXPECT_FALSE(assessment);
        if (*c.route == MetadataReport::Route::passthrough) {
            EXPECT_EQ(output.data, *bytes);
            continue;
        }
        // Dropping the location makes the rewrite smaller than the source. The next two checks
        // show that only metadata went: the coded image data and the decoded pixels are both
        // unchanged.
        EXPECT_LT(static_cast<std::int64_t>(output.data.size()), sourceBytes);
        EXPECT_EQ(metadataRewriter::comparePayload(*bytes, output.data, "public.jpeg"), PayloadComparison::identical);
        EXPECT_TRUE(metadataRewriter::pixelsIdentical(*bytes, output.data));
        EXPECT_EQ(output.applied.parameters.at("route"), "metadataOnly");
        EXPECT_EQ(std::stoll(output.applied.parameters.at("bestEncodedCandidateBytes")),
                  result.retainedSource->candidateBytes);
        // The recorded candidate size is the rewrite's own size and not the 3 * sourceBytes the
        // encoder returned. A stopped candidate is known only to have reached the limit, so the
        // limit is what gets recorded.
        EXPECT_EQ(result.retainedSource->candidateBytes, static_cast<std::int64_t>(output.data.size()));
    }
}

// Whether maximum quality's candidate is left unmade for the source's rewrite
// is decided before anything is decoded, from the request, the validation and
// the source's headers: only a rewrite the request allows, of a JPEG coded
// more coarsely than the candidate would be, qualifies.
TEST(EncodingStage, MaximumQualityLeavesItsCandidateUnmadeOnlyForACoarserJPEGsAllowedRewrite)
{
    using Retention = passthroughPlanner::Retention;
    // Real JPEGs are needed because the decision is read from their headers, which filler bytes
    // would not have. The four fixtures vary quality and chroma separately, so each can be the one
    // thing that makes a source coarser.
    const auto jpegAt = [](double quality, ChromaSubsampling chroma) {
        EncodingSettings settings = EncodingSettings::jpeg(quality);
        settings.chroma = chroma;
        return std::make_shared<const std::vector<std::uint8_t>>(
            ImageIOEncoder::jpeg()->encode(veltrane::testing::referenceOf(gradient(false)), settings).data);
    };
    const auto coarse = jpegAt(0.9, ChromaSubsampling::yuv420);
    const auto fineChroma = jpegAt(0.9, ChromaSubsampling::yuv444);
    const auto highest = jpegAt(1.0, ChromaSubsampling::yuv444);
    const auto highestSubsampled = jpegAt(1.0, ChromaSubsampling::yuv420);
    // An encoder that offers no choice of chroma makes its candidate 4:2:0.
    const auto noChromaChoice = std::make_shared<ScriptedEncoder>(ImageFormat::jpeg, false, [] {
        return std::vector<std::uint8_t>();
    });
    PerceptualOptimisation maximum;
    maximum.mode = PerceptualOptimisation::Mode::maximumQuality;
    maximum.policy = QualityPolicy::provisionalStandard();
    PerceptualOptimisation intelligent = maximum;
    // Copied from the maximum-quality settings with only the mode changed, so the mode alone
    // explains the different answer in its case.
    intelligent.mode = PerceptualOptimisation::Mode::intelligent;

    struct Case {
        const char* name;
        platform::SharedBytes source;
        PerceptualOptimisation optimisation;
        Retention retention;
        MetadataPolicy policy;
        bool wholeChroma; // the encoder offers 4:4:4
        bool expected;
    };
    // Being coarser in one respect is enough if the source is finer in none. At quality 100 a
    // 4:2:0 source is coarser than a 4:4:4 candidate but equal to a 4:2:0 one, so the answer turns
    // from true to false with the encoder. A quality 90 source with 4:4:4 chroma does not qualify
    // against a 4:2:0 candidate, because its chroma is finer.
    const Case cases[] = {
        {"quality 90, 4:2:0", coarse, maximum, Retention::metadataRewrite, MetadataPolicy::privacy, true, true},
        {"quality 90, 4:4:4", fineChroma, maximum, Retention::metadataRewrite, MetadataPolicy::privacy, true, true},
        {"quality 100, 4:2:0 against a 4:4:4 candidate", highestSubsampled, maximum, Retention::metadataRewrite,
         MetadataPolicy::privacy, true, true},
        {"quality 100, 4:4:4", highest, maximum, Retention::metadataRewrite, MetadataPolicy::privacy, true, false},
        {"the image must change", coarse, maximum, Retention::none, MetadataPolicy::privacy, true, false},
        {"not maximum quality", coarse, intelligent, Retention::metadataRewrite, MetadataPolicy::privacy, true, false},
        {"preserve keeps the source's own bytes", coarse, maximum, Retention::sourceBytes, MetadataPolicy::preserve,
         true, false},
        {"the source's bytes may stand, but a smaller rewrite may too", coarse, maximum, Retention::sourceBytes,
         MetadataPolicy::privacy, true, true},
        {"a 4:2:0 candidate against finer chroma", fineChroma, maximum, Retention::metadataRewrite,
         MetadataPolicy::privacy, false, false},
        {"a 4:2:0 candidate against 4:2:0 at quality 90", coarse, maximum, Retention::metadataRewrite,
         MetadataPolicy::privacy, false, true},
        {"a 4:2:0 candidate against 4:2:0 at quality 100", highestSubsampled, maximum, Retention::metadataRewrite,
         MetadataPolicy::privacy, false, false},
    };
    // One source serves every case. Its file on disk stays filler, and the JPEG being decided on
    // is passed to the call as bytes.
    Source file;
    file.inspection.typeIdentifier = "public.jpeg";
    file.inspection.format = ImageFormat::jpeg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetadataPlan plan = metadataStage::inspect(c.policy, c.source);
        ConversionRequest request = requestOf(file, ImageFormat::jpeg, OptimisationRequest::perceptual(c.optimisation));
        CodecRegistry::Encoder encoder = ImageIOEncoder::jpeg();
        if (!c.wholeChroma)
            encoder = noChromaChoice;
        ValidationOutcome validation = validationOf(request, encoder, std::nullopt);
        validation.retention = c.retention;
        EXPECT_EQ(encodingStage::rewriteOutrunsMaximumQuality(request, validation, file.inspection, &plan, *c.source),
                  c.expected);
        // Checked only where the answer was true, since a missing plan could not change a false
        // one. It shows that the plan is required even when all else qualifies.
        if (c.expected) {
            EXPECT_FALSE(encodingStage::rewriteOutrunsMaximumQuality(request, validation, file.inspection, nullptr,
                                                                     *c.source))
                << "no rewrite without a metadata plan";
        }
    }
}

// Maximum quality's rewrite made in place of its candidate refuses a source
// whose pixels do not decode with the decoder's damage error when it checks
// the source first; a caller that checks the source meanwhile is handed the
// rewrite, which keeps the image data as it is, damage and all, for that
// check's verdict to stop. An intact source gives the same rewrite either way.
// A source whose multi-picture index cannot be followed (one picture named
// thousands of times) is rewritten as its first picture alone, as its
// candidate would encode it, where the rewrite of every picture is refused.
TEST(EncodingStage, MaximumQualitysRewriteChecksTheSourceFirstOrLeavesItToTheCaller)
{
    if (!veltrane::testing::toolAvailable("convert") || !veltrane::testing::toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixture";
    using SourceCheck = metadataStage::SourceCheck;
    veltrane::testing::TemporaryDirectory folder;
    const auto intact = cameraJPEG(folder.path());
    std::string cut = veltrane::testing::readFile(intact);
    // Finds the last start-of-scan marker. Coded scan data cannot contain this byte pair, because
    // JPEG stuffs a zero after a literal 0xFF. Half of what follows is then cut away: with the
    // marker at 600 in a file of 2600 bytes, 1600 remain. The headers and metadata stay whole, so
    // the file can still be planned and rewritten, and only its pixels are damaged.
    const std::size_t scan = cut.rfind("\xFF\xDA");
    cut.resize(scan + (cut.size() - scan) / 2);
    veltrane::testing::writeFile(folder / "cut.jpg", cut);
    const std::string preview = veltrane::testing::readFile(intact);
    // The same photo serves as the first picture and as the one behind it, so the size of a single
    // picture is known for the comparison further down.
    veltrane::testing::writeFile(
        folder / "named.jpg",
        veltrane::testing::indexedJPEG(preview, std::vector<veltrane::testing::PictureListing>(4001, {0, 0xFFFFFFFF}),
                                       preview));

    PerceptualOptimisation maximum;
    maximum.mode = PerceptualOptimisation::Mode::maximumQuality;
    maximum.policy = QualityPolicy::provisionalStandard();
    struct Case {
        const char* name;
        std::filesystem::path source;
        SourceCheck check;
        bool refused; // with the damage error
        // Says which pictures the rewrite is expected to hold. Cases that leave it out expect the
        // pictures as the file lists them.
        metadataRewriter::Pictures pictures = metadataRewriter::Pictures::asListed;
    };
    // The cut file appears with both checks to show that the check alone decides: checked first it
    // is refused, and left to the caller the rewrite is returned. The damaged index is not pixel
    // damage, so it is not refused even when checked first.
    const Case cases[] = {
        {"intact, checked first", intact, SourceCheck::first, false},
        {"intact, checked by the caller", intact, SourceCheck::byCaller, false},
        {"cut short, checked first", folder / "cut.jpg", SourceCheck::first, true},
        {"cut short, checked by the caller", folder / "cut.jpg", SourceCheck::byCaller, false},
        {"a damaged index, checked first", folder / "named.jpg", SourceCheck::first, false,
         metadataRewriter::Pictures::firstAlone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(veltrane::testing::readBytes(c.source));
        const FileURL url = FileURL::fromPath(c.source);
        SourceInspection inspection = veltrane::testing::taggedSRGBPhoto(64, 48);
        inspection.fileSizeBytes = static_cast<std::int64_t>(bytes->size());
        inspection.typeIdentifier = "public.jpeg";
        inspection.format = ImageFormat::jpeg;
        const ConversionRequest request = maximumQualityRequest(url, folder.path(), maximum, MetadataPolicy::privacy);
        ValidationOutcome validation = validationOf(request, ImageIOEncoder::jpeg(), std::nullopt);
        validation.retention = passthroughPlanner::Retention::metadataRewrite;
        const MetadataPlan plan = metadataStage::inspect(MetadataPolicy::privacy, bytes);
        ConversionResult result;
        // The digest is taken from the file at the time of the call, so it agrees with the bytes
        // read above.
        const auto rewrite = [&] {
            return encodingStage::rewriteInsteadOfMaximumQuality(request, validation, inspection,
                                                                 sourceStage::hash(url), bytes, result, plan, c.check);
        };
        if (c.refused) {
            const EngineError error = errorOf([&] { (void)rewrite(); });
            EXPECT_TRUE(sourceDamage::isDamage(error)) << error.toJson().dump();
            // A refusal must leave no trace of a retained source, or the result would report a
            // rewrite that was not returned.
            EXPECT_FALSE(result.retainedSource);
            continue;
        }
        const std::optional<EncodedImage> output = rewrite();
        ASSERT_TRUE(output);
        // A rewrite of the first picture alone would be smaller than the whole indexed file merely
        // by leaving out the other picture. Comparing it with the single photo shows that metadata
        // was removed as well.
        EXPECT_LT(output->data.size(), c.pictures == metadataRewriter::Pictures::firstAlone ? preview.size() : bytes->size())
            << "the location is gone";
        // The payloads are compared over the pictures the rewrite was meant to keep. Otherwise,
        // the indexed file would differ from its one-picture rewrite by design.
        EXPECT_EQ(metadataRewriter::comparePayload(*bytes, output->data, "public.jpeg", c.pictures),
                  PayloadComparison::identical);
        if (c.pictures == metadataRewriter::Pictures::firstAlone) {
            EXPECT_TRUE(metadataRewriter::pixelsIdentical(*bytes, output->data));
            // The rewrite must not keep an index to pictures that it no longer holds.
            EXPECT_EQ(platform::ListedPictures::locate(output->data).state, platform::ListedPictures::State::none);
        }
        ASSERT_TRUE(result.retainedSource);
        EXPECT_EQ(result.retainedSource->route, MetadataReport::Route::metadataOnly);
    }
}
