// Where each source's outputs stand in a plan, and whether any is blocked (for
// transparency among other reasons) or needs review: one run per source, a source listed apart from its other
// outputs covered whole (and said to be apart), a source without outputs not
// found; and the digest of each source's ids.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/PlanIndex.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// Only what the index is tested on is filled in; the id matters just to the digest cases.
PlannedOutput output(const std::string& sourceID, OutputState state, const std::string& id = "")
{
    PlannedOutput planned;
    planned.sourceID = sourceID;
    planned.state = state;
    planned.id = id;
    return planned;
}

// Takes the output by value and hands it back, so calls can be nested inside a case's list. The
// state is left as given: an issue that blocks does not itself make the output blocked.
PlannedOutput withIssue(PlannedOutput planned, ExportIssueCode code, bool blocking)
{
    PlannedIssue issue;
    issue.code = code;
    issue.blocking = blocking;
    planned.issues.push_back(issue);
    return planned;
}

// Empty when the source is not in the plan as well as when it has no digest, so two empty results
// would compare equal. The digest is copied out because place points into the local index.
std::optional<std::uint64_t> idsOf(const std::vector<PlannedOutput>& outputs, const std::string& sourceID)
{
    ExportPlan plan;
    plan.outputs = outputs;
    const PlanIndex index = PlanIndex::of(plan);
    const PlanIndex::Source* place = index.find(sourceID);
    return place ? place->ids : std::nullopt;
}

} // namespace

TEST(PlanIndex, EachSourcesPlaceAndStates)
{
    using Place = PlanIndex::Source;
    struct Case {
        const char* name;
        std::vector<PlannedOutput> outputs;
        // The digest inside each Place is left empty, since the loop asks only that the found one
        // has a value.
        std::vector<std::pair<std::string, Place>> expected;
    };
    // Places count from first up to but not including end, followed by blocked, needs review and
    // together. With s1, s2, s1 in the plan, s1 spans 0 to 3 although s2 sits at 1, so together is
    // false and whoever walks that range must check each output's source. Ready and skipped
    // outputs set neither flag.
    const Case cases[] = {
        {"no outputs", {}, {}},
        {"one source, all ready",
         {output("s1", OutputState::ready), output("s1", OutputState::ready)},
         {{"s1", Place{0, 2, false, false, true, {}}}}},
        {"each source's own states",
         {output("s1", OutputState::ready), output("s1", OutputState::requiresReview),
          output("s2", OutputState::blocked), output("s3", OutputState::skipped)},
         {{"s1", Place{0, 2, false, true, true, {}}},
          {"s2", Place{2, 3, true, false, true, {}}},
          {"s3", Place{3, 4, false, false, true, {}}}}},
        {"a source listed apart is covered whole",
         {output("s1", OutputState::ready), output("s2", OutputState::ready), output("s1", OutputState::blocked)},
         {{"s1", Place{0, 3, true, false, false, {}}}, {"s2", Place{1, 2, false, false, true, {}}}}},
        // Only a blocking alpha issue makes a source's pixels worth reading for opacity.
        {"blocked for transparency",
         {output("s1", OutputState::ready),
          withIssue(output("s1", OutputState::blocked), ExportIssueCode::alpha, true),
          withIssue(output("s2", OutputState::requiresReview), ExportIssueCode::alpha, false),
          withIssue(output("s3", OutputState::blocked), ExportIssueCode::upscale, true)},
         {{"s1", Place{0, 2, true, false, true, {}, true}},
          {"s2", Place{2, 3, false, true, true, {}, false}},
          {"s3", Place{3, 4, true, false, true, {}, false}}}},
    };
    for (const Case& c : cases) {
        ExportPlan plan;
        plan.outputs = c.outputs;
        const PlanIndex index = PlanIndex::of(plan);
        // Together with the lookups below, the equal count proves that the index holds the
        // expected sources and no others.
        EXPECT_EQ(index.bySource.size(), c.expected.size()) << c.name;
        for (const auto& [sourceID, place] : c.expected) {
            const Place* found = index.find(sourceID);
            // Has to be an assertion that stops the test, as the lines after it dereference found.
            ASSERT_NE(found, nullptr) << c.name << " " << sourceID;
            EXPECT_EQ(found->first, place.first) << c.name << " " << sourceID;
            EXPECT_EQ(found->end, place.end) << c.name << " " << sourceID;
            EXPECT_EQ(found->anyBlocked, place.anyBlocked) << c.name << " " << sourceID;
            EXPECT_EQ(found->anyRequiresReview, place.anyRequiresReview) << c.name << " " << sourceID;
            EXPECT_EQ(found->together, place.together) << c.name << " " << sourceID;
            // Cases that leave this value out of their Place expect false. It takes an alpha issue
            // that blocks: s2's alpha issue does not block, and s3 is blocked for its upscale.
            EXPECT_EQ(found->anyBlockedForTransparency, place.anyBlockedForTransparency) << c.name << " " << sourceID;
            EXPECT_TRUE(found->ids.has_value()) << c.name << " " << sourceID;
        }
        // No case has an s9, so the lookup must give null, in the empty plan too.
        EXPECT_EQ(index.find("s9"), nullptr) << c.name;
    }
}

// The digest of a source's ids tells the same outputs in the same order from
// any other, whatever the rest of the plan holds.
TEST(PlanIndex, EachSourcesIdsDigest)
{
    const auto ready = OutputState::ready;
    // The outputs each case is compared with: two ids of s1, in this order.
    const std::vector<PlannedOutput> shown = {output("s1", ready, "s1::a"), output("s1", ready, "s1::b")};
    struct Case {
        const char* name;
        std::vector<PlannedOutput> outputs;
        bool same;
    };
    // The first case moves s1 from place 0 to place 1 and blocks an output, so neither position
    // nor state may enter the digest. In the one joined otherwise, both lists run together to
    // s1::as1::b; they differ only if the digest also takes in where each id ends.
    const Case cases[] = {
        {"the same ids, another source before them and other states",
         {output("s0", ready, "s0::a"), output("s1", OutputState::blocked, "s1::a"), output("s1", ready, "s1::b")},
         true},
        {"the same ids in another order", {output("s1", ready, "s1::b"), output("s1", ready, "s1::a")}, false},
        {"one id changed", {output("s1", ready, "s1::a"), output("s1", ready, "s1::c")}, false},
        {"the ids joined otherwise", {output("s1", ready, "s1::as1::b"), output("s1", ready, "")}, false},
        {"one more", {output("s1", ready, "s1::a"), output("s1", ready, "s1::b"), output("s1", ready, "s1::c")},
         false},
    };
    // Every case lists s1, so a match comes from the digests and not from a source missing on both
    // sides.
    for (const Case& c : cases)
        EXPECT_EQ(idsOf(c.outputs, "s1") == idsOf(shown, "s1"), c.same) << c.name;
}
