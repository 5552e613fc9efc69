// Where each source's outputs stand in a plan, and whether any is blocked or
// needs review: one run per source, a source listed apart from its other
// outputs covered whole, a source without outputs not found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneDirect/workspace/PlanIndex.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

PlannedOutput output(const std::string& sourceID, OutputState state)
{
    PlannedOutput planned;
    planned.sourceID = sourceID;
    planned.state = state;
    return planned;
}

} // namespace

TEST(PlanIndex, EachSourcesPlaceAndStates)
{
    using Place = PlanIndex::Source;
    struct Case {
        const char* name;
        std::vector<PlannedOutput> outputs;
        std::vector<std::pair<std::string, Place>> expected;
    };
    const Case cases[] = {
        {"no outputs", {}, {}},
        {"one source, all ready",
         {output("s1", OutputState::ready), output("s1", OutputState::ready)},
         {{"s1", Place{0, 2, false, false}}}},
        {"each source's own states",
         {output("s1", OutputState::ready), output("s1", OutputState::requiresReview),
          output("s2", OutputState::blocked), output("s3", OutputState::skipped)},
         {{"s1", Place{0, 2, false, true}}, {"s2", Place{2, 3, true, false}}, {"s3", Place{3, 4, false, false}}}},
        {"a source listed apart is covered whole",
         {output("s1", OutputState::ready), output("s2", OutputState::ready), output("s1", OutputState::blocked)},
         {{"s1", Place{0, 3, true, false}}, {"s2", Place{1, 2, false, false}}}},
    };
    for (const Case& c : cases) {
        ExportPlan plan;
        plan.outputs = c.outputs;
        const PlanIndex index = PlanIndex::of(plan);
        EXPECT_EQ(index.bySource.size(), c.expected.size()) << c.name;
        for (const auto& [sourceID, place] : c.expected) {
            const Place* found = index.find(sourceID);
            ASSERT_NE(found, nullptr) << c.name << " " << sourceID;
            EXPECT_EQ(*found, place) << c.name << " " << sourceID;
        }
        EXPECT_EQ(index.find("s9"), nullptr) << c.name;
    }
}
