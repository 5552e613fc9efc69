// What the Background Removal review sheet and the inspector's Background
// Removal and Exceptions sections show: the preview modes, the five states and
// their buttons, the statistics line, the sheet's state over a real model with a
// scripted analysis (a source gone, a late result, a store that fails, analysis
// off), previews drawn on a worker (a mode change that returns at once, an
// overtaken or late result dropped), the inspector's counts and toggle, and the
// exception rows' limit.

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneDirect/presentation/BackgroundRemovalPresentation.h"
#include "VeltraneDirect/presentation/ReviewSheetState.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/IsolationHarness.h"

using namespace veltrane;
using namespace veltrane::direct;
namespace presentation = veltrane::direct::backgroundRemovalPresentation;
using presentation::Preview;
using presentation::ReviewState;
using Status = WorkspaceModel::IsolationStatus;

namespace {

// Sixty-four characters, the length of a SHA-256 digest in hex. The harness gives source s1 this
// same string, so a review built here carries the digest of the source the model holds.
const std::string imported(64, 'a');

// Builds a review whose outcome is offered. With withMask false the outcome stays offered but
// there is no mask, which is the case where the sheet is reviewable and Accept is still disabled.
SubjectReview offered(bool withMask = true, PixelSize maskSize = PixelSize{4, 3})
{
    SubjectReview review;
    review.sourceSHA256 = imported;
    review.assessment.outcome = IsolationAssessment::Outcome::offered();
    // One byte per pixel, all 255, so the buffer's length follows the size: 4 by 3 gives 12 bytes,
    // and the 2,000,000 by 1 mask of the failing store gives 2,000,000.
    if (withMask)
        review.assessment.mask = SubjectMask(
            maskSize, std::vector<std::uint8_t>(static_cast<std::size_t>(maskSize.width * maskSize.height), 255));
    return review;
}

// An offered review whose previews a real preview source draws: a red square
// on a grey field.
SubjectReview drawable() { return veltrane::direct::testing::withDrawnProduct(offered(), 24); }

// A refused review has no mask but still carries the source's digest, so the photograph can be
// kept as it is and that decision tied to the right source.
SubjectReview refused(IsolationRefusal refusal)
{
    SubjectReview review;
    review.sourceSHA256 = imported;
    review.assessment = IsolationAssessment::refused(refusal, IsolationPolicy::standard);
    return review;
}

using veltrane::direct::testing::isolationSource;

// A model on a hand-drained queue whose analysis availability the test sets,
// its one source read, Background Removal on.
struct Harness : veltrane::direct::testing::IsolationHarness {
    // Each harness starts with the single source s1; tests that need none or several call
    // setSources on the model afterwards.
    Harness() : IsolationHarness({isolationSource("s1", imported)}) { }

    // A state whose analysis the test finishes by hand.
    std::shared_ptr<ReviewSheetState> sheet(const std::string& id, std::stop_source* stop = nullptr)
    {
        // The last argument stands in for the analysis: it runs nothing, keeps the completion for
        // the test to call, and hands back a stop source as a running analysis would.
        auto state = ReviewSheetState::make(model, id, RGBColour{0, 0.4, 0.8},
                                            [this, stop](const std::string&, auto completion) {
                                                // There is one slot for the completion. Opening a
                                                // second sheet replaces it, so a test finishes the
                                                // first sheet's analysis before it opens the next.
                                                finishAnalysis = std::move(completion);
                                                // Copies of a stop source share one stop state. The
                                                // copy given to the test therefore sees a stop that
                                                // the sheet requests through the one returned here.
                                                std::stop_source source;
                                                if (stop)
                                                    *stop = source;
                                                return source;
                                            });
        // Callers use finishAnalysis straight after sheet() without draining the queue, so they
        // rely on the analysis having been asked for by the time this call returns.
        state->appear();
        return state;
    }

    // Empty until a sheet asks for an analysis. Calling it while empty throws
    // std::bad_function_call, and the test with analysis off uses that emptiness as proof that
    // nothing started.
    std::function<void(WorkspaceModel::ReviewResult)> finishAnalysis;

    // Holds the model's one worker until the returned promise is kept.
    std::promise<void> occupyWorker()
    {
        // The worker waits on this promise's shared state. If a failed assertion leaves the test
        // early, destroying the promise also ends the wait, so the worker is not left blocked
        // while the harness is torn down.
        std::promise<void> release;
        // share() turns the future into one that can be copied, so the lambda holding it can be
        // copied too. Work submitted after this waits behind it until the promise is kept.
        model->environment().workers->submit([held = release.get_future().share()] { held.wait(); });
        return release;
    }

    // Waits, without running it, until a worker has posted something.
    bool waitForPosted() const
    {
        // The deadline turns a preview that never arrives into a failed assertion instead of a
        // hang. A steady clock keeps the limit right if the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Only the number of waiting entries is read. The posted work stays in the queue, which
        // lets a test change the mode or close the sheet between the drawing and its display.
        while (queue->waiting() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// What a view would do with each preview: records where the PNG was read and
// which modes reached the main thread's half.
struct PreviewRecorder {
    // Atomic, as are the next two fields, because the reader's first half runs on a worker while
    // the test reads the values from its own thread.
    std::atomic<int> reads = 0;
    // Goes from false to true and is not reset, so one read on the wrong thread is enough to fail
    // a later check.
    std::atomic<bool> readOnMainThread = false;
    std::atomic<std::size_t> lastBytes = 0;
    // A plain vector is enough: only the function returned by the reader appends to it, and that
    // runs on the thread that drains the queue.
    std::vector<Preview> shown;
    // Taken when the recorder is built, so the recorder has to be built on the thread that drains
    // the queue for the comparison in reader() to mean anything.
    std::thread::id mainThread = std::this_thread::get_id();

    // Makes a reader that tags its preview with the given mode. The reader keeps a pointer to the
    // recorder, so the recorder must outlive each preview asked for through it.
    ReviewSheetState::PreviewReader reader(Preview mode)
    {
        // The work is split in two: this body receives the PNG, and the function it returns does
        // the showing. A preview dropped between the halves raises reads but adds nothing to
        // shown.
        return [this, mode](std::optional<std::vector<std::uint8_t>> png) -> std::function<void()> {
            ++reads;
            if (std::this_thread::get_id() == mainThread)
                readOnMainThread = true;
            // An absent PNG and an empty one both give 0, which is also the starting value. Tests
            // therefore check the mode in shown beside it.
            lastBytes = png ? png->size() : 0;
            // The mode is captured by value because this function may run after the outer lambda
            // has been destroyed.
            return [this, mode] { shown.push_back(mode); };
        };
    }
};

} // namespace

// Walks the full list of previews, so the expected titles fix the order of the modes as well as
// their spelling.
TEST(BackgroundRemovalPresentation, PreviewModesReadTheirRawValuesExactly)
{
    std::vector<std::string> titles;
    for (Preview preview : presentation::allPreviews()) {
        titles.emplace_back(presentation::rawValue(preview));
        // Each raw value must lead back to its own mode, for example "On white" to Preview::white.
        EXPECT_EQ(presentation::previewFromRaw(presentation::rawValue(preview)), preview);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Original", "Mask", "Transparent", "On white", "On black",
                                                "On colour"}));
    // The lookup is exact: a change of case, a trailing space, an empty string and another
    // spelling of colour each give nothing rather than a near match.
    for (const char* other : {"on white", "ORIGINAL", "Mask ", "", "On color"})
        EXPECT_EQ(presentation::previewFromRaw(other), std::nullopt) << other;
    // The colour argument goes through to the solid mode for Preview::custom. The mask below takes
    // a default colour and still yields the plain overlay mode.
    EXPECT_EQ(presentation::previewMode(Preview::custom, RGBColour{0.1, 0.2, 0.3}),
              IsolationPreviewSource::Mode::solid(RGBColour{0.1, 0.2, 0.3}));
    EXPECT_EQ(presentation::previewMode(Preview::mask, {}), IsolationPreviewSource::Mode::maskOverlay());
    EXPECT_EQ(presentation::previewAccessibleName(Preview::white), "On white preview of the isolated subject");
}

// Runs each row through the three steps a sheet takes: the state from the inputs, then the buttons
// from the state, then the status lines. Unavailability is considered first, then a failure, then
// a missing review, and last the review's own outcome.
TEST(BackgroundRemovalPresentation, StatesTakeTheFirstConditionAndSetTheButtons)
{
    // The two errors differ in category, and the category decides the sentence. Their own
    // messages, "Stopped." and "Broken.", appear in none of the expected lines.
    const EngineError cancelled(EngineError::Category::cancelled, "Stopped.");
    const EngineError broken(EngineError::Category::internalFailure, "Broken.");
    // The first three values after the name are the inputs, and the rest is what they must lead
    // to. Several rows set two conditions at once, to show which one wins.
    struct Row {
        const char* name;
        bool available;
        std::optional<std::string> failure;
        std::optional<SubjectReview> review;
        ReviewState state;
        std::string_view cancelTitle;
        bool keepOriginal;
        bool accept;
        std::vector<std::string> status;
        // Whether Return accepts, when not exactly when Accept acts.
        std::optional<bool> acceptDefault = std::nullopt;
    };
    // An offered review with a mask whose warnings take Return away from Accept: the button stays
    // enabled, but it is no longer the default, as the last row expects.
    SubjectReview leavingOutTheSubject = offered();
    leavingOutTheSubject.assessment.warnings = {IsolationWarning::highCoverage, IsolationWarning::subjectLeftOut};
    // Refused and failed can show the same first sentence, yet they differ: a refusal leaves Keep
    // Original enabled and adds a second line of explanation, while a failure disables it and
    // shows one line.
    const std::vector<Row> rows{
        {"unavailable wins over a review", false, std::nullopt, offered(), ReviewState::unavailable,
         "Cancel Analysis", true, false,
         {"Background Removal and subject-aware crop suggestions need a subject-analysis engine that this computer "
          "does not have, so they are turned off. Manual crop and fit work as usual. You can keep the original "
          "photograph for this image."}},
        {"failure wins over a review", true, std::string(presentation::failureText(cancelled)), offered(),
         ReviewState::failed, "Cancel", false, false, {"Analysis was cancelled. The photograph is unchanged."}},
        {"analysing", true, std::nullopt, std::nullopt, ReviewState::analysing, "Cancel Analysis", false, false,
         {"Analysing the subject on this computer\u2026 The first analysis can take a few seconds while OpenCV "
          "loads."}},
        {"refused as cancelled", true, std::nullopt, refused(IsolationRefusal::cancelled), ReviewState::refused,
         "Cancel", true, false,
         {"Analysis was cancelled. The photograph is unchanged.", std::string(presentation::refusedExplanation)}},
        {"refused as vision failed", true, std::nullopt, refused(IsolationRefusal::visionFailed),
         ReviewState::refused, "Cancel", true, false,
         {"Subject analysis failed. The photograph is unchanged.", std::string(presentation::refusedExplanation)}},
        {"failed by a throw", true, std::string(presentation::failureText(broken)), std::nullopt,
         ReviewState::failed, "Cancel", false, false, {"Subject analysis failed. The photograph is unchanged."}},
        {"refused as unavailable", true, std::nullopt, refused(IsolationRefusal::unavailable), ReviewState::refused,
         "Cancel", true, false,
         {"Background Removal is not available on this computer. Crop and fit still work.",
          std::string(presentation::refusedExplanation)}},
        {"offered with a mask", true, std::nullopt, offered(), ReviewState::reviewable, "Cancel", true, true, {}},
        {"offered without a mask", true, std::nullopt, offered(false), ReviewState::reviewable, "Cancel", true, false,
         {}},
        {"offered, the mask leaving out much of the subject", true, std::nullopt, leavingOutTheSubject,
         ReviewState::reviewable, "Cancel", true, true, {}, false},
    };
    // Used for the first row alone. The unavailable text is taken from such a value, so the status
    // area needs it besides the state.
    const SubjectAnalysisAvailability off(false, false, "Linux 6.1.0");
    const SubjectAnalysisAvailability on(true, true, "Linux 6.1.0");
    for (const Row& row : rows) {
        // The computed state, not the expected one, is passed on below. If the order of the
        // conditions changes, the buttons and the texts of that row fail along with the state.
        const ReviewState state = presentation::reviewState(row.available, row.failure, row.review);
        EXPECT_EQ(state, row.state) << row.name;
        const presentation::ButtonRow buttons = presentation::buttonRow(state, row.review, Status::needsReview);
        EXPECT_EQ(buttons.cancelTitle, row.cancelTitle) << row.name;
        EXPECT_EQ(buttons.keepOriginalEnabled, row.keepOriginal) << row.name;
        EXPECT_EQ(buttons.acceptEnabled, row.accept) << row.name;
        // Rows that leave acceptDefault unset expect the default to follow acceptEnabled. The last
        // row sets it to false while Accept is enabled.
        EXPECT_EQ(buttons.acceptIsDefault, row.acceptDefault.value_or(row.accept)) << row.name;
        EXPECT_FALSE(buttons.showsRestoreOriginal) << row.name;
        std::vector<std::string> status;
        // The loop binds to a member of the returned temporary, which keeps the whole temporary
        // alive until the loop ends.
        for (const presentation::StatusLine& line :
             presentation::statusArea(state, row.available ? on : off, row.failure, row.review, QLocale::c()).lines)
            status.push_back(line.text);
        EXPECT_EQ(status, row.status) << row.name;
    }
    // Restore Original stands in every state while approved, and only then.
    for (Status status : {Status::notNeeded, Status::needsReview, Status::approved, Status::original, Status::stale})
        EXPECT_EQ(presentation::buttonRow(ReviewState::failed, std::nullopt, status).showsRestoreOriginal,
                  status == Status::approved);
}

TEST(BackgroundRemovalPresentation, TheStatisticsLineUsesTheLocalesNumbers)
{
    // The two shares are rounded differently: 0.4237 becomes 42%, without decimals, and 0.0312
    // becomes 3.1%, with one.
    SubjectAnalysis::MaskStatistics statistics;
    statistics.coverage = 0.4237;
    statistics.softFraction = 0.0312;
    EXPECT_EQ(presentation::statisticsLine(statistics, QLocale(QLocale::English, QLocale::UnitedStates)),
              "Subject covers 42% of the frame; 3.1% of pixels are partly covered. These describe the mask's shape; "
              "they are not a measure of its accuracy.");
    // German writes the decimal mark as a comma. Only the number is searched for, so the check
    // does not depend on the sentence around it.
    const std::string german = presentation::statisticsLine(statistics, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_NE(german.find("3,1%"), std::string::npos) << german;
    // The upper end of the range: full coverage reads 100%. The partly covered share keeps its
    // earlier value and is not looked at here.
    statistics.coverage = 1;
    EXPECT_NE(presentation::statisticsLine(statistics, QLocale(QLocale::English, QLocale::UnitedStates))
                  .find("covers 100% of"),
              std::string::npos);

    // No statistics, no line; warnings in the assessment's order.
    SubjectReview review = offered();
    review.assessment.warnings = {IsolationWarning::touchesFrameEdge, IsolationWarning::multipleSubjects};
    const presentation::StatusArea area = presentation::statusArea(
        ReviewState::reviewable, SubjectAnalysisAvailability(true, true, "Linux 6.1.0"), std::nullopt, review,
        QLocale::c());
    // offered() sets no statistics, so the area has none even though the review is reviewable and
    // has a mask.
    EXPECT_EQ(area.statistics, std::nullopt);
    // Asserted rather than expected, because the next line reads the second entry.
    ASSERT_EQ(area.warnings.size(), 2u);
    EXPECT_EQ(area.warnings[1].text, "More than one subject was found; all of them are kept.");
}

TEST(ReviewSheetState, ASourceGoneFromTheQueueFailsWithItsSentence)
{
    Harness harness;
    // The source is removed before the sheet is made, so the sheet has an id with nothing behind
    // it.
    harness.model->setSources({});
    const auto state = ReviewSheetState::make(harness.model, "s1", RGBColour{});
    state->appear(); // the model's own review: no such source
    // The failure arrives through the queue, so the sheet shows it only once the posted work has
    // run.
    harness.queue->drain();
    // With no source there is no file name to show; the title keeps its separator and the space
    // after it.
    EXPECT_EQ(state->title(), "Background Removal \u00B7 ");
    EXPECT_EQ(state->state(), ReviewState::failed);
    EXPECT_EQ(state->statusArea(QLocale::c()).lines.at(0).text, "The image is no longer in the queue.");
    const presentation::ButtonRow buttons = state->buttons();
    EXPECT_EQ(buttons.cancelTitle, "Cancel");
    EXPECT_FALSE(buttons.keepOriginalEnabled);
    EXPECT_FALSE(buttons.acceptEnabled);
    // The actions refuse by themselves and do not lean on the disabled buttons: with no review
    // there is neither a digest nor a mask to record.
    EXPECT_FALSE(state->keepOriginal());
    EXPECT_FALSE(state->accept());
}

TEST(ReviewSheetState, ClosingCancelsTheAnalysisAndALateResultChangesNothing)
{
    Harness harness;
    std::stop_source stop;
    const auto state = harness.sheet("s1", &stop);
    EXPECT_EQ(state->title(), "Background Removal \u00B7 s1.jpg");
    EXPECT_EQ(state->state(), ReviewState::analysing);
    EXPECT_TRUE(state->analysing());
    // Cancelling asks the analysis to stop through the stop source it returned. The test's copy
    // shares that state, which the next line checks.
    EXPECT_TRUE(state->cancel());
    EXPECT_TRUE(stop.stop_requested());
    // The completion is called although the sheet was cancelled, as an analysis that finishes just
    // too late would do. The sheet is still alive, so the result has to be ignored, not merely
    // find nobody there.
    harness.finishAnalysis(std::optional<SubjectReview>(offered()));
    EXPECT_EQ(state->state(), ReviewState::analysing);
    EXPECT_FALSE(state->review());

    // A thrown cancellation reads as the refusal does, but as a failure.
    const auto again = harness.sheet("s1");
    // The completion takes either a review or an error. An error leads to the failed state, where
    // Keep Original is disabled, unlike a refusal with the same sentence.
    harness.finishAnalysis(EngineError(EngineError::Category::cancelled, "Cancelled."));
    EXPECT_EQ(again->state(), ReviewState::failed);
    EXPECT_EQ(*again->failure(), "Analysis was cancelled. The photograph is unchanged.");
}

TEST(ReviewSheetState, AcceptKeepAndRestoreRecordDecisionsAndAFailedStoreStaysOpen)
{
    Harness harness;
    const auto state = harness.sheet("s1");
    harness.finishAnalysis(std::optional<SubjectReview>(offered()));
    ASSERT_EQ(state->state(), ReviewState::reviewable);
    // Accepting stores the mask and records the approval. The status changes within the call, as
    // it is read without draining the queue.
    EXPECT_TRUE(state->accept());
    EXPECT_EQ(harness.model->isolationStatus("s1"), Status::approved);
    EXPECT_TRUE(state->buttons().showsRestoreOriginal);
    // Restoring replaces the approval with a decision for the original. The status becomes
    // original and does not fall back to needing a review.
    EXPECT_TRUE(state->restoreOriginal());
    EXPECT_EQ(harness.model->isolationStatus("s1"), Status::original);

    // A mask no PNG writer takes: the store fails, nothing is recorded, the sheet stays with the message.
    harness.model->approveIsolation(offered(), "s1");
    const auto failing = harness.sheet("s1");
    harness.finishAnalysis(std::optional<SubjectReview>(offered(true, PixelSize{2'000'000, 1})));
    bool told = false;
    // Registered after the analysis has finished, so the notice can only come from the failing
    // accept below.
    failing->setOnChange([&] { told = true; });
    EXPECT_FALSE(failing->accept());
    EXPECT_TRUE(told);
    // Asserted first because the next line looks inside the optional.
    ASSERT_TRUE(failing->acceptFailure());
    EXPECT_FALSE(failing->acceptFailure()->empty());
    // The approval made just before the failing sheet opened is still in force: a failed store
    // does not replace or remove an earlier decision.
    EXPECT_EQ(harness.model->isolationStatus("s1"), Status::approved);

    // Keep Original records the review's digest.
    EXPECT_TRUE(failing->keepOriginal());
    EXPECT_EQ(harness.model->isolationDecisions().at("s1"), IsolationDecision::original(imported));

    // An error without a message would leave the sheet with nothing to say, so a fixed sentence
    // takes its place.
    EXPECT_EQ(presentation::acceptFailureText(EngineError(EngineError::Category::internalFailure, "")), "Try again.");
}

TEST(ReviewSheetState, WithAnalysisOffNothingStartsAndKeepOriginalRecordsTheCurrentDigest)
{
    Harness harness;
    // Has to be set before the sheet is made, since appearing is what decides whether an analysis
    // starts.
    harness.analysisAvailable = false;
    const auto state = harness.sheet("s1");
    EXPECT_FALSE(harness.finishAnalysis);
    EXPECT_EQ(state->state(), ReviewState::unavailable);
    EXPECT_EQ(state->buttons().cancelTitle, "Cancel Analysis");
    EXPECT_TRUE(state->keepOriginal());
    // No review exists here to supply a digest, so the recorded one comes from the source the
    // model holds.
    EXPECT_EQ(harness.model->isolationDecisions().at("s1"), IsolationDecision::original(imported));
}

TEST(ReviewSheetState, TheCustomColourDrawsOnlyWhileOnColourIsShown)
{
    Harness harness;
    const auto state = harness.sheet("s1");
    // A sheet starts on the transparent preview, so choosing it again changes nothing and returns
    // false.
    EXPECT_EQ(state->mode(), Preview::transparent);
    EXPECT_FALSE(state->setMode(Preview::transparent));
    // False means that nothing on screen has to be redrawn. The colour is kept all the same, as
    // the check after switching to the custom mode shows.
    EXPECT_FALSE(state->setCustomColour(RGBColour{1, 0, 0}));
    EXPECT_TRUE(state->setMode(Preview::custom));
    EXPECT_EQ(state->customColour(), (RGBColour{1, 0, 0}));
    // The same call now returns true, because the custom mode is the one on show and its colour
    // has changed.
    EXPECT_TRUE(state->setCustomColour(RGBColour{0, 1, 0}));
    // No preview source (no review yet): nothing to draw, the matte stays.
    EXPECT_EQ(state->renderPreview(), std::nullopt);
}

TEST(ReviewSheetState, AModeChangeReturnsAtOnceAndItsPreviewIsShownOnTheMainQueue)
{
    Harness harness;
    const auto state = harness.sheet("s1");
    harness.finishAnalysis(std::optional<SubjectReview>(drawable()));
    PreviewRecorder recorder;

    // The worker is busy: asking returns without drawing, and nothing shows yet.
    std::promise<void> release = harness.occupyWorker();
    ASSERT_TRUE(state->setMode(Preview::white));
    // The worker is held, so this can return only if the drawing is left to the worker. Were it
    // drawn here, reads would already be 1 below.
    state->requestPreview(recorder.reader(Preview::white));
    EXPECT_TRUE(state->previewPending());
    EXPECT_EQ(recorder.reads, 0);
    // Draining now proves that nothing was posted early: the main queue has no half-finished
    // preview to show.
    harness.queue->drain();
    EXPECT_TRUE(recorder.shown.empty());

    release.set_value();
    // Runs posted work until the sheet no longer waits for a preview. The reading happens on the
    // worker, and the showing on this thread.
    ASSERT_TRUE(harness.queue->runUntil([&] { return !state->previewPending(); }));
    EXPECT_EQ(recorder.shown, std::vector<Preview>{Preview::white});
    EXPECT_FALSE(recorder.readOnMainThread);
    EXPECT_GT(recorder.lastBytes, 0u);

    // A review without a preview source still answers, with no PNG: the matte alone.
    const auto bare = harness.sheet("s1");
    harness.finishAnalysis(std::optional<SubjectReview>(offered()));
    bare->requestPreview(recorder.reader(Preview::mask));
    ASSERT_TRUE(harness.queue->runUntil([&] { return !bare->previewPending(); }));
    EXPECT_EQ(recorder.shown.back(), Preview::mask);
    // The earlier preview left a size above 0 here, so a 0 proves that the reader ran again and
    // was given no PNG.
    EXPECT_EQ(recorder.lastBytes, 0u);
}

TEST(ReviewSheetState, APreviewOvertakenByALaterModeIsDropped)
{
    Harness harness;
    const auto state = harness.sheet("s1");
    harness.finishAnalysis(std::optional<SubjectReview>(drawable()));
    PreviewRecorder recorder;

    // The first preview is drawn and waits on the main queue when the mode changes again.
    ASSERT_TRUE(state->setMode(Preview::black));
    state->requestPreview(recorder.reader(Preview::black));
    // After this the black preview has been read and its second half sits in the queue, unrun.
    // Without the wait the next request might stop it before it draws, and the count of reads
    // could be 1.
    ASSERT_TRUE(harness.waitForPosted());
    ASSERT_TRUE(state->setMode(Preview::original));
    state->requestPreview(recorder.reader(Preview::original));
    ASSERT_TRUE(harness.queue->runUntil([&] { return !state->previewPending(); }));
    // Runs whatever is left after the wait has ended, so an overtaken preview still in the queue
    // would show up in the checks below.
    harness.queue->drain();
    // Both previews were drawn, yet only the later one is shown. The check for being overtaken is
    // therefore made when the second half runs as well.
    EXPECT_EQ(recorder.reads, 2);
    EXPECT_EQ(recorder.shown, std::vector<Preview>{Preview::original});

    // One asked for while another waits for the worker stops the earlier one before it draws.
    std::promise<void> release = harness.occupyWorker();
    state->requestPreview(recorder.reader(Preview::mask));
    state->requestPreview(recorder.reader(Preview::transparent));
    release.set_value();
    ASSERT_TRUE(harness.queue->runUntil([&] { return !state->previewPending(); }));
    // Two requests were made and reads rose by one, from 2 to 3: the mask preview was stopped
    // before its reader was called.
    EXPECT_EQ(recorder.reads, 3);
    EXPECT_EQ(recorder.shown, (std::vector<Preview>{Preview::original, Preview::transparent}));
}

TEST(ReviewSheetState, APreviewArrivingAfterTheSheetClosedTouchesNothing)
{
    enum class Ending { closed, destroyed };
    // Closing leaves the object alive, and resetting the pointer destroys it. The posted function
    // has to cope with both, so each ending gets its own harness and sheet.
    for (const Ending ending : {Ending::closed, Ending::destroyed}) {
        SCOPED_TRACE(ending == Ending::closed ? "closed" : "destroyed");
        Harness harness;
        auto state = harness.sheet("s1");
        harness.finishAnalysis(std::optional<SubjectReview>(drawable()));
        PreviewRecorder recorder;
        state->requestPreview(recorder.reader(Preview::white));
        // Makes sure the drawing is over before the sheet goes away; the case where it has not
        // begun is tested after the loop.
        ASSERT_TRUE(harness.waitForPosted());
        if (ending == Ending::closed)
            state->close();
        else
            state.reset();
        // The posted half runs after the sheet was closed or destroyed, so it must find that out
        // before it uses the sheet or calls the reader's function.
        harness.queue->drain();
        EXPECT_EQ(recorder.reads, 1);
        EXPECT_TRUE(recorder.shown.empty());
        // Null in the destroyed case, where there is no sheet left to ask.
        if (state) {
            EXPECT_FALSE(state->previewPending());
            // A closed sheet asks for nothing more.
            state->requestPreview(recorder.reader(Preview::black));
            EXPECT_FALSE(state->previewPending());
        }
    }

    // Closed while the drawing still waits for the worker: it never starts.
    Harness harness;
    const auto state = harness.sheet("s1");
    harness.finishAnalysis(std::optional<SubjectReview>(drawable()));
    PreviewRecorder recorder;
    std::promise<void> release = harness.occupyWorker();
    state->requestPreview(recorder.reader(Preview::white));
    state->close();
    release.set_value();
    std::promise<void> after;
    // A marker task behind the cancelled one. With a single worker, reaching the marker means that
    // the earlier task has been passed, so a count of 0 reads is final and not just early.
    harness.model->environment().workers->submit([&after] { after.set_value(); });
    after.get_future().wait();
    harness.queue->drain();
    EXPECT_EQ(recorder.reads, 0);
    EXPECT_TRUE(recorder.shown.empty());
}

TEST(InspectorBackgroundRemoval, CountsTogglesAndTheReviewButton)
{
    Harness harness;
    WorkspaceModel& model = *harness.model;
    // The first three sources share one digest, and s4 has none because it is still being read.
    model.setSources({isolationSource("s1", imported), isolationSource("s2", imported),
                      isolationSource("s3", imported), isolationSource("s4", std::nullopt, false)});
    model.approveIsolation(offered(), "s1");
    // The map replaces all decisions, so the approval of s1 is copied into it. The decision for s2
    // names a digest of b's while the source has a's, which makes it stale.
    model.setIsolationDecisions({{"s1", model.isolationDecisions().at("s1")},
                                 {"s2", IsolationDecision::original(std::string(64, 'b'))}});
    const SubjectAnalysisAvailability available(true, true, "Linux 6.1.0");

    presentation::RemovalSectionContent content = presentation::RemovalSectionContent::of(model, available);
    EXPECT_EQ(content.counts, (presentation::IsolationCounts{1, 0, 3})); // s2 stale, s3 none, s4 still reading
    EXPECT_TRUE(content.showsCounts);
    // The review button needs exactly one selected source: none selected here and two below leave
    // it disabled, and s2 alone enables it.
    EXPECT_FALSE(content.reviewEnabled);
    model.setSelection({"s1", "s2"});
    EXPECT_FALSE(presentation::RemovalSectionContent::of(model, available).reviewEnabled);
    model.setSelection({"s2"});
    EXPECT_TRUE(presentation::RemovalSectionContent::of(model, available).reviewEnabled);

    // With removal off the counts are hidden and also zero, although the decisions for s1 and s2
    // are still recorded.
    harness.setRemoval(false);
    content = presentation::RemovalSectionContent::of(model, available);
    EXPECT_FALSE(content.showsCounts);
    EXPECT_EQ(content.counts, presentation::IsolationCounts{});

    const Status statuses[] = {Status::approved, Status::stale, Status::needsReview, Status::original,
                               Status::notNeeded};
    // The counts are approved, original and awaiting review, in that order. Stale and needsReview
    // are added together, which makes 2, and notNeeded is counted nowhere.
    EXPECT_EQ(presentation::isolationCounts(statuses), (presentation::IsolationCounts{1, 1, 2}));

    // The switch is disabled only while analysis is unavailable and it is off.
    EXPECT_EQ(presentation::removalToggle(true, false), (presentation::RemovalToggle{false, true}));
    EXPECT_EQ(presentation::removalToggle(true, true), (presentation::RemovalToggle{true, true}));
    // On while analysis is unavailable: the switch stays enabled, so that it can still be turned
    // off.
    EXPECT_EQ(presentation::removalToggle(false, true), (presentation::RemovalToggle{true, true}));
    EXPECT_EQ(presentation::removalToggle(false, false), (presentation::RemovalToggle{false, false}));
    const SubjectAnalysisAvailability off(false, false, "Linux 6.1.0");
    EXPECT_EQ(presentation::RemovalSectionContent::of(model, off).explanation, off.explanation);
}

TEST(InspectorExceptions, ConflictsThenTheFirstFiftyExceptions)
{
    // Ten more than the limit, so the cut shows: entries 50 to 59 must be missing from the rows.
    std::vector<PreflightReport::Exception> exceptions(60);
    for (std::size_t i = 0; i < exceptions.size(); ++i) {
        exceptions[i].code = ExportIssueCode::crop;
        // Odd entries block and even ones do not, so the first two rows cover both symbols and
        // both colours.
        exceptions[i].blocking = i % 2 == 1;
        exceptions[i].relativePath = "folder/out-" + std::to_string(i) + ".jpg";
        exceptions[i].recovery = "Adjust the crop.";
    }
    const std::vector<presentation::ExceptionRow> rows = presentation::exceptionRows(exceptions);
    ASSERT_EQ(rows.size(), 50u);
    // The last row is entry 49, so the limit keeps the first fifty in their order.
    EXPECT_EQ(rows.back().relativePath, "folder/out-49.jpg");
    EXPECT_EQ(rows[0].title, "Check framing");
    EXPECT_EQ(rows[0].symbol, "exclamationmark.triangle");
    EXPECT_EQ(rows[0].colour, "VTWarning");
    EXPECT_EQ(rows[1].symbol, "xmark.octagon");
    EXPECT_EQ(rows[1].colour, "VTError");
    // The spoken text joins title, path and recovery with commas. The symbol's meaning is not part
    // of it.
    EXPECT_EQ(rows[0].accessibleText(), "Check framing, folder/out-0.jpg, Adjust the crop.");
    // Below the limit the rows match the input one for one, with no padding.
    EXPECT_EQ(presentation::exceptionRows(std::span(exceptions).first(3)).size(), 3u);

    PlanConflict blocking;
    blocking.blocking = true;
    blocking.message = "Too many files.";
    // Its blocking flag is left at the default, and the row expected for it is the plain
    // information one. A conflict that does not block is thus shown more quietly than an exception
    // that does not, which gets a warning.
    PlanConflict note;
    note.message = "A note.";
    const std::vector<PlanConflict> conflicts{blocking, note};
    const std::vector<presentation::ConflictRow> conflictRows = presentation::conflictRows(conflicts);
    EXPECT_EQ(conflictRows[0], (presentation::ConflictRow{"Too many files.", "xmark.octagon", "VTError"}));
    EXPECT_EQ(conflictRows[1], (presentation::ConflictRow{"A note.", "info.circle", "VTTextSecondary"}));
}
