// The record of background-removal reviews on its own: which changes tell its
// owner to replan, and forgetting removed sources.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/BackgroundRemovalReviews.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

using namespace veltrane;
using namespace veltrane::direct;

// Separates the calls that notify the owner (approve, keepOriginal) from those that do not
// (forget, setDecisions), using a counter in the callback. It then checks that forgetting clears
// decisions, summaries and stored masks together.
TEST(BackgroundRemovalReviews, RecordedDecisionsTellTheOwnerAndForgettingDiscardsTheRemovedSourcesMasks)
{
    int decided = 0;
    const auto store = std::make_shared<SubjectMaskStore>();
    const auto reviews = BackgroundRemovalReviews::make(
        {std::make_shared<veltrane::direct::testing::ManualMainQueue>(), std::make_shared<WorkerPool>(1), store,
         SubjectReviewService(ResourceLimits::defaults(), IsolationPolicy::standard),
         [] { return SubjectAnalysisAvailability(true, true, "Linux"); }, false},
        [&] { ++decided; });
    // Fills a 2 by 2 mask, so four bytes, with one value. Different values give s1 and s2
    // different masks, so the store can be checked for each.
    const auto review = [](std::uint8_t value) {
        SubjectReview made;
        made.sourceSHA256 = std::string(64, 'a');
        made.assessment.mask = SubjectMask(PixelSize{2, 2}, std::vector<std::uint8_t>(4, value));
        return made;
    };

    reviews->approve(review(255), "s1");
    reviews->approve(review(128), "s2");
    reviews->keepOriginal("s3", std::string(64, 'c'));
    EXPECT_EQ(decided, 3);
    // The references are copied out now, because forget removes the decision that s1's reference
    // is read from.
    const SubjectMaskReference first = *reviews->decisions()->at("s1").approvedMask();
    const SubjectMaskReference second = *reviews->decisions()->at("s2").approvedMask();
    reviews->setSummaries({{"s1", SubjectSummary{}}, {"s2", SubjectSummary{}}});

    // The owner's own writes and forgetting leave replanning to the owner.
    reviews->forget({"s1", "s3", "s9"});
    // Writing back the same decisions is still a call to the setter, and the count must stay at 3.
    reviews->setDecisions(*reviews->decisions());
    EXPECT_EQ(decided, 3);
    EXPECT_FALSE(store->contains(first));
    EXPECT_TRUE(store->contains(second));
    // Of s1, s2 and s3 only s2 is left. The unknown s9 in the forget list does no harm to the
    // rest.
    EXPECT_EQ(reviews->decisions()->size(), 1u);
    EXPECT_TRUE(reviews->decisions()->contains("s2"));
    EXPECT_EQ(reviews->summaries()->size(), 1u);
    EXPECT_TRUE(reviews->summaries()->contains("s2"));
}
