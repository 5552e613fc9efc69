/*
 * Checks how a planned output becomes a conversion request: which states yield one, how format,
 * policy and byte limit decide compression and optimisation, and how paths and fixed fields are
 * filled in. The output() helper builds a ready plan that tests then alter, and requestOf()
 * converts it with a fixed source and export folder. Expected searches are built in full by
 * search(), so a change in a budget or quality policy shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"

using namespace veltrane;

namespace {

using Mode = PerceptualOptimisation::Mode;

// The plan starts in the ready state because a plan in most other states gives no request. Without
// a third argument it has no byte limit.
PlannedOutput output(ImageFormat format, OptimisationPolicy policy, std::optional<std::int64_t> byteLimit = {})
{
    PlannedOutput planned;
    planned.id = "s1::web";
    planned.format = format;
    planned.optimisation = std::move(policy);
    planned.byteLimit = byteLimit;
    planned.folder = "photos";
    planned.fileName = "beach.jpg";
    // Folder, file name and relative path are set separately here and nothing in this helper keeps
    // them in step. A test that changes one must change the others to match.
    planned.relativePath = "photos/beach.jpg";
    planned.state = OutputState::ready;
    planned.sourceFingerprint = std::string(64, 'f');
    return planned;
}

// Throws when there is no request, since a helper that returns a value cannot use a fatal
// assertion. The exception fails the running test and, in the table test, ends the remaining rows.
ConversionRequest requestOf(const PlannedOutput& planned)
{
    std::optional<ConversionRequest> request =
        planned.conversionRequest("/Photos/beach.jpg", FileURL::fromPath("/Exports"));
    if (!request)
        throw std::runtime_error("no request");
    return std::move(*request);
}

// The eight candidates and six seconds are the budget the conversion is expected to set for each
// search, whatever the mode. A change to that budget has to be repeated here.
OptimisationRequest search(Mode mode, const QualityPolicy& policy, std::optional<std::int64_t> targetBytes)
{
    PerceptualOptimisation optimisation;
    optimisation.mode = mode;
    optimisation.policy = policy;
    optimisation.targetBytes = targetBytes;
    optimisation.maximumCandidates = 8;
    optimisation.timeBudgetSeconds = 6.0;
    return OptimisationRequest::perceptual(optimisation);
}

} // namespace

TEST(PlannedOutputRequest, OnlyExportableOutputsYieldARequest)
{
    // Going through all the states means that one added later is expected to give no request until
    // it is named in the condition below.
    for (const OutputState state : outputState::allCases()) {
        PlannedOutput planned = output(ImageFormat::jpeg, OptimisationPolicy::intelligent());
        planned.state = state;
        const bool exportable = state == OutputState::ready || state == OutputState::requiresReview;
        EXPECT_EQ(planned.conversionRequest("/Photos/beach.jpg", FileURL::fromPath("/Exports")).has_value(), exportable)
            << rawValue(state);
    }
}

TEST(PlannedOutputRequest, CompressionAndOptimisationFollowFormatPolicyAndByteLimit)
{
    const QualityPolicy& high = QualityPolicy::provisionalHigh();
    const QualityPolicy& standard = QualityPolicy::provisionalStandard();
    struct Row {
        const char* name;
        PlannedOutput planned;
        Compression compression;
        OptimisationRequest optimisation;
    };
    // The lossless policy and the limit are there to be overruled: a metadata-only jpeg expects
    // lossy 1.0 with no optimisation. The limit is still copied to the request.
    PlannedOutput metadataOnlyJPEG = output(ImageFormat::jpeg, OptimisationPolicy::lossless(), 500000);
    metadataOnlyJPEG.metadataOnly = true;
    metadataOnlyJPEG.metadata = MetadataPolicy::privacy;
    // Differs from an ordinary png in one respect: compression stays lossless, but the
    // optimisation is none and not lossless.
    PlannedOutput metadataOnlyPNG = output(ImageFormat::png, OptimisationPolicy::maximumQuality());
    metadataOnlyPNG.metadataOnly = true;
    // Png ignores the policy and never searches, even with a limit. For jpeg and webp, a fixed
    // quality keeps its figure and a lossless webp stays lossless, also without a search. The
    // remaining policies start at lossy 1.0 and search. A limit turns a maximum quality search
    // into a target size one but keeps its high policy: 200000 bytes gives targetSize, high,
    // 200000.
    const std::vector<Row> rows = {
        {"png whatever the policy", output(ImageFormat::png, OptimisationPolicy::maximumQuality(), 100000),
         Compression::lossless(), OptimisationRequest::lossless()},
        {"png fixed quality", output(ImageFormat::png, OptimisationPolicy::fixedQuality(0.5)), Compression::lossless(),
         OptimisationRequest::lossless()},
        {"jpeg fixed quality with a limit", output(ImageFormat::jpeg, OptimisationPolicy::fixedQuality(0.82), 90000),
         Compression::lossy(0.82), OptimisationRequest::none()},
        {"webp lossless with a limit", output(ImageFormat::webp, OptimisationPolicy::lossless(), 90000),
         Compression::lossless(), OptimisationRequest::lossless()},
        {"webp maximum quality", output(ImageFormat::webp, OptimisationPolicy::maximumQuality()),
         Compression::lossy(1.0), search(Mode::maximumQuality, high, std::nullopt)},
        {"webp maximum quality with a limit", output(ImageFormat::webp, OptimisationPolicy::maximumQuality(), 200000),
         Compression::lossy(1.0), search(Mode::targetSize, high, 200000)},
        {"jpeg intelligent", output(ImageFormat::jpeg, OptimisationPolicy::intelligent()), Compression::lossy(1.0),
         search(Mode::intelligent, standard, std::nullopt)},
        // The planner folded the smaller mandatory limit into the byte limit; the policy's figure is not read.
        {"jpeg target size under a smaller limit",
         output(ImageFormat::jpeg, OptimisationPolicy::targetSize(150000), 100000), Compression::lossy(1.0),
         search(Mode::targetSize, standard, 100000)},
        {"metadata-only jpeg", metadataOnlyJPEG, Compression::lossy(1.0), OptimisationRequest::none()},
        {"metadata-only png", metadataOnlyPNG, Compression::lossless(), OptimisationRequest::none()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ConversionRequest request = requestOf(row.planned);
        EXPECT_EQ(request.encoding.format, row.planned.format);
        EXPECT_EQ(request.encoding.compression, row.compression);
        EXPECT_EQ(request.optimisation, row.optimisation);
        EXPECT_EQ(request.encoding.encoderID, std::nullopt);
        // This is the encoder's own budget, separate from the six seconds of a search, which sit
        // in the optimisation.
        EXPECT_EQ(request.encoding.timeBudgetSeconds, std::nullopt);
        // The metadata policy travels on the request itself, so the encoding's field stays unset.
        EXPECT_EQ(request.encoding.metadata, std::nullopt);
        EXPECT_EQ(request.metadata, row.planned.metadata);
        EXPECT_EQ(request.metadataOnly, row.planned.metadataOnly);
        // Every route is held to the output's limit, not only the searched ones.
        EXPECT_EQ(request.byteLimit, row.planned.byteLimit);
    }
}

TEST(PlannedOutputRequest, PathsTransformAndFixedFields)
{
    PlannedOutput planned = output(ImageFormat::jpeg, OptimisationPolicy::intelligent());
    planned.transform.resize = Resize::exact(1080, 1080, FitMode::fill);
    planned.transform.colour = ColourPolicy::convertToSRGB;
    planned.metadata = MetadataPolicy::clean;
    const ConversionRequest request = requestOf(planned);
    EXPECT_EQ(request.source.path(), std::filesystem::path("/Photos/beach.jpg"));
    EXPECT_EQ(request.destination.text(), "file:///Exports/photos/beach.jpg");
    EXPECT_EQ(request.destination.path(), std::filesystem::path("/Exports/photos/beach.jpg"));
    EXPECT_TRUE(request.createDestinationDirectory);
    EXPECT_EQ(request.transform, planned.transform);
    EXPECT_EQ(request.orientation, OrientationPolicy::normalize);
    EXPECT_EQ(request.limits, ResourceLimits::defaults());
    // No separate assessment is asked for, although the intelligent policy used here does search
    // perceptually.
    EXPECT_EQ(request.perceptual, PerceptualAssessmentRequest::none());
    EXPECT_EQ(request.metadata, MetadataPolicy::clean);
    // The plan does carry a source fingerprint, but the conversion does not pass it on as an
    // expected digest.
    EXPECT_EQ(request.expectedSourceSHA256, std::nullopt);

    // A file name alone lands in the folder itself; names are encoded into the URL.
    planned.folder = SharedText();
    // The literal is split because a hex escape takes as many hex digits as follow it: joined up,
    // the "a" and "c" of "ach" would be read as part of \xA9. The bytes C3 A9 are é in UTF-8.
    planned.fileName = planned.relativePath = "b\xC3\xA9"
                                              "ach #2.jpg";
    // This base ends in a slash, unlike the one in requestOf(). Both must join without a doubled
    // slash.
    const ConversionRequest flat =
        *planned.conversionRequest("/My Photos/b.jpg", *FileURL::fromText("file:///Exports/"));
    // The é becomes its two UTF-8 bytes, the space %20 and the hash %23. Left as it is, a hash
    // would begin the URL's fragment and cut the file name short.
    EXPECT_EQ(flat.destination.text(), "file:///Exports/b%C3%A9ach%20%232.jpg");
    EXPECT_EQ(flat.destination.folder(), std::filesystem::path("/Exports"));
    EXPECT_EQ(flat.source.text(), "file:///My%20Photos/b.jpg");
}
