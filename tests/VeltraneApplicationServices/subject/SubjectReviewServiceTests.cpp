/*
 * Runs the whole subject review on image files made for each test and checks what comes back. A
 * review carries the source's digest, an assessment, an optional preview, a summary for cropping
 * and the time of each step. The tests go through the ways it can end: offered, refused after the
 * analysis, refused by the limits before it, or failed with an error. The run count tells these
 * apart, as it rises only when the analysis was reached.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using Basis = SubjectCrop::Basis;

namespace {

// Hands back the thrown EngineError for comparison, or one that no test expects when body returns
// normally.
EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    return EngineError(EngineError::Category::internalFailure, "nothing was thrown");
}

// Each test gets a new fixture, so the folder starts empty and the run count at zero.
class SubjectReviewServiceTest : public ::testing::Test {
protected:
    veltrane::testing::TemporaryDirectory folder;
    SubjectReviewService service{ResourceLimits::defaults(), IsolationPolicy::standard};

    std::filesystem::path subjectOnPlainBackdrop(const std::string& name, int width, int height)
    {
        // A dark red disc in the middle third of a pale backdrop.
        const int r = std::min(width, height) / 6;
        // The circle is drawn from its centre and a point on its rim: at 1800 by 900 the radius is
        // 150, the centre 900,450 and the rim point 1050,450.
        return veltrane::testing::makeImage(folder / name,
                                            "-size " + std::to_string(width) + "x" + std::to_string(height) +
                                                " xc:'#ebe8e0' -fill '#9e1f1a' -draw 'circle " +
                                                std::to_string(width / 2) + "," + std::to_string(height / 2) + " " +
                                                std::to_string(width / 2 + r) + "," + std::to_string(height / 2) + "'");
    }
};

} // namespace

TEST_F(SubjectReviewServiceTest, AnOfferedReviewHasAPreviewAndAMaskSummary)
{
    const auto source = subjectOnPlainBackdrop("disc.png", 1800, 900);
    const SubjectReview review = service.review(source);
    EXPECT_EQ(review.sourceSHA256.size(), 64u);
    ASSERT_TRUE(review.assessment.outcome.isOffered());
    ASSERT_TRUE(review.assessment.mask);
    ASSERT_TRUE(review.preview);
    // The longer side comes down from 1800 to 1600 and the shape is kept; the 300 by 200 image
    // further down is not enlarged.
    EXPECT_EQ(review.preview->previewSize(), (PixelSize{1600, 800}));
    EXPECT_EQ(review.summary.imageSize, (PixelSize{1800, 900}));
    EXPECT_EQ(review.summary.basis, Basis::mask);
    ASSERT_TRUE(review.summary.subjectRegion);
    EXPECT_EQ(review.summary.subjectRegion, review.assessment.statistics->subjectBounds);
    // The disc is 2 × 150 = 300 pixels wide; the tolerance leaves room for where the mask places
    // its soft edge.
    EXPECT_NEAR(static_cast<double>(review.summary.subjectRegion->width), 300.0, 12.0);
    EXPECT_GT(review.seconds.decode, 0);
    EXPECT_GT(review.seconds.vision, 0);
    EXPECT_GT(review.seconds.preview, 0);
    EXPECT_EQ(service.runCount(), 1);

    // Copies share one counter.
    const SubjectReviewService copy = service;
    const SubjectReview small = copy.review(subjectOnPlainBackdrop("small.png", 300, 200));
    ASSERT_TRUE(small.preview);
    EXPECT_EQ(small.preview->previewSize(), (PixelSize{300, 200}));
    // Read from the original although the copy did the second run.
    EXPECT_EQ(service.runCount(), 2);
}

TEST_F(SubjectReviewServiceTest, ARefusedReviewHasNoPreview)
{
    // One flat grey gives the analysis no subject to find.
    const auto plain = veltrane::testing::makeImage(folder / "plain.png", "-size 200x150 xc:'#808080'");
    const SubjectReview review = service.review(plain);
    EXPECT_FALSE(review.assessment.outcome.isOffered());
    EXPECT_FALSE(review.assessment.mask);
    EXPECT_FALSE(review.preview);
    EXPECT_EQ(review.summary.imageSize, (PixelSize{200, 150}));
    EXPECT_EQ(review.seconds.preview < 0.01, true);
    // A refusal that comes out of the analysis still counts as a run.
    EXPECT_EQ(service.runCount(), 1);
}

TEST_F(SubjectReviewServiceTest, ASourceOverTheLimitsIsRefusedWithoutARun)
{
    const auto source = subjectOnPlainBackdrop("large.png", 400, 300);
    ResourceLimits limits = ResourceLimits::defaults();
    // One pixel less than the source's width of 400, so the width alone breaks the limit.
    limits.maxPixelDimension = 399;
    const SubjectReviewService limited(limits, IsolationPolicy::standard);
    const SubjectReview review = limited.review(source);
    // The digest is there even though the image was never decoded.
    EXPECT_EQ(review.sourceSHA256.size(), 64u);
    EXPECT_EQ(review.assessment.outcome, IsolationAssessment::Outcome::refused(IsolationRefusal::resourceLimit));
    EXPECT_EQ(review.assessment.policy, IsolationPolicy::standard);
    EXPECT_FALSE(review.assessment.statistics);
    EXPECT_FALSE(review.preview);
    // Without a decode the summary has no size or region and falls back to the centre.
    EXPECT_EQ(review.summary, (SubjectSummary{{0, 0}, std::nullopt, Basis::centre}));
    // Exactly zero, not merely small, because these steps were never started.
    EXPECT_EQ(review.seconds.decode, 0);
    EXPECT_EQ(review.seconds.vision, 0);
    EXPECT_EQ(review.seconds.preview, 0);
    EXPECT_EQ(limited.runCount(), 0);
}

TEST_F(SubjectReviewServiceTest, FailuresBeforeTheAnalysisCountNoRun)
{
    // The name says PNG but the content is text, so the name alone does not get a file accepted.
    veltrane::testing::writeFile(folder / "notes.png", "these are not pixels");
    EXPECT_EQ(errorOf([&] { service.review(folder / "notes.png"); }),
              EngineError(EngineError::Category::invalidInput, inspectionMessage::notAnImage));

    const EngineError missing = errorOf([&] { service.review(folder / "missing.png"); });
    EXPECT_EQ(missing.message(), "File cannot be read.");

    const auto source = subjectOnPlainBackdrop("disc.png", 300, 200);
    std::stop_source stop;
    // The stop is requested before the review begins, so no timing is involved; the scope makes
    // the token the current one for this block only.
    stop.request_stop();
    {
        const Cancellation::Scope scope(stop.get_token());
        EXPECT_EQ(errorOf([&] { service.review(source); }),
                  EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
    }
    // Covers all three failures above, since they share one service.
    EXPECT_EQ(service.runCount(), 0);
}
