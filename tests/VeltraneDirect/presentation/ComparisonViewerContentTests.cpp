// The comparison viewer's texts and numbers: the messages where an image is
// missing in every phase, the phase label, the stale opacity, and the split's
// pinning and accessible value after steps that round in binary.

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/ComparisonViewerContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

using Phase = PreviewState::Phase;
using Content = ComparisonViewerContent;

// Passing no value for exportableOutput leaves the state without any output, which differs from an
// output that exists but is not exportable. The cases "before any render" and "blocked or skipped"
// depend on that difference. The default gives an exportable output, so most cases name just a
// phase.
PreviewState stateOf(Phase phase, bool stale = false, std::optional<bool> exportableOutput = true)
{
    PreviewState state;
    state.phase = phase;
    state.isStale = stale;
    if (exportableOutput) {
        state.outputID = "s1::ig";
        state.outputIsExportable = *exportableOutput;
    }
    return state;
}

// Takes the state by value and returns the changed copy, so a case can wrap stateOf() inside the
// table's initialiser.
PreviewState withSummary(PreviewState state, QualitySummary::Wording wording)
{
    state.qualitySummary = QualitySummary::worded(wording);
    return state;
}

} // namespace

TEST(ComparisonViewerContent, MessagesWhereAnImageIsMissing)
{
    struct Case {
        std::string name;
        PreviewState state;
        std::string_view reference;
        std::string_view encoded;
    };
    // The two sides part in two cases. A failed phase, or a ready one whose summary says nothing
    // is written, explains itself on the encoded side while the reference side still says there is
    // no preview. In the idle phase the output decides: a non-exportable one points to its status
    // on both sides, while an absent one reads as no preview yet.
    const Case cases[] = {
        {"before any render", stateOf(Phase::idle, false, std::nullopt), "No preview yet", "No preview yet"},
        {"idle, exportable", stateOf(Phase::idle), "No preview yet", "No preview yet"},
        {"blocked or skipped", stateOf(Phase::idle, false, false), "This output is not encoded: see its status.",
         "This output is not encoded: see its status."},
        {"queued", stateOf(Phase::queued), "Rendering preview…", "Rendering preview…"},
        {"rendering", stateOf(Phase::rendering, true), "Rendering preview…", "Rendering preview…"},
        {"failed", stateOf(Phase::failed), "No preview yet",
         "Nothing passed verification, so there is no output to show."},
        {"ready", stateOf(Phase::ready), "No preview yet", "No preview yet"},
        {"ready, nothing would be written",
         withSummary(stateOf(Phase::ready), QualitySummary::Wording::alreadyOptimisedSearchNothingWritten),
         "No preview yet", "The original is already optimised, so there is no smaller output to show."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Content::emptyMessage(c.state), c.reference) << c.name;
        EXPECT_EQ(Content::encodedSideMessage(c.state), c.encoded) << c.name;
    }
}

TEST(ComparisonViewerContent, PhaseLabel)
{
    PreviewState ready = stateOf(Phase::ready);
    // The prepared size is what the ready label prints after "Preview · ". The second ready state
    // leaves it unset, and its label then ends after the separator.
    ready.preparedSize = PixelSize{1080, 1350};
    PreviewState readyWithoutReference = stateOf(Phase::ready);
    struct Case {
        PreviewState state;
        PhaseLabelContent label;
    };
    // The label's last value is true in the queued and rendering rows and false in the others.
    // Staleness changes the text when idle and when rendering, but a stale rendering label still
    // counts as busy.
    const Case cases[] = {
        {stateOf(Phase::idle), {"", {}, false}},
        {stateOf(Phase::idle, true), {"Preview out of date", {}, false}},
        {stateOf(Phase::queued), {"Rendering preview…", {}, true}},
        {stateOf(Phase::rendering), {"Rendering preview…", {}, true}},
        {stateOf(Phase::rendering, true), {"Preview out of date · rendering…", {}, true}},
        {ready, {"Preview · 1080 × 1350 px", symbolName::eye, false}},
        {readyWithoutReference, {"Preview · ", symbolName::eye, false}},
        {stateOf(Phase::failed), {"Preview did not pass verification", symbolName::exclamationmarkTriangle, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Content::phaseLabel(c.state), c.label) << c.label.text;
    }
    // Staleness alone dims the content here: the idle state is shown at 0.55 because its second
    // argument is true, and a fresh ready state stays at full opacity.
    EXPECT_EQ(Content::contentOpacity(stateOf(Phase::idle, true)), 0.55);
    EXPECT_EQ(Content::contentOpacity(stateOf(Phase::ready)), 1.0);
}

TEST(ComparisonViewerContent, SplitPinsAndReadsWholePercent)
{
    // The position is divided by the width and then held within 0 to 1: -30 ÷ 400 is -0.075 and
    // becomes 0, 500 ÷ 400 is 1.25 and becomes 1, and 100 ÷ 400 stays 0.25.
    EXPECT_EQ(Content::splitFractionAt(-30, 400), 0.0);
    EXPECT_EQ(Content::splitFractionAt(500, 400), 1.0);
    EXPECT_EQ(Content::splitFractionAt(100, 400), 0.25);
    EXPECT_EQ(Content::splitFractionAt(0.5, 0), 0.5); // a canvas without width divides by 1

    // A step outwards at either end stays at the end, so the accessible value cannot read 105 or
    // -5 percent.
    EXPECT_EQ(Content::adjustedSplit(1.0, 1), 1.0);
    EXPECT_EQ(Content::splitValue(Content::adjustedSplit(1.0, 1)), "100 percent reference");
    EXPECT_EQ(Content::adjustedSplit(0.0, -1), 0.0);
    // 55.5 percent reads as 55, so a true half percent is cut and not rounded up. The reading has
    // to absorb binary noise without turning into ordinary rounding.
    EXPECT_EQ(Content::splitValue(0.555), "55 percent reference");

    // Steps down and up from the start: every value reads as its own percent,
    // where cutting the binary sums read 44 at 0.45 and 39 at 0.4.
    double fraction = 0.5;
    // Each step is 0.05, fed back into the next call so that rounding errors could add up. The
    // readings go 45, 40 and so on down to 0 at the tenth step.
    for (int step = 1; step <= 10; ++step) {
        fraction = Content::adjustedSplit(fraction, -1);
        EXPECT_EQ(Content::splitValue(fraction), std::to_string(50 - 5 * step) + " percent reference");
    }
    // Carries on from the 0 that the loop above ended at, so twenty steps up read 5, 10 and so on
    // to 100.
    for (int step = 1; step <= 20; ++step) {
        fraction = Content::adjustedSplit(fraction, +1);
        EXPECT_EQ(Content::splitValue(fraction), std::to_string(5 * step) + " percent reference");
    }
    // Compared exactly and not within a tolerance: after thirty steps the fraction must be 1.0
    // itself, with no residue of the binary sums.
    EXPECT_EQ(fraction, 1.0);
    // Raw sums, as a caller that kept its own arithmetic would pass them.
    EXPECT_EQ(Content::splitValue(0.5 - 0.05 - 0.05), "40 percent reference");
    // Seven steps of 0.05 above 0.1 make 0.45 on paper, which the binary sum need not hit exactly.
    EXPECT_EQ(Content::splitValue(0.1 + 0.05 + 0.05 + 0.05 + 0.05 + 0.05 + 0.05 + 0.05), "45 percent reference");
}

TEST(ComparisonViewerContent, ModesAndAspect)
{
    EXPECT_EQ(Content::modeText(Content::Mode::sideBySide), "Side by side");
    EXPECT_EQ(Content::modeText(Content::Mode::split), "Split");
    EXPECT_EQ(Content::modeText(Content::Mode::original), "Original");
    EXPECT_DOUBLE_EQ(Content::aspectRatio({1080, 1350}), 0.8);
    // A height of 0 counts as 1, so the ratio is 100 ÷ 1 instead of a division by zero.
    EXPECT_DOUBLE_EQ(Content::aspectRatio({100, 0}), 100.0);
}

namespace {

// A complete request for the controller calls below. The test hands the result over itself, so the
// photo at this path need not exist.
ConversionRequest previewRequest()
{
    return ConversionRequest(FileURL::fromPath("/pictures/photo.jpg"),
                             PreviewController::previewPlaceholderFolder().appending("photo.png"),
                             TransformRequest::identity(), EncodingSettings::losslessPNG(),
                             OrientationPolicy::normalize, ResourceLimits::defaults(), false,
                             OptimisationRequest::none(), PerceptualAssessmentRequest::none(), false, std::nullopt);
}

} // namespace

TEST(PreviewState, ReadFromTheController)
{
    const auto queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    const auto clock = std::make_shared<veltrane::direct::testing::FakeClock>();
    const auto controller = std::make_shared<PreviewController>(queue, clock);
    const ConversionService service{CodecRegistry::standard(), std::make_shared<ImageIOCodecCapabilityProvider>()};

    // A controller that was shown nothing must read as the default state, so a viewer can start
    // from PreviewState{} and agree with it.
    EXPECT_EQ(PreviewState::of(*controller), PreviewState{});

    PlannedOutput blocked;
    blocked.id = "s1::web";
    blocked.state = OutputState::blocked;
    // Showing an output already gives a summary titled "Estimated", before anything is requested
    // and even though a blocked output is not exportable.
    controller->show(blocked, 5'000'000);
    PreviewState shown = PreviewState::of(*controller);
    EXPECT_EQ(shown.outputID, "s1::web");
    EXPECT_FALSE(shown.outputIsExportable);
    ASSERT_TRUE(shown.qualitySummary.has_value());
    EXPECT_EQ(shown.qualitySummary->title, "Estimated");

    // Copied from the blocked output so that the id stays "s1::web" and the state alone makes it
    // exportable.
    PlannedOutput ready = blocked;
    ready.state = OutputState::ready;
    const ConversionRequest request = previewRequest();
    // Nothing drains the manual queue or moves the fake clock afterwards, so the phase read next
    // is still queued.
    controller->request(ready, request, 5'000'000, service);
    EXPECT_EQ(PreviewState::of(*controller).phase, PreviewState::Phase::queued);

    ConversionPreview preview;
    // Read after request(), so that the result carries the generation of the request just made.
    // The same number must come back as previewGeneration.
    preview.generation = controller->generation().get();
    preview.result.state = OutputState::verified;
    PreparedReferenceDescription prepared;
    prepared.pixelSize = {1080, 1350};
    preview.result.preparedReference = prepared;
    preview.summary.title = "Quality check passed";
    // Hands the result straight to the controller in place of a real render, with the same request
    // that was queued. The ready phase, the prepared size and the new summary title below all come
    // from this one call.
    controller->acceptResult(preview, request);
    const PreviewState accepted = PreviewState::of(*controller);
    EXPECT_EQ(accepted.phase, PreviewState::Phase::ready);
    EXPECT_EQ(accepted.previewGeneration, preview.generation);
    EXPECT_EQ(accepted.preparedSize, (PixelSize{1080, 1350}));
    EXPECT_EQ(accepted.qualitySummary->title, "Quality check passed");
    EXPECT_TRUE(accepted.outputIsExportable);
}
