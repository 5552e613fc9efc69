/*
 * Runs one source through hashing, decoding, analysis, assessment and preview preparation in a
 * single blocking call, and times the decoding, analysis and preview stages. A source over the
 * resource limits ends early as a refused review; other decoder errors leave as exceptions. The
 * service keeps no review: what its copies share is the run counter, which has its own mutex
 * because those copies may be used from several threads.
 */
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"

#include <malloc.h>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/subject/SubjectIsolation.h"

namespace veltrane {

void SubjectReviewService::RunCounter::increment()
{
    const std::lock_guard guard(lock_);
    ++value_;
}

std::int64_t SubjectReviewService::RunCounter::value() const
{
    const std::lock_guard guard(lock_);
    return value_;
}

SubjectReviewService::SubjectReviewService(ResourceLimits limits, IsolationPolicy policy)
    : SubjectReviewService(std::move(limits), policy, SubjectAnalyser())
{
}

SubjectReviewService::SubjectReviewService(ResourceLimits limits, IsolationPolicy policy, SubjectAnalyser analyser)
    : limits_(std::move(limits)), policy_(policy), analyser_(std::move(analyser)), runs_(std::make_shared<RunCounter>())
{
}

SubjectReview SubjectReviewService::review(const std::filesystem::path& source) const
{
    using Clock = platform::MonotonicClock;
    SubjectReview review;
    // Hashing comes first so that a review refused for resource limits still carries its source
    // digest.
    review.sourceSHA256 = fileDigest::sha256(source);

    auto started = Clock::now();
    std::optional<DecodedImage> decoded;
    try {
        const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
        decoded = decoder.decode(source, limits_, OrientationPolicy::normalize);
    } catch (const EngineError& error) {
        if (error.category() != EngineError::Category::resourceLimitExceeded)
            throw;
        // This path returns before the counter is raised, so runCount() does not include sources
        // refused here.
        review.assessment = IsolationAssessment::refused(IsolationRefusal::resourceLimit, policy_);
        review.summary = SubjectSummary{{0, 0}, std::nullopt, SubjectCrop::Basis::centre};
        return review;
    }
    review.seconds.decode = Clock::secondsSince(started);
    // A review cancelled by this point throws before the analysis starts and is not counted as a
    // run.
    Cancellation::check();

    // Raised before the call, so an analysis that throws still counts.
    runs_->increment();
    started = Clock::now();
    // Not const, because the assessment below takes the mask out of it.
    SubjectAnalysis analysis = analyser_.analyse(decoded->image);
    review.seconds.vision = Clock::secondsSince(started);
    // The analysis's working memory goes back to the system before the preview
    // asks for more; the allocator would otherwise keep it for later.
    ::malloc_trim(0);

    // The mask's bytes move into the assessment: the summary needs only the
    // analysis's statistics and rectangles.
    review.assessment = subjectIsolation::assessTakingMask(analysis, policy_);
    // The crop computed for the 1 × 1 target is thrown away; only its basis is kept. A crop for a
    // real target shape is worked out later from this summary.
    review.summary =
        SubjectSummary{analysis.imageSize, analysis.subjectRegion(), SubjectCrop(analysis, PixelSize{1, 1}).basis};

    started = Clock::now();
    // The preview is built from the assessment's mask, since the analysis has given its own away.
    // Without a mask the preview stays null and its time is close to zero.
    if (review.assessment.mask)
        review.preview =
            std::make_shared<const IsolationPreviewSource>(decoded->image, *review.assessment.mask, previewDimension);
    review.seconds.preview = Clock::secondsSince(started);
    return review;
}

} // namespace veltrane
