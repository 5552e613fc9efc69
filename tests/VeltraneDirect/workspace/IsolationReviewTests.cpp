// The background-removal review on the workspace model: the status of a source
// under each decision, approving and keeping the original (which masks stay in
// the store), a store that fails, and reviews when analysis is unavailable.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/IsolationHarness.h"

using namespace veltrane;
using namespace veltrane::direct;
using Status = WorkspaceModel::IsolationStatus;
using Workflow = ProductionRecipe::Workflow;

namespace {

// Two made-up fingerprints of 64 characters each. A decision that carries imported matches s1 as
// the harness queues it; one that carries changed was made for other contents.
const std::string imported(64, 'a');
const std::string changed(64, 'b');

// s1 read with the imported fingerprint, s2 read without one; Background Removal on.
struct Harness : veltrane::direct::testing::IsolationHarness {
    Harness()
        : IsolationHarness({veltrane::direct::testing::isolationSource("s1", imported),
                            veltrane::direct::testing::isolationSource("s2", std::nullopt)})
    {
    }

    // A review offering a mask whose pixels are all value.
    static SubjectReview review(std::uint8_t value, PixelSize size = PixelSize{4, 3})
    {
        // Every review carries the imported fingerprint, also when a test approves it for s2,
        // which has none of its own.
        SubjectReview review;
        review.sourceSHA256 = imported;
        // The mask takes one byte for each pixel, so the default 4 by 3 needs 12. Reviews built
        // with different values give masks with different digests, which is how the tests tell one
        // approval from the next.
        review.assessment.mask = SubjectMask(
            size, std::vector<std::uint8_t>(static_cast<std::size_t>(size.width * size.height), value));
        return review;
    }

    // Empty both for a source without a decision and for one whose original was kept, so a test
    // may dereference the result only after an approval. The reference comes back as a copy and
    // can still be looked up in the store once the decision has been replaced.
    std::optional<SubjectMaskReference> approvedMask(const std::string& id) const
    {
        // The iterator is compared with the end from a second call, so isolationDecisions() has to
        // give the same map both times.
        const auto decision = model->isolationDecisions().find(id);
        if (decision == model->isolationDecisions().end() || !decision->second.approvedMask())
            return std::nullopt;
        return *decision->second.approvedMask();
    }
};

} // namespace

TEST(IsolationReview, StatusFollowsTheDecisionAndTheImportedFingerprint)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    // The two references differ only in the source fingerprint, so approved against stale can come
    // from nothing but that.
    const SubjectMaskReference matching{std::string(64, 'c'), PixelSize{4, 3}, imported};
    const SubjectMaskReference other{std::string(64, 'c'), PixelSize{4, 3}, changed};
    struct Case {
        const char* name;
        std::optional<IsolationDecision> decision;
        std::string sourceID;
        Status status;
    };
    // A decision counts only when its fingerprint can be compared with the source's: equal gives
    // the decision's own status, different gives stale. s2 has no fingerprint to compare and s9 is
    // not in the workspace, so both still need a review although a decision is set for them.
    const Case cases[] = {
        {"no decision", std::nullopt, "s1", Status::needsReview},
        {"kept original", IsolationDecision::original(imported), "s1", Status::original},
        {"original of other contents", IsolationDecision::original(changed), "s1", Status::stale},
        {"approved", IsolationDecision::approved(matching), "s1", Status::approved},
        {"approved for other contents", IsolationDecision::approved(other), "s1", Status::stale},
        {"no fingerprint", IsolationDecision::original(imported), "s2", Status::needsReview},
        {"not queued", IsolationDecision::original(imported), "s9", Status::needsReview},
    };
    for (const Case& each : cases) {
        WorkspaceModel::IsolationDecisions decisions;
        if (each.decision)
            decisions.emplace(each.sourceID, *each.decision);
        // Setting replaces the whole map, so no case sees the decision of the one before; the
        // first case sets an empty map.
        model.setIsolationDecisions(decisions);
        EXPECT_EQ(model.isolationStatus(each.sourceID), each.status) << each.name;
    }

    // With background removal off, the status no longer depends on decisions or fingerprints.
    ExportConfiguration configuration = model.configuration();
    configuration.backgroundRemoval = std::nullopt;
    model.setConfiguration(configuration);
    EXPECT_EQ(model.isolationStatus("s1"), Status::notNeeded);
    // The one decision left is the last case's, for s9: the earlier ones were replaced, and
    // turning the removal off discarded nothing.
    EXPECT_EQ(model.isolationDecisions().size(), 1u);
}

TEST(IsolationReview, ApprovingTwiceKeepsOneMaskAndKeepingTheOriginalDiscardsIt)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;

    model.approveIsolation(Harness::review(255), "s1");
    // Copied out before the next approval, which replaces the decision this reference came from.
    const SubjectMaskReference first = *harness.approvedMask("s1");
    EXPECT_EQ(model.isolationStatus("s1"), Status::approved);

    model.approveIsolation(Harness::review(128), "s1");
    const SubjectMaskReference second = *harness.approvedMask("s1");
    EXPECT_NE(second.maskSHA256, first.maskSHA256);
    // No decision uses the first mask any more, so the store lets it go; otherwise each new review
    // of a source would leave a mask behind.
    EXPECT_FALSE(model.maskStore()->contains(first));
    EXPECT_TRUE(model.maskStore()->contains(second));

    // The same mask approved again stays stored.
    model.approveIsolation(Harness::review(128), "s1");
    // The old and the new reference are equal here. Discarding the old mask without comparing them
    // would delete the very mask just approved.
    EXPECT_TRUE(model.maskStore()->contains(second));
    EXPECT_EQ(model.isolationStatus("s1"), Status::approved);

    // No mask offered: nothing changes.
    SubjectReview refused = Harness::review(1);
    // Everything else in the review stays filled in, so only the absent mask can be why the
    // approval is ignored.
    refused.assessment.mask.reset();
    model.approveIsolation(refused, "s1");
    EXPECT_EQ(harness.approvedMask("s1"), second);

    // Without a digest and without a fingerprint no decision is made, so the mask stays.
    model.approveIsolation(Harness::review(200), "s2");
    // The approval itself needs no fingerprint on the source: s2 gets its mask although it was
    // read without one.
    const SubjectMaskReference onSecond = *harness.approvedMask("s2");
    model.keepOriginal("s2", std::nullopt);
    EXPECT_TRUE(model.maskStore()->contains(onSecond));
    // The decision stays together with its mask; dropping just one of them would leave a reference
    // to nothing or a mask nobody uses.
    EXPECT_TRUE(harness.approvedMask("s2"));

    // No digest is passed here either, but s1 has a fingerprint of its own to record the decision
    // with, so unlike s2 it changes to original and its mask goes.
    model.keepOriginal("s1", std::nullopt);
    EXPECT_FALSE(model.maskStore()->contains(second));
    EXPECT_EQ(model.isolationStatus("s1"), Status::original);

    // Removing a source discards its approved mask.
    model.removeSources({"s2"});
    // This mask outlived the refused keepOriginal above, so its absence now comes from the
    // removal.
    EXPECT_FALSE(model.maskStore()->contains(onSecond));
    EXPECT_FALSE(model.isolationDecisions().contains("s2"));
}

TEST(IsolationReview, AFailingStoreKeepsTheOldDecisionAndItsMask)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    // A first approval that succeeds, so that the failing one has a decision and a mask it could
    // damage.
    model.approveIsolation(Harness::review(255), "s1");
    const SubjectMaskReference first = *harness.approvedMask("s1");

    // Wider than any PNG writer here accepts: storing it fails.
    EXPECT_THROW(model.approveIsolation(Harness::review(255, PixelSize{2'000'000, 1}), "s1"), EngineError);
    // The new mask has to be stored before the old decision is touched. In the other order the
    // exception would leave s1 without its decision, or with one whose mask is gone.
    EXPECT_EQ(harness.approvedMask("s1"), first);
    EXPECT_TRUE(model.maskStore()->contains(first));
    EXPECT_EQ(model.isolationStatus("s1"), Status::approved);
}

TEST(IsolationReview, ReviewsWithoutAnalysisOrWithoutASource)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;

    // Stays empty until the callback has run, which tells an answer without a review from no
    // answer at all.
    std::optional<WorkspaceModel::ReviewResult> result;
    (void)model.reviewSubject("s9", [&](WorkspaceModel::ReviewResult each) { result = std::move(each); });
    // Answers are taken from the main queue, which runs nothing until the test drains it.
    harness.queue->drain();
    ASSERT_TRUE(result);
    // An unknown source is answered with an empty review, not with the variant's other alternative
    // and not with an exception.
    ASSERT_TRUE(std::holds_alternative<std::optional<SubjectReview>>(*result));
    EXPECT_FALSE(std::get<std::optional<SubjectReview>>(*result));

    // A summary kept from an earlier review is answered without a new analysis.
    const SubjectSummary kept{PixelSize{40, 30}, PixelRect{1, 2, 3, 4}, SubjectCrop::Basis::centre};
    model.setSubjectSummaries({{"s1", kept}});
    // The outer optional says whether the callback ran, the inner one whether there was a summary.
    std::optional<std::optional<SubjectSummary>> summary;
    model.subjectSummary("s1", [&](std::optional<SubjectSummary> each) { summary = each; });
    harness.queue->drain();
    EXPECT_EQ(summary, std::optional<std::optional<SubjectSummary>>(kept));
    // Still nought after both requests: neither the unknown source nor the kept summary started an
    // analysis.
    EXPECT_EQ(model.subjectReviews().runCount(), 0);

    // From here on a review is refused by an exception from the call itself, so the callback
    // passed below has nothing to do.
    harness.analysisAvailable = false;
    try {
        (void)model.reviewSubject("s1", [](WorkspaceModel::ReviewResult) { });
        // Reached only if the call returns normally; without it the test would pass when nothing
        // is thrown.
        FAIL() << "a review without analysis must be refused";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), EngineError::Category::invalidRequest);
        EXPECT_EQ(error.message(), SubjectAnalysisAvailability::absentExplanation);
        // A missing key makes at() throw, which fails the test as a wrong value would.
        EXPECT_EQ(error.context().at("issue"), "subjectAnalysisUnavailable");
    }
    // Cleared so that the earlier answer cannot pass for the new one.
    summary.reset();
    model.subjectSummary("s1", [&](std::optional<SubjectSummary> each) { summary = each; });
    harness.queue->drain();
    ASSERT_TRUE(summary);
    // Asking for a summary is not refused as a review is: the callback runs, with nothing in it,
    // although a summary was set for s1 above.
    EXPECT_FALSE(*summary);
}
