/*
 * Builds a per-source summary of a plan in one pass over its outputs, so that later lookups by
 * source id cost a map search instead of a walk. Each output widens its source's range, extends
 * its id digest and can only turn the blocked and review flags on.
 */
#include "VeltraneDirect/workspace/PlanIndex.h"

#include <algorithm>

namespace veltrane::direct {

namespace {

constexpr std::uint64_t fnvBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

} // namespace

PlanIndex PlanIndex::of(const ExportPlan& plan)
{
    PlanIndex index;
    Source* current = nullptr;
    std::string_view currentID;
    for (std::size_t position = 0; position < plan.outputs.size(); ++position) {
        const PlannedOutput& output = plan.outputs[position];
        // Looked up once per run of one source's outputs.
        if (!current || output.sourceID.view() != currentID) {
            currentID = output.sourceID.view();
            // An entry already there keeps its first position and flags. For outputs of A, A, B,
            // A, the last finds A's entry made earlier: A ends as [0, 4) with together false, B as
            // [2, 3) with together true.
            const auto [entry, made] =
                index.bySource.try_emplace(std::string(currentID), Source{position, position, false, false, true, fnvBasis});
            current = &entry->second;
            // Listed apart from its other outputs.
            current->together = made;
        }
        // FNV-1a over each id and a separator.
        std::uint64_t digest = *current->ids;
        for (const char character : output.id.view())
            digest = (digest ^ static_cast<unsigned char>(character)) * fnvPrime;
        // The separator keeps the boundaries between ids in the digest, so that "ab", "c" and "a",
        // "bc" do not feed it the same bytes.
        current->ids = (digest ^ 0xffU) * fnvPrime;
        current->end = position + 1;
        current->anyBlocked = current->anyBlocked || output.state == OutputState::blocked;
        current->anyRequiresReview = current->anyRequiresReview || output.state == OutputState::requiresReview;
        if (!current->anyBlockedForTransparency)
            current->anyBlockedForTransparency =
                std::any_of(output.issues.begin(), output.issues.end(), [](const PlannedIssue& issue) {
                    return issue.blocking && issue.code == ExportIssueCode::alpha;
                });
    }
    return index;
}

const PlanIndex::Source* PlanIndex::find(std::string_view sourceID) const
{
    const auto found = bySource.find(sourceID);
    return found == bySource.end() ? nullptr : &found->second;
}

} // namespace veltrane::direct
