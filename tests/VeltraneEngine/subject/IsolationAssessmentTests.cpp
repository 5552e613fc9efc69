/*
 * Checks how an analysis of a picture's subject is turned into an offer or a refusal, and which
 * warnings go with an offer. Most tests build a SubjectAnalysis with hand-set statistics, pass it
 * with an IsolationPolicy to subjectIsolation::assess and compare the resulting
 * IsolationAssessment. Thresholds are probed on both sides, and NaN is used to show which way a
 * comparison falls when it cannot succeed. Other tests fix the policy's margin arithmetic and the
 * names, sentences and JSON forms that refusals and warnings are given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/subject/IsolationAssessment.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"
#include "VeltraneEngine/subject/SubjectIsolation.h"

using namespace veltrane;

namespace {

using Refusal = IsolationRefusal;
using Warning = IsolationWarning;
using Outcome = IsolationAssessment::Outcome;

// An isolated analysis of a width × height image whose statistics are set by hand.
SubjectAnalysis isolated(std::int64_t width, std::int64_t height, double coverage, std::optional<PixelRect> bounds,
                         std::int64_t instances = 1, double softFraction = 0)
{
    SubjectAnalysis analysis;
    analysis.imageSize = {width, height};
    analysis.isolation = SubjectAnalysis::Isolation::isolated(instances);
    // The bytes are all 255 whatever coverage is passed. Cases with a coverage of 0.3 are still
    // offered, so the verdict follows the statistics; of the bytes, these tests vary only their
    // presence and their number.
    analysis.mask = std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), 255);
    SubjectAnalysis::MaskStatistics statistics;
    statistics.coverage = coverage;
    statistics.softFraction = softFraction;
    statistics.subjectBounds = bounds;
    analysis.maskStatistics = statistics;
    return analysis;
}

// Spans 10 to 30 on both axes, which leaves 10 pixels on every side of the 40 × 40 images. The
// standard margin there is 2, as 40 × 0.005 = 0.2 is raised to the minimum, so this rectangle
// never brings an edge warning.
const PixelRect middle{10, 10, 20, 20};

} // namespace

TEST(IsolationPolicy, EdgeMarginIsTheRoundedFractionOfTheShorterSideAtLeastTheMinimum)
{
    const IsolationPolicy standard = IsolationPolicy::standard;
    // The shorter side decides, whichever way the picture is turned: 3000 × 0.005 = 15.
    EXPECT_EQ(standard.edgeMargin(4000, 3000), 15);
    EXPECT_EQ(standard.edgeMargin(3000, 4000), 15);
    EXPECT_EQ(standard.edgeMargin(300, 900), 2);  // 1.5 rounds up to 2
    EXPECT_EQ(standard.edgeMargin(200, 900), 2);  // 1.0, raised to the minimum
    EXPECT_EQ(standard.edgeMargin(700, 900), 4);  // 3.5 rounds away from zero
    EXPECT_EQ(standard.edgeMargin(1100, 900), 5); // 4.5 likewise

    IsolationPolicy odd = standard;
    // None of these fractions gives a product that an integer can hold, and converting such a
    // double to an integer is undefined in C++. The margin must therefore fall back to the minimum
    // of 2 before any conversion.
    for (const double fraction : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        odd.edgeMarginFraction = fraction;
        EXPECT_EQ(odd.edgeMargin(4000, 3000), 2) << fraction;
    }
}

TEST(IsolationPolicy, JSONFormOfTheStandardPolicy)
{
    const Json json = IsolationPolicy::standard.toJson();
    EXPECT_EQ(json, Json::parse(R"({"maxCoverage":0.85,"edgeMarginFraction":0.005,"edgeMarginMinimum":2,
                                    "softEdgeWarning":0.02})"));
    EXPECT_EQ(IsolationPolicy::fromJson(json), IsolationPolicy::standard);
    // The margin minimum is a whole number of pixels, so 2.5 is rejected and not cut down to 2.
    Json fractional = json;
    fractional["edgeMarginMinimum"] = 2.5;
    EXPECT_THROW(IsolationPolicy::fromJson(fractional), JsonDecodingError);
}

TEST(IsolationVocabulary, CaseNamesAndSentences)
{
    // The names are compared by position, so this list has to keep the order of allCases.
    const char* refusals[] = {"noSubject",        "visionFailed",  "emptyMask",   "invalidMask",
                              "coverageExceeded", "resourceLimit", "unavailable", "cancelled"};
    const auto allRefusals = isolationRefusalNames.allCases();
    for (std::size_t i = 0; i < allRefusals.size(); ++i) {
        EXPECT_EQ(isolationRefusalNames.name(allRefusals[i]), refusals[i]);
        EXPECT_FALSE(message(allRefusals[i]).empty());
    }
    EXPECT_EQ(message(Refusal::unavailable), "Background Removal is not available on this computer. Crop and fit "
                                             "still work.");
    EXPECT_EQ(message(Refusal::coverageExceeded), "The subject fills almost the whole frame, so it cannot be "
                                                  "separated reliably. The photograph is unchanged.");
    const char* warnings[] = {"touchesFrameEdge", "softEdges", "highCoverage", "multipleSubjects", "subjectLeftOut"};
    const auto allWarnings = isolationWarningNames.allCases();
    // Asserted, not merely expected: the loop below indexes the plain array by the size of
    // allWarnings and would run past its end if the two differed.
    ASSERT_EQ(allWarnings.size(), std::size(warnings));
    for (std::size_t i = 0; i < allWarnings.size(); ++i)
        EXPECT_EQ(isolationWarningNames.name(allWarnings[i]), warnings[i]);
    // An offer is a bare string, while a refusal is an object that carries its reason, so a reader
    // has to handle both shapes.
    EXPECT_EQ(Outcome::offered().toJson(), "offered");
    EXPECT_EQ(Outcome::refused(Refusal::emptyMask).toJson(), Json::parse(R"({"refused":"emptyMask"})"));
}

TEST(SubjectIsolation, RefusalErrorCategoryAndExactlyTwoContextEntries)
{
    for (const Refusal refusal : isolationRefusalNames.allCases()) {
        const EngineError error = subjectIsolation::refusalError(refusal, "own sentence");
        // Cancellation and the resource limit keep categories of their own, and every other
        // refusal counts as an invalid request.
        const auto expected = refusal == Refusal::cancelled       ? EngineError::Category::cancelled
                              : refusal == Refusal::resourceLimit ? EngineError::Category::resourceLimitExceeded
                                                                  : EngineError::Category::invalidRequest;
        // Comparing the whole error also pins the sentence, which is passed through unchanged, and
        // fails if a third context entry appears.
        EXPECT_EQ(error,
                  EngineError(expected, "own sentence",
                              {{"issue", "isolation"}, {"refusal", std::string(isolationRefusalNames.name(refusal))}}));
    }
}

TEST(SubjectIsolation, AnalysesThatAreNotIsolatedAreRefusedWithTheirStatistics)
{
    // The mask and statistics are good enough for an offer, so the isolation state alone has to
    // cause the refusal.
    SubjectAnalysis base = isolated(40, 40, 0.3, middle);
    const struct {
        SubjectAnalysis::Isolation isolation;
        Refusal refusal;
    } cases[] = {
        {SubjectAnalysis::Isolation::unavailable("no backend"), Refusal::unavailable},
        {SubjectAnalysis::Isolation::failed("it broke"), Refusal::visionFailed},
        {SubjectAnalysis::Isolation::noSubject(), Refusal::noSubject},
    };
    IsolationPolicy policy;
    // Differs from the standard 0.85, so the last check below proves that the assessment keeps the
    // policy it was given.
    policy.maxCoverage = 0.7;
    for (const auto& c : cases) {
        SubjectAnalysis analysis = base;
        analysis.isolation = c.isolation;
        const IsolationAssessment assessment = subjectIsolation::assess(analysis, policy);
        EXPECT_EQ(assessment.outcome, Outcome::refused(c.refusal));
        EXPECT_FALSE(assessment.mask);
        // The mask is withheld, yet the statistics still travel with the refusal.
        EXPECT_EQ(assessment.statistics, base.maskStatistics);
        EXPECT_TRUE(assessment.warnings.empty());
        EXPECT_EQ(assessment.instances, 0);
        EXPECT_EQ(assessment.policy, policy);
    }
}

TEST(SubjectIsolation, IsolatedAnalysesThatCannotBeOffered)
{
    // Besides returning the reason, this checks for every case that a refusal has no mask, no
    // warnings and an instance count of 0, although the analysis itself reports one instance.
    const auto refusalOf = [](const SubjectAnalysis& analysis, IsolationPolicy policy = IsolationPolicy::standard) {
        const IsolationAssessment assessment = subjectIsolation::assess(analysis, policy);
        EXPECT_FALSE(assessment.mask);
        EXPECT_EQ(assessment.instances, 0);
        EXPECT_TRUE(assessment.warnings.empty());
        return assessment.outcome.refusal();
    };
    SubjectAnalysis noBytes = isolated(40, 40, 0.3, middle);
    noBytes.mask.reset();
    EXPECT_EQ(refusalOf(noBytes), Refusal::invalidMask);
    SubjectAnalysis noStatistics = isolated(40, 40, 0.3, middle);
    noStatistics.maskStatistics.reset();
    EXPECT_EQ(refusalOf(noStatistics), Refusal::invalidMask);
    SubjectAnalysis shortMask = isolated(40, 40, 0.3, middle);
    // Leaves 1599 bytes where 40 × 40 needs 1600; the length must match the image size exactly.
    shortMask.mask->pop_back();
    EXPECT_EQ(refusalOf(shortMask), Refusal::invalidMask);

    // Missing bounds mean an empty mask even though the coverage says 0.3.
    EXPECT_EQ(refusalOf(isolated(40, 40, 0.3, std::nullopt)), Refusal::emptyMask);
    // NaN compares false with everything, so coverage has to prove itself greater than zero;
    // testing only for zero or less would let NaN through.
    for (const double coverage : {0.0, -0.1, std::nan("")})
        EXPECT_EQ(refusalOf(isolated(40, 40, coverage, middle)), Refusal::emptyMask) << coverage;

    // Just over the maximum of 0.85. Exactly 0.85 is still offered, as the next test shows.
    EXPECT_EQ(refusalOf(isolated(40, 40, 0.8500001, middle)), Refusal::coverageExceeded);
    // With a NaN maximum no coverage can be shown to be within the limit, so even 0.1 is refused.
    IsolationPolicy noMaximum;
    noMaximum.maxCoverage = std::nan("");
    EXPECT_EQ(refusalOf(isolated(40, 40, 0.1, middle), noMaximum), Refusal::coverageExceeded);
}

TEST(SubjectIsolation, OfferCarriesTheMaskInstancesAndStatistics)
{
    // Coverage sits exactly on the maximum, which is allowed but high enough for a warning, and
    // three instances bring the second one.
    const SubjectAnalysis analysis = isolated(40, 40, 0.85, middle, 3);
    const IsolationAssessment assessment = subjectIsolation::assess(analysis, IsolationPolicy::standard);
    ASSERT_TRUE(assessment.outcome.isOffered());
    ASSERT_TRUE(assessment.mask);
    EXPECT_EQ(*assessment.mask, SubjectMask({40, 40}, *analysis.mask));
    EXPECT_EQ(assessment.instances, 3);
    EXPECT_EQ(assessment.statistics, analysis.maskStatistics);
    EXPECT_EQ(assessment.warnings, (std::vector<Warning>{Warning::highCoverage, Warning::multipleSubjects}));
}

TEST(SubjectIsolation, TakingTheMaskGivesTheSameVerdictWithoutCopyingTheBytes)
{
    SubjectAnalysis shortMask = isolated(40, 40, 0.3, middle);
    shortMask.mask->pop_back();
    SubjectAnalysis noSubject = isolated(40, 40, 0.3, middle);
    noSubject.isolation = SubjectAnalysis::Isolation::noSubject();
    // One offer and three different refusals, because the mask is to be taken in either case. All
    // four hold mask bytes, which the pointer read in the loop depends on.
    const SubjectAnalysis cases[] = {
        isolated(40, 40, 0.8, {{0, 0, 40, 40}}, 2, 0.5), // offered, every warning
        isolated(40, 40, 0.9, middle),                   // coverage exceeded
        shortMask,
        noSubject,
    };
    for (const SubjectAnalysis& original : cases) {
        const IsolationAssessment copied = subjectIsolation::assess(original, IsolationPolicy::standard);
        // assessTakingMask changes its argument, so it works on a copy and the original remains
        // for comparison.
        SubjectAnalysis analysis = original;
        // Noted before the call: an equal address afterwards shows that the buffer was handed
        // over, whereas a copy would live elsewhere.
        const std::uint8_t* bytes = analysis.mask->data();
        const IsolationAssessment taken = subjectIsolation::assessTakingMask(analysis, IsolationPolicy::standard);
        EXPECT_EQ(taken.outcome, copied.outcome);
        EXPECT_EQ(taken.mask, copied.mask);
        EXPECT_EQ(taken.warnings, copied.warnings);
        EXPECT_EQ(taken.instances, copied.instances);
        EXPECT_EQ(taken.statistics, copied.statistics);
        if (taken.mask) {
            EXPECT_EQ(taken.mask->bytes().data(), bytes);
        }
        // The analysis gives up its bytes whatever the verdict, and keeps the rest.
        EXPECT_FALSE(analysis.mask);
        EXPECT_EQ(analysis.maskStatistics, original.maskStatistics);
        EXPECT_EQ(analysis.isolation, original.isolation);
        EXPECT_EQ(analysis.imageSize, original.imageSize);
    }
}

TEST(SubjectIsolation, FrameEdgeWarningUsesTheStrictInsetNotTheStatisticsFlag)
{
    // 300 × 400: the margin is 2, so bounds must start at 3 and end 3 before the far edges.
    const struct {
        // The first case ends at 3 + 294 = 297, exactly 3 short of 300, and passes. Each of the
        // next four breaks one side only: {2, 3, 295, 394} still ends at 297 but starts at 2, and
        // {3, 3, 295, 394} ends at 298.
        PixelRect bounds;
        bool warned;
    } cases[] = {
        {{3, 3, 294, 394}, false}, {{2, 3, 295, 394}, true}, {{3, 2, 294, 395}, true},
        {{3, 3, 295, 394}, true},  {{3, 3, 294, 395}, true}, {{0, 0, 300, 400}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bounds.description());
        SubjectAnalysis analysis = isolated(300, 400, 0.2, c.bounds);
        // Set to the opposite of the expected answer, so an assessment that relied on this flag
        // would fail every case.
        analysis.maskStatistics->touchesEdge = !c.warned;
        const auto warnings = subjectIsolation::assess(analysis, IsolationPolicy::standard).warnings;
        EXPECT_EQ(warnings, c.warned ? std::vector<Warning>{Warning::touchesFrameEdge} : std::vector<Warning>{});
    }
}

TEST(SubjectIsolation, WarningThresholdsAreStrict)
{
    const auto warningsOf = [](double coverage, double softFraction, std::int64_t instances) {
        return subjectIsolation::assess(isolated(40, 40, coverage, middle, instances, softFraction),
                                        IsolationPolicy::standard)
            .warnings;
    };
    using List = std::vector<Warning>;
    // Two thirds of the maximum coverage, 0.85, is about 0.56667, which lies between the two
    // coverages tried here. The soft fraction of 0.02 equals its threshold and stays silent, while
    // 0.0201 below warns.
    EXPECT_EQ(warningsOf(0.5666, 0.02, 1), List{});
    EXPECT_EQ(warningsOf(0.5667, 0.02, 1), List{Warning::highCoverage});
    EXPECT_EQ(warningsOf(0.3, 0.0201, 1), List{Warning::softEdges});
    EXPECT_EQ(warningsOf(0.3, 0.0, 2), List{Warning::multipleSubjects});

    // Trips all four conditions at once. The vectors are compared in order, so the sequence of the
    // warnings is fixed and not only their presence.
    SubjectAnalysis everything = isolated(40, 40, 0.8, {{0, 0, 40, 40}}, 2, 0.5);
    EXPECT_EQ(subjectIsolation::assess(everything, IsolationPolicy::standard).warnings,
              (List{Warning::touchesFrameEdge, Warning::softEdges, Warning::highCoverage, Warning::multipleSubjects}));
}

TEST(SubjectIsolation, AMaskLeavingOutWhatThePictureShowsAsSubjectWarnsAndAsksForAComparison)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Either share is enough on its own, and a reassuring 0.0 in one does not cancel the other. An
    // absent share says nothing, but NaN warns, because it cannot be shown to be within the limit.
    const struct {
        const char* name;
        std::optional<double> alphaLeftOut;
        std::optional<double> sureLeftOut;
        bool warned;
    } cases[] = {
        {"neither says anything", std::nullopt, std::nullopt, false},
        {"the alpha kept whole", 0.0, std::nullopt, false},
        {"a fifth of the alpha, exactly", 0.2, std::nullopt, false},
        {"more than a fifth of the alpha", 0.2001, std::nullopt, true},
        {"most of the alpha", 0.8, 0.0, true},
        {"what the analysis was sure of", std::nullopt, 0.35, true},
        {"a share that is not a number", nan, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SubjectAnalysis analysis = isolated(40, 40, 0.3, middle);
        analysis.alphaSubjectLeftOut = c.alphaLeftOut;
        analysis.sureSubjectLeftOut = c.sureLeftOut;
        const IsolationAssessment assessment = subjectIsolation::assess(analysis, IsolationPolicy::standard);
        // A left-out subject only adds a warning and the request for a comparison; the mask is
        // still offered.
        EXPECT_TRUE(assessment.outcome.isOffered()) << c.name;
        EXPECT_EQ(assessment.warnings,
                  c.warned ? std::vector<Warning>{Warning::subjectLeftOut} : std::vector<Warning>{})
            << c.name;
        EXPECT_EQ(assessment.needsComparison(), c.warned) << c.name;
    }
    // Listed last, after the others; a refusal asks for nothing.
    SubjectAnalysis everything = isolated(40, 40, 0.8, {{0, 0, 40, 40}}, 2, 0.5);
    everything.alphaSubjectLeftOut = 0.5;
    EXPECT_EQ(subjectIsolation::assess(everything, IsolationPolicy::standard).warnings,
              (std::vector<Warning>{Warning::touchesFrameEdge, Warning::softEdges, Warning::highCoverage,
                                    Warning::multipleSubjects, Warning::subjectLeftOut}));
    // Coverage of 0.9 exceeds 0.85, so this is refused. The left-out share of 0.5 would have asked
    // for a comparison had the mask been offered.
    SubjectAnalysis tooLarge = isolated(40, 40, 0.9, middle);
    tooLarge.alphaSubjectLeftOut = 0.5;
    EXPECT_FALSE(subjectIsolation::assess(tooLarge, IsolationPolicy::standard).needsComparison());
}

TEST(IsolationAssessment, RefusedByTheReviewCarriesOnlyThePolicy)
{
    IsolationPolicy policy;
    // Moved away from the standard 0.02, so the policy check cannot pass with a default policy.
    policy.softEdgeWarning = 0.5;
    // Built from a reason and a policy without any analysis, hence no statistics, unlike the
    // refusals that assess returns.
    const IsolationAssessment assessment = IsolationAssessment::refused(Refusal::resourceLimit, policy);
    EXPECT_EQ(assessment.outcome, Outcome::refused(Refusal::resourceLimit));
    EXPECT_FALSE(assessment.mask);
    EXPECT_FALSE(assessment.statistics);
    EXPECT_TRUE(assessment.warnings.empty());
    EXPECT_EQ(assessment.instances, 0);
    EXPECT_EQ(assessment.policy, policy);
    const Json json = assessment.toJson();
    EXPECT_EQ(json["outcome"], Json::parse(R"({"refused":"resourceLimit"})"));
    // Absent statistics leave the key out altogether; they are not written as null.
    EXPECT_FALSE(json.contains("statistics"));
}
