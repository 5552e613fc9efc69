// The export verdicts asked with a plan, its preflight report and a planned
// output: the facts handed over are the plan's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportVerdicts.h"

using namespace veltrane;

namespace {

// Fills in only the id, source, state and issues that the verdicts are asked about here; the
// remaining fields keep their defaults.
PlannedOutput outputIn(const char* id, OutputState state, std::vector<PlannedIssue> issues = {})
{
    PlannedOutput output;
    output.id = id;
    output.sourceID = "s";
    output.state = state;
    output.issues = std::move(issues);
    return output;
}

// The last member, left empty, plays no part in these tests. What matters is the blocking flag and
// the message.
PlanConflict conflict(bool blocking, std::string message)
{
    return PlanConflict{PlanConflict::Kind::configuration, blocking, std::move(message), {}};
}

} // namespace

TEST(ExportVerdicts, AvailabilityOfAPlan)
{
    ExportPlan plan;
    plan.outputs = {outputIn("a", OutputState::blocked), outputIn("b", OutputState::blocked),
                    outputIn("c", OutputState::skipped)};
    // The counts are written by hand and have to agree with the outputs above. The reason checked
    // next takes its numbers from the plan: 2 blocked and 1 skipped out of 3, with nothing that
    // could run.
    plan.counts = ExportPlan::Counts{3, 0, 0, 0, 2, 1, 0};
    EXPECT_EQ(exportVerdicts::availability(plan, PreflightReport(plan), 3, 0, false).reason(),
              "No valid outputs \u00B7 2 blocked, 1 skipped.");

    // The first blocking conflict in plan order, not the first conflict.
    plan.conflicts = {conflict(false, "Only a note."), conflict(true, "The first that blocks."),
                      conflict(true, "The second that blocks.")};
    // The report is built again because the plan has gained conflicts since the first call. The
    // note is left out, and the two blocking messages keep their order.
    const ExportPlanningFacts facts = exportVerdicts::planningFacts(plan, PreflightReport(plan));
    EXPECT_EQ(facts.blockingConflictMessages,
              (std::vector<std::string>{"The first that blocks.", "The second that blocks."}));
    // The counts have not changed, so this shows that a blocking conflict's message takes
    // precedence over the sentence about blocked and skipped outputs.
    EXPECT_EQ(exportVerdicts::availability(plan, PreflightReport(plan), 3, 0, false).reason(),
              "The first that blocks.");

    ExportPlan runnable;
    runnable.outputs = {outputIn("a", OutputState::ready), outputIn("b", OutputState::blocked)};
    // One ready output is enough for the plan to run: the blocked second output and the
    // non-blocking note do not hold it back.
    runnable.counts = ExportPlan::Counts{2, 1, 1, 0, 1, 0, 0};
    runnable.conflicts = {conflict(false, "Only a note.")};
    const PreflightReport preflight(runnable);
    const ExportPlanningFacts runnableFacts = exportVerdicts::planningFacts(runnable, preflight);
    EXPECT_EQ(runnableFacts.outputCount, 2);
    EXPECT_TRUE(runnableFacts.canRun);
    EXPECT_EQ(runnableFacts.preflightHeadline, preflight.headline);
    EXPECT_TRUE(exportVerdicts::availability(runnable, preflight, 2, 0, false).isAvailable());
    // Only the last argument differs from the call above, so a running export makes even a
    // runnable plan unavailable.
    EXPECT_EQ(exportVerdicts::availability(runnable, preflight, 2, 0, true).reason(), "An export is running.");
}

TEST(ExportVerdicts, EstimatedSummaryOfAPlannedOutput)
{
    const PlannedIssue alpha{ExportIssueCode::alpha, false, "A rule.", "A recovery.", {}};
    const PlannedIssue upscale{ExportIssueCode::upscale, true, "A rule.", "A recovery.", {}};
    // The alpha issue comes second and does not block, while the upscale issue before it does. The
    // state is still incompatibleTransparency, so neither position nor blocking decides it.
    EXPECT_EQ(exportVerdicts::estimated(outputIn("a", OutputState::requiresReview, {upscale, alpha}), 2048).state,
              QualitySummary::State::incompatibleTransparency);
    // A blocked output without an alpha issue still gets an ordinary estimate, and the byte count
    // passed in comes back as sourceBytes.
    const QualitySummary plain = exportVerdicts::estimated(outputIn("b", OutputState::blocked, {upscale}), 2048);
    EXPECT_EQ(plain.state, QualitySummary::State::estimated);
    EXPECT_EQ(plain.sourceBytes, 2048);
}

// An opaque photograph letterboxed into JPEG is not blamed for transparency it
// does not have: the first alpha issue's cause picks the sentence.
TEST(ExportVerdicts, TheTransparencySentenceNamesTheCauseOfTheFirstAlphaIssue)
{
    // An alpha issue without a "cause" entry stands for the source's own transparency. The two
    // below differ from it only in that entry.
    const PlannedIssue source{ExportIssueCode::alpha, true, "A rule.", "A recovery.", {{"format", "jpeg"}}};
    const PlannedIssue letterbox{
        ExportIssueCode::alpha, true, "A rule.", "A recovery.", {{"format", "jpeg"}, {"cause", "letterbox"}}};
    const PlannedIssue padding{
        ExportIssueCode::alpha, true, "A rule.", "A recovery.", {{"format", "jpeg"}, {"cause", "padding"}}};
    // Placed ahead of the letterbox issue in one case, to show that issues with other codes are
    // passed over in the search for the first alpha issue.
    const PlannedIssue upscale{ExportIssueCode::upscale, false, "A rule.", "A recovery.", {}};
    const std::string sourceSentence =
        "The source has transparency and the output format has none. Choose PNG or WebP, or flatten onto a colour.";
    const std::string letterboxSentence =
        "The letterbox padding would be transparent and JPEG has none. Choose Fill, flatten onto a colour, or PNG "
        "or WebP.";
    const std::string paddingSentence =
        "The padding would be transparent and JPEG has none. Flatten onto a colour, or choose PNG or WebP.";
    struct Case {
        const char* name;
        std::vector<PlannedIssue> issues;
        std::string explanation;
    };
    // The last case holds two alpha issues, source first and letterbox second, and expects the
    // source sentence. Picking the last one, or preferring any named cause, would fail here.
    for (const Case& c : std::vector<Case>{
             {"the source's transparency", {source}, sourceSentence},
             {"an opaque source letterboxed", {upscale, letterbox}, letterboxSentence},
             {"an opaque source padded", {padding}, paddingSentence},
             {"a transparent source letterboxed", {source, letterbox}, sourceSentence},
         }) {
        const QualitySummary summary = exportVerdicts::estimated(outputIn("a", OutputState::blocked, c.issues), 100);
        EXPECT_EQ(summary.state, QualitySummary::State::incompatibleTransparency) << c.name;
        EXPECT_EQ(summary.title, "Incompatible transparency") << c.name;
        EXPECT_EQ(summary.explanation, c.explanation) << c.name;
    }
}
