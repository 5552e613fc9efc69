// Quality verdicts: the order of the rules over a conversion's facts, the
// fixed wordings and tones, the planned-output summary, the out-of-date copy
// and the derived byte figures.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"

using namespace veltrane;

namespace {

using State = QualitySummary::State;
using Tone = QualitySummary::Tone;
using Facts = QualitySummary::ResultFacts;
using Category = EngineError::Category;
using std::nullopt;

// Pins down how QualitySummary turns a conversion's facts into a state, title, explanation, tone
// and byte figures. The helpers in this namespace build facts for a finished or a failed output,
// and a table case then edits a copy for the one detail it is about. The tables pass these facts
// with an optional source size to QualitySummary::ofResult and compare what comes back. Later
// tests ask for wordings, planned outputs and outdated copies directly, set byte fields by hand,
// or build whole ConversionResult values to check that the same facts are read out of them. The
// wording below is shared because some expectations append the provisional notice to it.
constexpr std::string_view passedWording = "Every perceptual check passed. Not a lossless guarantee.";

// Starts from facts that are complete: the state, the byte count and the verification are all
// there, since the tests expect "estimated" once one of them is missing. With the defaults,
// verified(800) against a source of 1000 bytes gives qualityPassed. Cases add an error, a search
// or a retained source through with().
Facts verified(std::int64_t outputBytes, PerceptualVerification perceptual = PerceptualVerification::passed,
               bool exactPixels = false)
{
    Facts facts;
    facts.state = OutputState::verified;
    facts.encodedByteCount = outputBytes;
    // The values are positional: the perceptual verdict first, then whether exact pixels are
    // confirmed.
    facts.verification = Facts::Verification{perceptual, exactPixels};
    return facts;
}

// Leaves the verification, byte count and search unset, so a case shows by its edit what else the
// verdict depends on. The default message appears in none of the expected explanations; if it
// turned up, a fixed wording would have been replaced by the error's own text.
Facts failedWith(Category category, std::string message = "Something went wrong.")
{
    Facts facts;
    facts.state = OutputState::failed;
    facts.error = EngineError(category, std::move(message));
    return facts;
}

// The first value tells a search that missed its size limit from one that ended otherwise. The
// status defaults to provisional, which adds a sentence to a passed verdict, so a case that
// expects the plain wording after a search has to give visuallyCalibrated.
Facts::Search search(bool targetSizeConflict, std::optional<std::int64_t> bestPassing,
                     QualityPolicy::Status status = QualityPolicy::Status::provisional)
{
    return Facts::Search{targetSizeConflict, bestPassing, status};
}

// Takes the facts by value and returns the edited copy, so one base can serve several cases
// without one edit showing up in the next.
template <typename Edit> Facts with(Facts facts, Edit edit)
{
    edit(facts);
    return facts;
}

} // namespace

// Two categories need more than the error itself: qualityConflict is split by the search's
// targetSizeConflict, and verificationFailed by the perceptual verdict. The source size is still
// reported beside an error, while the output size is withheld.
TEST(QualitySummary, ErrorsDecideByTheirCategory)
{
    struct Case {
        const char* name;
        Facts facts;
        State state;
        std::string explanation;
        Tone tone;
        // Filled for a missed target whose search knows a passing size. The "search conflict" case
        // has 9000 in its search and still expects none, because without a target conflict there
        // is no larger result to offer.
        std::optional<std::int64_t> bestPassing;
    };
    // The failed perceptual verdict is what turns this category into qualityFailed. The two cases
    // that follow it in the table have the same category with a passed verdict or none, and they
    // stay failed.
    const Facts verificationFailedPerceptually = with(failedWith(Category::verificationFailed), [](Facts& f) {
        f.verification = Facts::Verification{PerceptualVerification::failed, false};
    });
    // For example, search(true, 52000) under qualityConflict gives targetNotMet with 52000 as the
    // best passing size. The same category with search(false, 9000), or with no search at all,
    // gives qualityFailed and no size.
    const std::vector<Case> cases = {
        {"unsupported", failedWith(Category::unsupportedFormat), State::unsupported,
         "Animated, multi-frame or unsupported images cannot be processed.", Tone::error, nullopt},
        {"target missed",
         with(failedWith(Category::qualityConflict), [](Facts& f) { f.perceptualSearch = search(true, 52000); }),
         State::targetNotMet,
         "No candidate within the size limit passes the quality checks; the smallest passing result is larger.",
         Tone::warning, 52000},
        {"target missed without a passing size",
         with(failedWith(Category::qualityConflict), [](Facts& f) { f.perceptualSearch = search(true, nullopt); }),
         State::targetNotMet,
         "No candidate within the size limit passes the quality checks; the smallest passing result is larger.",
         Tone::warning, nullopt},
        {"search conflict",
         with(failedWith(Category::qualityConflict), [](Facts& f) { f.perceptualSearch = search(false, 9000); }),
         State::qualityFailed, "No candidate passes the quality checks; nothing is exported for this output.",
         Tone::error, nullopt},
        {"quality conflict without a search", failedWith(Category::qualityConflict), State::qualityFailed,
         "No candidate passes the quality checks; nothing is exported for this output.", Tone::error, nullopt},
        {"verification failed perceptually", verificationFailedPerceptually, State::qualityFailed,
         "The output did not pass the quality checks; nothing is exported for this output.", Tone::error, nullopt},
        {"verification failed otherwise",
         with(failedWith(Category::verificationFailed, "The output could not be read back."),
              [](Facts& f) {
                  // The perceptual check passed, so the failure lies elsewhere in the
                  // verification. The error's own message is expected instead of the quality
                  // wording, which would mislead here.
                  f.verification = Facts::Verification{PerceptualVerification::passed, false};
              }),
         State::failed, "The output could not be read back.", Tone::error, nullopt},
        {"verification failed without a verification",
         failedWith(Category::verificationFailed, "The output could not be read back."), State::failed,
         "The output could not be read back.", Tone::error, nullopt},
        {"cancelled", failedWith(Category::cancelled), State::cancelled, "Nothing was written for this output.",
         Tone::neutral, nullopt},
        // An error wins over everything a verified result would show.
        {"error with verified facts",
         with(verified(800, PerceptualVerification::passed, true),
              [](Facts& f) { f.error = EngineError(Category::diskFull, "The disk is full."); }),
         State::failed, "The disk is full.", Tone::error, nullopt},
    };
    for (const Case& c : cases) {
        // Without its error the last case would be a lossless success, 800 bytes against 1000, so
        // it fails if the error is not looked at first.
        const QualitySummary summary = QualitySummary::ofResult(c.facts, 1000);
        EXPECT_EQ(summary.state, c.state) << c.name;
        EXPECT_EQ(summary.explanation, c.explanation) << c.name;
        EXPECT_EQ(summary.tone, c.tone) << c.name;
        EXPECT_EQ(summary.sourceBytes, 1000) << c.name;
        // Holds for the last case too, although its facts carry an encoded size of 800: a failed
        // output must not show a size as if it could be used.
        EXPECT_EQ(summary.outputBytes, nullopt) << c.name;
        EXPECT_EQ(summary.bestPassingBytes, c.bestPassing) << c.name;
    }

    // Every other category falls back to failed with the error's own message.
    for (const Category category :
         {Category::permissionDenied, Category::invalidInput, Category::invalidRequest, Category::resourceLimitExceeded,
          Category::sourceChanged, Category::destinationConflict, Category::diskFull, Category::internalFailure}) {
        // The text differs from the helper's default, so it can reach the explanation only by way
        // of the error.
        const QualitySummary summary = QualitySummary::ofResult(failedWith(category, "Own words."), nullopt);
        EXPECT_EQ(summary.state, State::failed);
        EXPECT_EQ(summary.title, "Processing failed");
        EXPECT_EQ(summary.explanation, "Own words.");
        EXPECT_EQ(summary.tone, Tone::error);
    }
}

// The argument comes first, the inspected size fills in when there is no argument, and with
// neither the source size stays empty.
TEST(QualitySummary, SourceSizeFallsBackToTheInspectionOnlyWhenNotGiven)
{
    const Facts unsupported =
        with(failedWith(Category::unsupportedFormat), [](Facts& f) { f.inspectedSourceBytes = 1000; });
    EXPECT_EQ(QualitySummary::ofResult(unsupported, nullopt).sourceBytes, 1000);
    // Zero is a given size, not a missing one. A fallback that tested for a non-zero value would
    // report 1000 here.
    EXPECT_EQ(QualitySummary::ofResult(unsupported, 0).sourceBytes, 0);
    EXPECT_EQ(QualitySummary::ofResult(failedWith(Category::unsupportedFormat), nullopt).sourceBytes, nullopt);

    // The fallback size also decides the saving.
    const Facts smaller = with(verified(800), [](Facts& f) { f.inspectedSourceBytes = 1000; });
    // With no argument the 800 bytes are measured against the inspected 1000. If the fallback were
    // applied after the tone had been chosen, the source would count as unknown and the tone would
    // be neutral.
    EXPECT_EQ(QualitySummary::ofResult(smaller, nullopt).tone, Tone::success);
}

// A measured verdict needs three things together: a state of verified or exported, a byte count
// and a verification.
TEST(QualitySummary, UnverifiedResultsAreEstimated)
{
    // Apart from the first, the cases start from a complete 800-byte result and take one condition
    // away. If that condition were not checked, the case would come out as qualityPassed.
    const std::vector<std::pair<const char*, Facts>> cases = {
        {"ready, never encoded", with(Facts{}, [](Facts& f) { f.state = OutputState::ready; })},
        {"processing", with(verified(800), [](Facts& f) { f.state = OutputState::processing; })},
        {"failed without an error", with(verified(800), [](Facts& f) { f.state = OutputState::failed; })},
        {"no verification", with(verified(800), [](Facts& f) { f.verification.reset(); })},
        {"no byte count", with(verified(800), [](Facts& f) { f.encodedByteCount.reset(); })},
    };
    for (const auto& [name, facts] : cases) {
        const QualitySummary summary = QualitySummary::ofResult(facts, 1000);
        EXPECT_EQ(summary.state, State::estimated) << name;
        EXPECT_EQ(summary.explanation, "Not yet encoded and measured.") << name;
        // Three of the cases still carry 800 encoded bytes, which must not be shown as a measured
        // output size.
        EXPECT_EQ(summary.outputBytes, nullopt) << name;
        EXPECT_EQ(summary.sourceBytes, 1000) << name;
    }
    // Exported counts as verified.
    EXPECT_EQ(
        QualitySummary::ofResult(with(verified(800), [](Facts& f) { f.state = OutputState::exported; }), 1000).state,
        State::qualityPassed);
}

// The cases fix this order: an original that was kept, then an output larger than its source, then
// exact pixels or a passed perceptual check, and last "quality not verified". Several cases
// satisfy two rules at once to show which one wins, so moving a rule changes their result.
TEST(QualitySummary, VerifiedResultsFollowTheRuleOrder)
{
    using PV = PerceptualVerification;
    // Works on a copy. The flag outranks the size rule as well: 1200 bytes against 1000 gives
    // alreadyOptimised here, not outputLarger.
    const auto passthrough = [](Facts f) {
        f.losslessPassthrough = true;
        return f;
    };
    struct Case {
        const char* name;
        Facts facts;
        // Without a source size an output counts as neither smaller nor larger, so the verdict
        // stands but the tone stays neutral.
        std::optional<std::int64_t> source;
        State state;
        std::string explanation;
        Tone tone;
    };
    const std::string lossless = "The decoded output is pixel-equal to the prepared reference.";
    // The size decides between tone and state. With a passed check and a source of 1000, 800 bytes
    // give qualityPassed with success, 1000 bytes give the same state with a neutral tone, and
    // 1200 bytes give outputLarger. A larger output with exact pixels keeps that state but says in
    // its explanation that it was verified as lossless.
    const std::vector<Case> cases = {
        {"passthrough before exact pixels", passthrough(verified(1000, PV::passed, true)), 1000,
         State::alreadyOptimised, "No smaller lossless result was found; the original is retained.", Tone::neutral},
        {"passthrough even when larger", passthrough(verified(1200, PV::measured)), 1000, State::alreadyOptimised,
         "No smaller lossless result was found; the original is retained.", Tone::neutral},
        {"lossless encoding kept over, metadata rewritten",
         with(verified(950, PV::notAssessed, true),
              [](Facts& f) { f.retainedSource = Facts::Retained{1100, false, true}; }),
         1000, State::alreadyOptimised,
         "No smaller lossless result was found; the original is retained. Only its metadata was rewritten, as the "
         "metadata policy requires.",
         Tone::neutral},
        {"searched encoding kept over, source bytes",
         with(verified(1000, PV::notAssessed, true),
              [](Facts& f) {
                  f.perceptualSearch = search(false, 1100);
                  // The 1100 bytes belong to the encoding that was turned down and are expected in
                  // candidateBytes. The output size remains the 1000 bytes of the file that was
                  // kept.
                  f.retainedSource = Facts::Retained{1100, true, false};
              }),
         1000, State::alreadyOptimised, "No smaller result passed the quality checks; the original is retained.",
         Tone::neutral},
        {"exact pixels, smaller", verified(800, PV::notAssessed, true), 1000, State::losslessVerified, lossless,
         Tone::success},
        {"exact pixels, same size", verified(1000, PV::notAssessed, true), 1000, State::losslessVerified, lossless,
         Tone::neutral},
        {"exact pixels, unknown source", verified(800, PV::notAssessed, true), nullopt, State::losslessVerified,
         lossless, Tone::neutral},
        {"exact pixels, larger", verified(1200, PV::passed, true), 1000, State::outputLarger,
         "Lossless verified, but the required conversion makes the file larger.", Tone::neutral},
        {"larger before passed", verified(1200, PV::passed), 1000, State::outputLarger,
         "The required conversion makes the file larger.", Tone::neutral},
        {"passed, smaller, no search", verified(800, PV::passed), 1000, State::qualityPassed,
         std::string(passedWording), Tone::success},
        {"passed, same size", verified(1000, PV::passed), 1000, State::qualityPassed, std::string(passedWording),
         Tone::neutral},
        {"passed, provisional search",
         with(verified(800, PV::passed), [](Facts& f) { f.perceptualSearch = search(false, 700); }), 1000,
         State::qualityPassed, std::string(passedWording) + " Thresholds are provisional.", Tone::success},
        {"passed, calibrated search",
         with(verified(800, PV::passed),
              [](Facts& f) { f.perceptualSearch = search(false, 700, QualityPolicy::Status::visuallyCalibrated); }),
         1000, State::qualityPassed, std::string(passedWording), Tone::success},
        {"measured only", verified(800, PV::measured), 1000, State::qualityNotVerified,
         "Sizes are measured; perceptual quality was not checked.", Tone::neutral},
        {"not assessed, unknown source", verified(800, PV::notAssessed), nullopt, State::qualityNotVerified,
         "Sizes are measured; perceptual quality was not checked.", Tone::neutral},
    };
    for (const Case& c : cases) {
        const QualitySummary summary = QualitySummary::ofResult(c.facts, c.source);
        EXPECT_EQ(summary.state, c.state) << c.name;
        EXPECT_EQ(summary.explanation, c.explanation) << c.name;
        EXPECT_EQ(summary.tone, c.tone) << c.name;
        // Unlike for an error or an estimate, the encoded size is passed on as it is, whether or
        // not the source size is known.
        EXPECT_EQ(summary.outputBytes, c.facts.encodedByteCount) << c.name;
        EXPECT_EQ(summary.sourceBytes, c.source) << c.name;
        // Some cases have a search with a best passing size of 700 or 1100. It stays out of the
        // summary, as the figure goes with a missed target.
        EXPECT_EQ(summary.bestPassingBytes, nullopt) << c.name;
        EXPECT_EQ(summary.candidateBytes,
                  c.facts.retainedSource ? std::optional<std::int64_t>(c.facts.retainedSource->candidateBytes)
                                         : nullopt)
            << c.name;
    }
}

// An optimisation that wrote nothing: its source stands as its output, in one
// sentence that says so, whatever the verification would have said of the
// candidate, with the candidate beside it; the search's wording after a
// search, the lossless one otherwise.
TEST(QualitySummary, AnOutputLeftUnwrittenIsAlreadyOptimised)
{
    // The encoded count of 1200 is the candidate's here, as no output was written. That is why the
    // checks below expect it in candidateBytes and the source's size in outputBytes. No
    // verification or retained source is set, so the state alone has to lead to this verdict.
    const Facts unwritten = with(Facts{}, [](Facts& f) {
        f.state = OutputState::alreadyOptimised;
        f.inspectedSourceBytes = 1000;
        f.encodedByteCount = 1200;
    });
    const struct Case {
        const char* name;
        Facts facts;
        std::optional<std::int64_t> source;
        std::string_view explanation;
    } cases[] = {
        {"after the search", with(unwritten, [](Facts& f) { f.perceptualSearch = search(false, 1200); }), nullopt,
         "No smaller result passed the quality checks; nothing was written for this output."},
        {"after the lossless search", unwritten, nullopt,
         "No smaller lossless result was found; nothing was written for this output."},
        {"a given source size", with(unwritten, [](Facts& f) { f.perceptualSearch = search(false, 1200); }), 990,
         "No smaller result passed the quality checks; nothing was written for this output."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QualitySummary summary = QualitySummary::ofResult(c.facts, c.source);
        EXPECT_EQ(summary.state, State::alreadyOptimised);
        EXPECT_EQ(summary.title, "Already optimised");
        EXPECT_EQ(summary.explanation, c.explanation);
        EXPECT_EQ(summary.tone, Tone::neutral);
        // Follows the fallback in the summary: two cases give no size and use the inspected 1000,
        // the third gives 990, which then stands for both source and output.
        const std::int64_t source = c.source.value_or(1000);
        EXPECT_EQ(summary.sourceBytes, source);
        EXPECT_EQ(summary.outputBytes, source);
        // Taking the candidate for the output would give 1000 - 1200 = -200 in the first two
        // cases.
        EXPECT_EQ(summary.savedBytes(), 0);
        EXPECT_EQ(summary.candidateBytes, 1200);
    }
    // An error still decides first.
    const Facts failed = with(unwritten, [](Facts& f) {
        f.state = OutputState::failed;
        f.error = EngineError(Category::sourceChanged, "The source changed.");
    });
    EXPECT_EQ(QualitySummary::ofResult(failed, nullopt).state, State::failed);
}

// Several wordings share a state and a title and differ in their explanation, which is not
// compared here. The table is written by hand, so a new Wording goes unchecked until it has a row.
TEST(QualitySummary, TitlesAndTonesOfEveryState)
{
    using W = QualitySummary::Wording;
    const std::vector<std::tuple<W, State, const char*, Tone>> table = {
        {W::losslessVerified, State::losslessVerified, "Lossless verified", Tone::neutral},
        {W::qualityPassed, State::qualityPassed, "Quality check passed", Tone::neutral},
        {W::qualityNotVerified, State::qualityNotVerified, "Quality not verified", Tone::neutral},
        {W::qualityFailedSearch, State::qualityFailed, "Quality check failed", Tone::error},
        {W::qualityFailedVerification, State::qualityFailed, "Quality check failed", Tone::error},
        {W::alreadyOptimised, State::alreadyOptimised, "Already optimised", Tone::neutral},
        {W::alreadyOptimisedSearch, State::alreadyOptimised, "Already optimised", Tone::neutral},
        {W::alreadyOptimisedNothingWritten, State::alreadyOptimised, "Already optimised", Tone::neutral},
        {W::alreadyOptimisedSearchNothingWritten, State::alreadyOptimised, "Already optimised", Tone::neutral},
        {W::outputLargerExactPixels, State::outputLarger, "Output larger than original", Tone::neutral},
        {W::outputLarger, State::outputLarger, "Output larger than original", Tone::neutral},
        {W::targetNotMet, State::targetNotMet, "Target size not met", Tone::warning},
        {W::cancelled, State::cancelled, "Processing cancelled", Tone::neutral},
        {W::unsupported, State::unsupported, "Unsupported format", Tone::error},
        {W::outdated, State::outdated, "Preview out of date", Tone::neutral},
        {W::incompatibleTransparency, State::incompatibleTransparency, "Incompatible transparency", Tone::warning},
        {W::incompatibleLetterbox, State::incompatibleTransparency, "Incompatible transparency", Tone::warning},
        {W::incompatiblePadding, State::incompatibleTransparency, "Incompatible transparency", Tone::warning},
        {W::estimated, State::estimated, "Estimated", Tone::neutral},
        {W::failed, State::failed, "Processing failed", Tone::error},
    };
    for (const auto& [wording, state, title, tone] : table) {
        // Without the second argument nothing is said about a saving, so even losslessVerified and
        // qualityPassed start out neutral.
        const QualitySummary summary = QualitySummary::worded(wording);
        EXPECT_EQ(summary.state, state) << title;
        EXPECT_EQ(summary.title, title);
        EXPECT_EQ(summary.tone, tone) << title;
        // Only the two verdicts of a smaller file turn to success.
        const bool turns = wording == W::losslessVerified || wording == W::qualityPassed;
        // The second argument says that the output is smaller than its source. The other eighteen
        // wordings must not become a success by it: a failed or cancelled output has saved
        // nothing.
        EXPECT_EQ(QualitySummary::worded(wording, true).isSuccess(), turns) << title;
    }

    // Case names read back; other texts give no value.
    EXPECT_EQ(qualitySummaryStateNames.parse("incompatibleTransparency"), State::incompatibleTransparency);
    // This is the title of a state, not its case name. Titles and case names must not be mixed up
    // when a value is read back.
    EXPECT_EQ(qualitySummaryStateNames.parse("Estimated"), nullopt);
    EXPECT_EQ(qualitySummaryToneNames.parse("warning"), Tone::warning);
    EXPECT_EQ(qualitySummaryToneNames.parse("info"), nullopt);
}

// Covers the two summaries that do not come straight from a result: one made before encoding, from
// the issues found in the plan, and one that replaces an earlier summary while the preview is
// rendered again.
TEST(QualitySummary, PlannedOutputsAndOutdatedCopies)
{
    using Code = ExportIssueCode;
    // The alpha issue stands second in the list, so it must be found among other issues and not
    // just at the front.
    const QualitySummary alpha = QualitySummary::estimated(PlannedOutputFacts{{Code::upscale, Code::alpha}, {}}, 4096);
    EXPECT_EQ(alpha.state, State::incompatibleTransparency);
    EXPECT_EQ(alpha.explanation,
              "The source has transparency and the output format has none. Choose PNG or WebP, or flatten onto a "
              "colour.");
    EXPECT_EQ(alpha.tone, Tone::warning);
    EXPECT_EQ(alpha.sourceBytes, 4096);
    EXPECT_EQ(alpha.outputBytes, nullopt);

    // A recommendation is an issue code as well, but it does not change the verdict. Reacting to a
    // list that is merely not empty would fail here.
    const QualitySummary plain = QualitySummary::estimated(PlannedOutputFacts{{Code::recommendation}, {}}, nullopt);
    EXPECT_EQ(plain.state, State::estimated);
    EXPECT_EQ(plain.sourceBytes, nullopt);

    QualitySummary missed = QualitySummary::ofResult(
        with(failedWith(Category::qualityConflict), [](Facts& f) { f.perceptualSearch = search(true, 52000); }), 60000);
    // The summary of an error has no output size, so one is set by hand. Otherwise the check below
    // could not tell whether the copy carries the figure over.
    missed.outputBytes = 58000;
    // State, title, explanation and tone are replaced, while the three byte figures stay, so the
    // last known sizes remain available during the new rendering.
    const QualitySummary outdated = missed.outdated();
    EXPECT_EQ(outdated.state, State::outdated);
    EXPECT_EQ(outdated.title, "Preview out of date");
    EXPECT_EQ(outdated.explanation, "Settings changed; the preview is being rendered again.");
    EXPECT_EQ(outdated.tone, Tone::neutral);
    EXPECT_EQ(outdated.sourceBytes, 60000);
    EXPECT_EQ(outdated.outputBytes, 58000);
    EXPECT_EQ(outdated.bestPassingBytes, 52000);
}

// The two figures have opposite signs. The saving is source minus output, and the change is output
// minus source as a share of the source, so a smaller file gives a positive saving and a negative
// change.
TEST(QualitySummary, SavedBytesAndSizeChange)
{
    struct Case {
        std::optional<std::int64_t> source;
        std::optional<std::int64_t> output;
        std::optional<std::int64_t> saved;
        std::optional<double> change;
    };
    // From 1000 to 800 bytes the saving is 200 and the change -200 / 1000 = -0.2. A source of 0 or
    // -5 still has a saving, such as -5 - 800 = -805, but no change, since a share needs a
    // positive source. The smallest 64-bit value minus 1 does not fit the type, so the saving is
    // empty instead of overflowing.
    const Case cases[] = {
        {1000, 800, 200, -0.2},
        {1000, 1200, -200, 0.2},
        {1000, 1000, 0, 0.0},
        {0, 800, -800, nullopt},
        {-5, 800, -805, nullopt},
        {nullopt, 800, nullopt, nullopt},
        {1000, nullopt, nullopt, nullopt},
        {std::numeric_limits<std::int64_t>::min(), 1, nullopt, nullopt},
    };
    for (const Case& c : cases) {
        QualitySummary summary;
        summary.sourceBytes = c.source;
        summary.outputBytes = c.output;
        EXPECT_EQ(summary.savedBytes(), c.saved);
        // An assertion, not an expectation, because it ends the test on a mismatch. Going on would
        // dereference an empty optional below.
        ASSERT_EQ(summary.sizeChange().has_value(), c.change.has_value());
        if (c.change) {
            // Compares with a small tolerance, as fractions such as 0.2 have no exact binary form.
            EXPECT_DOUBLE_EQ(*summary.sizeChange(), *c.change);
        }
    }
}

// Uses the overload that takes a ConversionResult and so checks the step before the rules: that
// each fact is taken from the right field of the result. The objects are changed step by step, so
// the order of the blocks matters.
TEST(QualitySummary, ReadsAConversionResult)
{
    ConversionResult unsupported;
    unsupported.enter(OutputState::ready);
    unsupported.enter(OutputState::processing);
    unsupported.enter(OutputState::failed);
    // The inspection has to exist before its size can be set through the optional. With no size
    // passed to ofResult, these 1000 bytes are the expected source size.
    unsupported.source = SourceInspection{};
    unsupported.source->fileSizeBytes = 1000;
    unsupported.error = EngineError(Category::unsupportedFormat, "Not an image Veltrane can read.");
    const QualitySummary refused = QualitySummary::ofResult(unsupported, nullopt);
    EXPECT_EQ(refused.state, State::unsupported);
    EXPECT_EQ(refused.sourceBytes, 1000);
    EXPECT_EQ(refused.outputBytes, nullopt);

    // The copy keeps the failed state and the inspection. The error must be replaced as well,
    // since unsupportedFormat would decide the verdict whatever the search says.
    ConversionResult missed = unsupported;
    missed.error = EngineError(Category::qualityConflict, "No candidate fits.");
    missed.perceptualSearch = PerceptualSearchReport{};
    // This outcome has to arrive as the targetSizeConflict fact; otherwise the verdict would be
    // qualityFailed and the 52000 bytes would be lost.
    missed.perceptualSearch->outcome = PerceptualSearchReport::Outcome::targetSizeConflict;
    missed.perceptualSearch->bestPassingBytes = 52000;
    const QualitySummary target = QualitySummary::ofResult(missed, nullopt);
    EXPECT_EQ(target.state, State::targetNotMet);
    EXPECT_EQ(target.bestPassingBytes, 52000);

    // Exact pixels are confirmed only when required and identical or visibly identical.
    ConversionResult exported;
    for (const OutputState next :
         {OutputState::ready, OutputState::processing, OutputState::verified, OutputState::exported})
        exported.enter(next);
    exported.source = SourceInspection{};
    exported.source->fileSizeBytes = 1000;
    // Against the inspected 1000 bytes this is a saving, which gives the success tone below. Given
    // a source size of 800 instead, the same result is neutral.
    exported.encodedByteCount = 800;
    exported.verification = OutputVerification{};
    exported.verification->exactPixels.requirement = ExactPixelVerification::Requirement::required;
    exported.verification->exactPixels.outcome = ExactPixelVerification::Outcome::visiblyIdentical;
    const QualitySummary lossless = QualitySummary::ofResult(exported, nullopt);
    EXPECT_EQ(lossless.state, State::losslessVerified);
    EXPECT_EQ(lossless.tone, Tone::success);
    EXPECT_EQ(lossless.outputBytes, 800);
    // A given source size wins over the inspection's.
    EXPECT_EQ(QualitySummary::ofResult(exported, 800).tone, Tone::neutral);

    // The outcome is still visiblyIdentical, so the requirement alone takes the lossless verdict
    // away. No perceptual check has been marked as passed yet, which leaves "quality not
    // verified".
    exported.verification->exactPixels.requirement = ExactPixelVerification::Requirement::notRequired;
    EXPECT_EQ(QualitySummary::ofResult(exported, nullopt).state, State::qualityNotVerified);

    exported.lossless = LosslessReport{};
    // The route alone is enough to report the original as kept, although the output is still 800
    // bytes against 1000.
    exported.lossless->route = LosslessReport::Route::passthrough;
    EXPECT_EQ(QualitySummary::ofResult(exported, nullopt).state, State::alreadyOptimised);

    // The passthrough has to go first, or it would still decide before the passed check that is
    // set next.
    exported.lossless.reset();
    exported.verification->perceptual = PerceptualVerification::passed;
    exported.perceptualSearch = PerceptualSearchReport{};
    exported.perceptualSearch->outcome = PerceptualSearchReport::Outcome::selected;
    exported.perceptualSearch->policyStatus = QualityPolicy::Status::provisional;
    EXPECT_EQ(QualitySummary::ofResult(exported, nullopt).explanation,
              std::string(passedWording) + " Thresholds are provisional.");
    // Only the policy status changes between the two checks, so the added sentence about
    // thresholds depends on it and not on a search having run.
    exported.perceptualSearch->policyStatus = QualityPolicy::Status::visuallyCalibrated;
    EXPECT_EQ(QualitySummary::ofResult(exported, nullopt).explanation, passedWording);
}
