/*
 * Checks the life cycle of an output and the codes of export issues against tables written out by
 * hand. The allowed moves are stated a second time as a small rule function, and every pair of
 * states is compared with it, so a change to the real table has to be repeated here on purpose.
 * The derived properties are then checked against those moves, which ties "terminal" to what a
 * state can still reach. The last test covers the JSON form, where names are matched exactly.
 */
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/reports/OutputState.h"

using namespace veltrane;

namespace {

using S = OutputState;

// The allowed moves as the rules say them in words, written independently of the table.
bool allowedInWords(S from, S to)
{
    // Staying in the same state does not count as a move. This has to come first, because the next
    // rule would otherwise allow it for plan states.
    if (from == to)
        return false;
    // Planning can be redone freely: the five plan states may each change into any of the other
    // four, which gives 20 moves.
    if (outputState::isPlanState(from) && outputState::isPlanState(to))
        return true;
    // The 13 moves that involve a run. A failed output can only go back to processing, and a
    // verified one can still fail or be cancelled before it is exported.
    static const std::set<std::pair<S, S>> runMoves = {
        {S::planned, S::cancelled},         {S::ready, S::processing},         {S::ready, S::cancelled},
        {S::requiresReview, S::processing}, {S::requiresReview, S::cancelled}, {S::processing, S::verified},
        {S::processing, S::failed},         {S::processing, S::cancelled},     {S::verified, S::exported},
        {S::verified, S::failed},           {S::verified, S::cancelled},       {S::failed, S::processing},
        // An optimisation that found nothing smaller than its source ends before anything is written.
        {S::processing, S::alreadyOptimised},
    };
    return runMoves.contains({from, to});
}

} // namespace

TEST(OutputState, EveryPairOfStatesFollowsTheRules)
{
    const auto states = outputState::allCases();
    ASSERT_EQ(states.size(), 11u);
    EXPECT_EQ(states.front(), S::planned);
    EXPECT_EQ(states.back(), S::alreadyOptimised);
    int allowed = 0;
    for (S from : states)
        for (S to : states) {
            EXPECT_EQ(outputState::canTransition(from, to), allowedInWords(from, to))
                << rawValue(from) << " -> " << rawValue(to);
            // The result is added as 0 or 1, which counts the allowed pairs.
            allowed += outputState::canTransition(from, to);
        }
    // 20 moves between plan states and 13 run moves. The total catches a move added to both the
    // table and the rule function, which the comparison of pairs would let through.
    EXPECT_EQ(allowed, 33);

    // The refusals most easily got wrong, spelled out: a planned output must first become ready or
    // need review, and a blocked or skipped one must return to such a state before it can be
    // processed.
    EXPECT_FALSE(outputState::canTransition(S::planned, S::processing));
    EXPECT_FALSE(outputState::canTransition(S::failed, S::cancelled));
    EXPECT_FALSE(outputState::canTransition(S::blocked, S::processing));
    EXPECT_FALSE(outputState::canTransition(S::skipped, S::processing));
    EXPECT_TRUE(outputState::canTransition(S::verified, S::failed));
}

TEST(OutputState, DerivedPropertiesOfEveryState)
{
    struct Row {
        S state;
        bool verified, plan, runnable, terminal;
    };
    const Row rows[] = {
        {S::planned, false, true, false, false},       {S::ready, false, true, true, false},
        {S::requiresReview, false, true, true, false}, {S::blocked, false, true, false, true},
        {S::skipped, false, true, false, true},        {S::processing, false, false, false, false},
        {S::verified, true, false, false, false},      {S::exported, true, false, false, true},
        {S::failed, false, false, false, false},       {S::cancelled, false, false, false, true},
        {S::alreadyOptimised, false, false, false, true},
    };
    // The six states that are not plan states; with the five plan states they make up all 11. A
    // new run state has to be added here, or the check of terminal states below would not see
    // moves into it.
    const S runStates[] = {S::processing, S::verified, S::exported, S::failed, S::cancelled, S::alreadyOptimised};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.state)));
        EXPECT_EQ(outputState::isVerified(row.state), row.verified);
        EXPECT_EQ(outputState::isPlanState(row.state), row.plan);
        EXPECT_EQ(outputState::isRunnable(row.state), row.runnable);
        EXPECT_EQ(outputState::isTerminal(row.state), row.terminal);
        // Terminal states are exactly those that allow no move to a run state.
        bool reachesRunState = false;
        // Moves between plan states do not count, so blocked and skipped are terminal although
        // planning may still change them. Planned is not terminal, because it can be cancelled,
        // and failed is not, because it can be processed again.
        for (S run : runStates)
            reachesRunState = reachesRunState || outputState::canTransition(row.state, run);
        EXPECT_EQ(outputState::isTerminal(row.state), !reachesRunState);
    }
}

TEST(ExportIssueCode, PhaseAndBlockingOfEveryCode)
{
    using C = ExportIssueCode;
    using P = exportIssueCode::Phase;
    struct Row {
        C code;
        const char* name;
        P phase;
        bool canBlock;
    };
    // The rows must stand in the order of the enumeration, since the loop compares them by
    // position. Phase and blocking are independent: quality and target are found after encoding
    // and can block, while larger is found after encoding and cannot.
    const Row rows[] = {
        {C::upscale, "upscale", P::preEncoding, true},
        {C::geometry, "geometry", P::preEncoding, true},
        {C::alpha, "alpha", P::preEncoding, true},
        {C::lossless, "lossless", P::preEncoding, true},
        {C::quality, "quality", P::postEncoding, true},
        {C::target, "target", P::postEncoding, true},
        {C::duplicate, "duplicate", P::preEncoding, true},
        {C::crop, "crop", P::preEncoding, false},
        {C::provenance, "provenance", P::preEncoding, false},
        {C::provenanceUnverified, "provenanceUnverified", P::preEncoding, false},
        {C::larger, "larger", P::postEncoding, false},
        {C::capability, "capability", P::preEncoding, true},
        {C::constraint, "constraint", P::preEncoding, true},
        {C::recommendation, "recommendation", P::preEncoding, false},
        {C::isolation, "isolation", P::preEncoding, true},
    };
    const auto codes = exportIssueCode::allCases();
    // Must stop the test on a mismatch, because the loop runs over the codes and would index past
    // the end of a shorter table.
    ASSERT_EQ(std::size(rows), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(codes[i], rows[i].code);
        EXPECT_EQ(rawValue(rows[i].code), rows[i].name);
        EXPECT_EQ(exportIssueCode::phase(rows[i].code), rows[i].phase);
        EXPECT_EQ(exportIssueCode::canBlock(rows[i].code), rows[i].canBlock);
        EXPECT_EQ(exportIssueCodeFromJson(toJson(rows[i].code)), rows[i].code);
    }
}

TEST(OutputState, JsonReadsExactlyTheCaseNames)
{
    // Goes through text with dump and parse, so the value is shown to survive being written out
    // and not merely being held in memory.
    for (S state : outputState::allCases())
        EXPECT_EQ(outputStateFromJson(Json::parse(toJson(state).dump())), state);
    EXPECT_EQ(toJson(S::requiresReview), Json("requiresReview"));
    EXPECT_EQ(toJson(exportIssueCode::Phase::postEncoding), Json("postEncoding"));
    EXPECT_EQ(phaseFromJson(Json("preEncoding")), exportIssueCode::Phase::preEncoding);

    // Names are neither trimmed nor folded in case, so " ready" and "Ready" are both refused.
    for (const char* text : {"Ready", "READY", "requiresreview", " ready", ""})
        EXPECT_THROW(outputStateFromJson(Json(text)), JsonDecodingError) << text;
    for (const char* text : {"ProvenanceUnverified", "provenanceunverified", "Upscale"})
        EXPECT_THROW(exportIssueCodeFromJson(Json(text)), JsonDecodingError) << text;
    EXPECT_THROW(phaseFromJson(Json("PostEncoding")), JsonDecodingError);
    // A value of the wrong type gives the same error as an unknown name, so a caller has one
    // exception to handle.
    EXPECT_THROW(outputStateFromJson(Json(1)), JsonDecodingError);
    // The raw-value lookup reports an unknown name with an empty result, where the JSON reader
    // throws.
    EXPECT_FALSE(outputStateFromRawValue("Ready"));
    EXPECT_EQ(exportIssueCodeFromRawValue("provenanceUnverified"), ExportIssueCode::provenanceUnverified);
}
