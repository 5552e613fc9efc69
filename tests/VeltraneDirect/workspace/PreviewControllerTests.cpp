// The preview controller on the fake clock and the hand-drained main queue, with
// real conversions of a small photograph on a real worker lane. A gate in the
// conversion holds a render at its staging file, so "while a render converts" is
// a fixed moment rather than a race.

#include "VeltraneDirect/workspace/PreviewController.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

namespace veltrane::direct {
namespace {

using namespace std::chrono_literals;
using Phase = PreviewController::Phase;
namespace fs = std::filesystem;

// Holds conversions that reach it while closed.
class Gate {
public:
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open()
    {
        {
            // The inner scope gives up the mutex before the notification, so a woken conversion
            // need not wait for this thread to release it.
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    // Runs on the worker that converts. An open gate lets it through without counting it; a closed
    // one counts it first and then blocks it until open() is called.
    void pass()
    {
        std::unique_lock lock(mutex_);
        if (closed_)
            ++held_;
        // The test waiting in awaitHeld and the held conversions share one condition variable, so
        // everyone is woken and each checks its own predicate. The wait below releases the mutex,
        // which lets the test read the new count.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
    }
    // Waits until count conversions have been held in all.
    bool awaitHeld(int count)
    {
        std::unique_lock lock(mutex_);
        // Returns false if the count is not reached within 30 seconds, so a conversion that never
        // arrives fails the test instead of hanging it.
        return changed_.wait_for(lock, 30s, [&] { return held_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    // Never goes down, not even on open(). A second hold in the same fixture would have to await a
    // count of 2, since 1 is already met.
    int held_ = 0;
};

PlannedOutput plannedOutput(const char* id, OutputState state, std::vector<ExportIssueCode> issues = {})
{
    PlannedOutput output;
    output.id = id;
    output.fileName = "photo.png";
    output.state = state;
    for (ExportIssueCode code : issues) {
        PlannedIssue issue;
        issue.code = code;
        output.issues.push_back(issue);
    }
    return output;
}

// The order of the members matters. The source path is built from the folder, the controller from
// the queue, clock and lane before it. Destruction runs backwards, so the subscription goes before
// the controller it watches, and the gate outlives the lane whose workers may be inside it.
struct Fixture {
    veltrane::testing::TemporaryDirectory folder;
    fs::path source = folder / "photo.jpg";
    Gate gate;
    std::shared_ptr<testing::ManualMainQueue> queue = std::make_shared<testing::ManualMainQueue>();
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<WorkerPool> lane = std::make_shared<WorkerPool>(PreviewController::laneThreads);
    std::shared_ptr<PreviewController> controller = std::make_shared<PreviewController>(queue, clock, lane);
    ConversionService service{CodecRegistry::standard(), std::make_shared<ImageIOCodecCapabilityProvider>()};
    // The three entries for A share the id o1, so the controller sees one output in different
    // states, while B is another output. The ids, not these names, are what the expectations
    // compare.
    std::map<std::string, PlannedOutput> outputs{
        {"A", plannedOutput("o1", OutputState::ready)},
        {"A blocked", plannedOutput("o1", OutputState::blocked)},
        {"A with alpha issue", plannedOutput("o1", OutputState::requiresReview, {ExportIssueCode::alpha})},
        {"B", plannedOutput("o2", OutputState::ready)},
    };
    std::map<std::string, ConversionRequest> requests;
    // Counts renders that really began. A request that is ended during its pause, or that is
    // answered by the preview already shown, leaves it as it was.
    int rendersStarted = 0;
    Subscription countRenders;

    Fixture()
    {
        std::vector<std::uint32_t> colours;
        // Each channel stays within its byte and cannot spill into its neighbour: the highest
        // values are 39 * 6 = 234, 29 * 8 = 232 and 70 + 63 = 133. The last byte is 0xFF for every
        // pixel.
        for (std::uint32_t y = 0; y < 30; ++y)
            for (std::uint32_t x = 0; x < 40; ++x)
                colours.push_back((x * 6) << 24 | (y * 8) << 16 | (70 + (x ^ y)) << 8 | 0xFF);
        const auto jpeg = ImageIOEncoder::jpeg()
                              ->encode(veltrane::testing::referenceOf(veltrane::testing::rgbaImage(40, 30, colours)),
                                       EncodingSettings::jpeg(0.9))
                              .data;
        veltrane::testing::writeFile(source, std::string(jpeg.begin(), jpeg.end()));
        // "png" and "other png" differ only in the destination's file name, which is enough to
        // make the requests unequal. "missing source" names a file that is never written, so its
        // conversion fails.
        requests.emplace("png", requestFor(source, "a.png"));
        requests.emplace("other png", requestFor(source, "b.png"));
        requests.emplace("missing source", requestFor(folder / "gone.jpg", "a.png"));
        // The hook is set before the service is handed to any request, and it captures the
        // fixture, so the gate must still exist whenever a conversion reaches its staging file.
        service.hooks.afterStaging = [this](const FileURL&) { gate.pass(); };
        countRenders = controller->phase().observe([this] {
            if (*controller->phase() == Phase::rendering)
                ++rendersStarted;
        });
    }
    // A test that stops early may leave the gate closed. Opening it before the members are
    // destroyed lets a held worker run on, where it would otherwise wait for ever.
    ~Fixture() { gate.open(); }

    static ConversionRequest requestFor(const fs::path& source, const char* name)
    {
        return ConversionRequest(FileURL::fromPath(source), PreviewController::previewPlaceholderFolder().appending(name),
                                 TransformRequest::identity(), EncodingSettings::losslessPNG(),
                                 OrientationPolicy::normalize, ResourceLimits::defaults(), false,
                                 OptimisationRequest::none(), PerceptualAssessmentRequest::none(), false, std::nullopt);
    }

    // Turns a request back into its name in the table, so a failed comparison prints "png" against
    // "other png" rather than two whole requests. "?" marks a request that the fixture did not
    // make.
    std::string requestName(const std::optional<ConversionRequest>& request) const
    {
        if (!request)
            return "";
        for (const auto& [name, known] : requests)
            if (known == *request)
                return name;
        return "?";
    }
};

enum class Act {
    request,          // output, settings, bytes
    requestWithout,   // no request: the output cannot be exported
    show,             // output ("" for none), bytes
    advance,          // time
    awaitResult,      // the newest render's result has been applied
    awaitDiscards,    // count
    hold,             // conversions stop at their staging file until released
    awaitHeld,        // count of conversions that reached the gate
    release,
    cancelledResult,  // a cancelled result of the current generation arrives
    markOutOfDate,    // the output shown is being planned again
};

// The defaults describe the commonest request, A as png with 1000 bytes. The helpers below fill
// the fields by position, so reordering them would silently change what a step means wherever the
// types still fit.
struct Step {
    Act act;
    std::string output = "A";
    std::string settings = "png";
    std::optional<std::int64_t> bytes = 1000;
    std::chrono::milliseconds time{0};
    int count = 0;
};

Step request(std::string output, std::string settings, std::optional<std::int64_t> bytes = 1000)
{
    return Step{Act::request, std::move(output), std::move(settings), bytes};
}
Step show(std::string output, std::optional<std::int64_t> bytes = 1000) { return Step{Act::show, std::move(output), "", bytes}; }
Step advance(std::chrono::milliseconds time) { return Step{Act::advance, "", "", std::nullopt, time}; }
// Passes exactly the pause, after which a queued request starts to render. The result still has to
// be awaited, since the conversion runs on a real thread.
const Step settle = advance(PreviewController::settlingPause);
const Step awaitResult{Act::awaitResult};
Step awaitDiscards(int count) { return Step{Act::awaitDiscards, "", "", std::nullopt, 0ms, count}; }
const Step hold{Act::hold};
// One held conversion is enough for the cases here, because each of them closes the gate once and
// for a single render.
const Step awaitHeld{Act::awaitHeld, "", "", std::nullopt, 0ms, 1};
const Step release{Act::release};
const Step markOutOfDate{Act::markOutOfDate};

// "" for none; "=preview" for the preview's own summary.
constexpr const char* ownSummary = "=preview";

struct Expected {
    Phase phase;
    std::int64_t generation;
    // Counts results that arrived after something newer had replaced them. A request ended during
    // its pause never produces a result and adds nothing.
    std::int64_t discarded;
    bool preview;
    bool stale;
    std::string output; // "" for none, else the planned output's id
    std::optional<std::int64_t> bytes;
    // The settings whose result was last taken, empty again after a show. They can remain while a
    // newer request is pending, even for another output: after B is requested, both this and
    // pending read "png".
    std::string accepted;
    std::string pending;
    // Compared with the generation, this shows which requests were answered without converting.
    // Returning to the settings shown raises the generation but not this count.
    int renders;
    std::string summaryTitle;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    Expected expected;
};

// The table below copies this when the program starts, and this in turn copies the steps above it.
// Objects in one source file are initialised from top to bottom, so the order of these definitions
// must stay.
const std::vector<Step> shownPNG = {request("A", "png"), settle, awaitResult};

// The first list is taken by value, so appending to it leaves shownPNG as it was for the other
// cases.
std::vector<Step> after(std::vector<Step> first, const std::vector<Step>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Take the return to the shown settings during a conversion. "png" is generation 1 and is shown;
// "other png" is generation 2 and is held at the gate; "png" again is generation 3 and is answered
// by the preview on screen. Once released, the late result adds one discard, leaving ready, 3
// generations, 1 discard and 2 renders.
const Case cases[] = {
    {"nothing asked yet", {}, {Phase::idle, 0, 0, false, false, "", std::nullopt, "", "", 0, ""}},
    {"equal requests within the pause give one render; the second changes nothing, not even the size",
     {request("A", "png"), advance(100ms), request("A", "png", 2000), settle, awaitResult},
     {Phase::ready, 1, 0, true, false, "o1", 1000, "png", "", 1, ownSummary}},
    {"a request waits out the pause before rendering",
     {request("A", "png"), advance(249ms)},
     {Phase::queued, 1, 0, false, false, "o1", 1000, "", "png", 0, "Estimated"}},
    {"a request for another output clears the preview at once and it is not stale",
     after(shownPNG, {request("B", "png", 3000)}),
     {Phase::queued, 2, 0, false, false, "o2", 3000, "png", "png", 1, "Estimated"}},
    {"other settings for the same output keep the preview on screen, out of date",
     after(shownPNG, {request("A", "other png")}),
     {Phase::queued, 2, 0, true, true, "o1", 1000, "png", "other png", 1, "Preview out of date"}},
    {"returning to the shown settings while another render converts cancels it and its late result is discarded",
     after(shownPNG, {hold, request("A", "other png"), settle, awaitHeld, request("A", "png"), release, awaitDiscards(1)}),
     {Phase::ready, 3, 1, true, false, "o1", 1000, "png", "", 2, ownSummary}},
    {"returning to the shown settings while another render waits out its pause ends it without a discard",
     after(shownPNG, {request("A", "other png"), advance(100ms), request("A", "png"), advance(1s)}),
     {Phase::ready, 3, 0, true, false, "o1", 1000, "png", "", 1, ownSummary}},
    {"a render finishing after a newer request is discarded and the newer one is shown",
     {hold, request("A", "png"), settle, awaitHeld, request("A", "other png"), release, settle, awaitResult,
      awaitDiscards(1)},
     {Phase::ready, 2, 1, true, false, "o1", 1000, "other png", "", 2, ownSummary}},
    {"a render finishing after a newer show is discarded and leaves what show set",
     {hold, request("A", "png"), settle, awaitHeld, show("A"), release, awaitDiscards(1)},
     {Phase::idle, 2, 1, false, false, "o1", 1000, "", "", 1, "Estimated"}},
    {"show of nothing clears everything",
     after(shownPNG, {show("", std::nullopt)}),
     {Phase::idle, 2, 0, false, false, "", std::nullopt, "", "", 1, ""}},
    {"show of the same output once blocked clears its preview",
     after(shownPNG, {show("A blocked")}),
     {Phase::idle, 2, 0, false, false, "o1", 1000, "", "", 1, "Estimated"}},
    {"show of the same output while exportable keeps the preview, out of date",
     after(shownPNG, {show("A")}),
     {Phase::idle, 2, 0, true, true, "o1", 1000, "", "", 1, "Preview out of date"}},
    {"a failed conversion is shown as failed with its own summary",
     {request("A", "missing source"), settle, awaitResult},
     {Phase::failed, 1, 0, true, false, "o1", 1000, "missing source", "", 1, "Processing failed"}},
    {"no preview and an alpha issue estimate incompatible transparency",
     {show("A with alpha issue")},
     {Phase::idle, 1, 0, false, false, "o1", 1000, "", "", 0, "Incompatible transparency"}},
    {"a request without a request is a show",
     after(shownPNG, {Step{Act::requestWithout, "A with alpha issue"}}),
     {Phase::idle, 2, 0, true, true, "o1", 1000, "", "", 1, "Preview out of date"}},
    // The render is over, so nothing is pending any more and the same settings
    // can be asked for again (they would otherwise never render, with the
    // phase stuck at rendering).
    {"nothing shown: a plan being made marks nothing", {markOutOfDate},
     {Phase::idle, 0, 0, false, false, "", std::nullopt, "", "", 0, ""}},
    {"a plan being made marks the preview shown out of date, without rendering",
     after(shownPNG, {markOutOfDate}),
     {Phase::ready, 1, 0, true, true, "o1", 1000, "png", "", 1, "Preview out of date"}},
    {"the plan made asks for the settings shown: the preview is current again",
     after(shownPNG, {markOutOfDate, request("A", "png")}),
     {Phase::ready, 2, 0, true, false, "o1", 1000, "png", "", 1, ownSummary}},
    {"a cancelled result of the newest render ends it and lets its settings be asked for again",
     {request("A", "png"), Step{Act::cancelledResult}, request("A", "png"), settle, awaitResult},
     {Phase::ready, 2, 0, true, false, "o1", 1000, "png", "", 1, ownSummary}},
};

// An ASSERT in here returns only from this function, so a caller that goes on to further steps has
// to ask whether a fatal failure happened.
void perform(Fixture& fixture, const Step& step)
{
    // Null once a case has let the controller go; only the gate's steps follow then.
    PreviewController* const controller = fixture.controller.get();
    // Idle, ready and failed all count as over, provided no task is left. Checking the task as
    // well keeps the wait from ending while something is still scheduled.
    auto renderOver = [&] {
        return !*controller->task() && *controller->phase() != Phase::queued &&
               *controller->phase() != Phase::rendering;
    };
    switch (step.act) {
    case Act::request:
        // The names are looked up with at(), so a misspelt one in the table throws instead of
        // quietly adding an empty entry.
        controller->request(fixture.outputs.at(step.output), fixture.requests.at(step.settings), step.bytes,
                            fixture.service);
        break;
    case Act::requestWithout:
        controller->request(fixture.outputs.at(step.output), std::nullopt, step.bytes, fixture.service);
        break;
    case Act::show:
        // An empty name becomes nullopt, which asks the controller to show no output at all.
        controller->show(step.output.empty() ? std::nullopt : std::optional(fixture.outputs.at(step.output)),
                         step.bytes);
        break;
    case Act::advance:
        fixture.clock->advance(step.time);
        break;
    case Act::awaitResult:
        ASSERT_TRUE(fixture.queue->runUntil(renderOver));
        break;
    case Act::awaitDiscards:
        // The controller's count is a running total, so the step's number means discards since the
        // fixture was made, not since the previous step.
        ASSERT_TRUE(fixture.queue->runUntil([&] { return *controller->discarded() >= step.count; }));
        break;
    case Act::hold:
        fixture.gate.close();
        break;
    case Act::awaitHeld:
        ASSERT_TRUE(fixture.gate.awaitHeld(step.count));
        break;
    case Act::release:
        fixture.gate.open();
        break;
    case Act::markOutOfDate:
        controller->markOutOfDate();
        break;
    // The result is built by hand and given straight to the controller, with neither the clock nor
    // the lane involved. It carries the current generation so that it is not discarded as late. A
    // request must be pending, because its optional is dereferenced without a check.
    case Act::cancelledResult: {
        ConversionPreview cancelled;
        cancelled.generation = *controller->generation();
        cancelled.result.state = OutputState::cancelled;
        cancelled.summary = QualitySummary::worded(QualitySummary::Wording::cancelled);
        controller->acceptResult(std::move(cancelled), **controller->pending());
        break;
    }
    }
}

TEST(PreviewController, FollowsItsCasesOnTheFakeClock)
{
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets its own controller, clock and gate, so generations, discards and render
        // counts start from zero.
        Fixture fixture;
        for (const Step& step : testCase.steps) {
            perform(fixture, step);
            // A step that failed fatally leaves the controller in a state the remaining steps do
            // not expect, so the test ends here and the later cases are not run.
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Whatever is still on its way arrives now and must change nothing expected.
        fixture.queue->drain();

        const PreviewController& controller = *fixture.controller;
        const Expected& expected = testCase.expected;
        EXPECT_EQ(*controller.phase(), expected.phase);
        EXPECT_EQ(*controller.generation(), expected.generation);
        EXPECT_EQ(*controller.discarded(), expected.discarded);
        EXPECT_EQ(controller.preview()->has_value(), expected.preview);
        EXPECT_EQ(*controller.isStale(), expected.stale);
        EXPECT_EQ(controller.output()->has_value() ? std::string((*controller.output())->id) : "", expected.output);
        EXPECT_EQ(*controller.sourceBytes(), expected.bytes);
        EXPECT_EQ(fixture.requestName(*controller.accepted()), expected.accepted);
        EXPECT_EQ(fixture.requestName(*controller.pending()), expected.pending);
        EXPECT_EQ(fixture.rendersStarted, expected.renders);
        const auto summary = controller.qualitySummary();
        // The expected title is read in three ways: empty means no summary at all, the marker
        // means the very summary the preview carries, and other text is compared with the title
        // alone.
        if (expected.summaryTitle.empty()) {
            EXPECT_FALSE(summary);
        } else if (expected.summaryTitle == ownSummary) {
            // Both are asserted first because the next line dereferences the summary and the
            // preview.
            ASSERT_TRUE(summary && controller.preview()->has_value());
            EXPECT_EQ(*summary, (*controller.preview())->summary);
        } else {
            ASSERT_TRUE(summary);
            EXPECT_EQ(summary->title, expected.summaryTitle);
        }
        // In a phase where nothing is under way the controller must not hold on to a task, whether
        // the render finished, failed or was given up.
        if (expected.phase != Phase::queued && expected.phase != Phase::rendering) {
            EXPECT_FALSE(*controller.task());
        }
    }
}

TEST(PreviewController, AReadyPreviewCarriesTheVerifiedOutputAndTheOutOfDateSummaryKeepsItsByteCounts)
{
    Fixture fixture;
    for (const Step& step : shownPNG)
        perform(fixture, step);
    const auto& preview = *fixture.controller->preview();
    // Everything below reads through this preview, so a render that left none stops the test here.
    ASSERT_TRUE(preview);
    EXPECT_TRUE(outputState::isVerified(preview->result.state));
    EXPECT_TRUE(preview->outputData && !preview->outputData->empty());
    EXPECT_TRUE(preview->referencePNG);

    // The same output with other settings keeps its preview on screen. That is why the byte counts
    // of the first render can still be compared after this request.
    perform(fixture, request("A", "other png"));
    const auto outOfDate = fixture.controller->qualitySummary();
    ASSERT_TRUE(outOfDate);
    EXPECT_EQ(outOfDate->state, QualitySummary::State::outdated);
    EXPECT_EQ(outOfDate->explanation, "Settings changed; the preview is being rendered again.");
    EXPECT_EQ(outOfDate->tone, QualitySummary::Tone::neutral);
    EXPECT_EQ(outOfDate->sourceBytes, preview->summary.sourceBytes);
    EXPECT_EQ(outOfDate->outputBytes, preview->summary.outputBytes);
}

TEST(PreviewController, AskingAgainForThePendingRequestNotifiesNobody)
{
    Fixture fixture;
    perform(fixture, request("A", "png"));
    int notified = 0;
    // Observing starts after the first request, so only notifications caused by the repeated one
    // are counted.
    const Subscription counting = fixture.controller->changes().observe([&] { ++notified; });
    // The size differs, 5000 against 1000, but the output and settings are those already pending.
    // The request therefore counts as a repeat and the new size is not announced.
    perform(fixture, request("A", "png", 5000));
    EXPECT_EQ(notified, 0);
    // The placeholder folder is never made.
    EXPECT_EQ(PreviewController::previewPlaceholderFolder().path(), fs::path("/VeltranePreview"));
    EXPECT_FALSE(fs::exists("/VeltranePreview"));
}

TEST(PreviewController, ARenderStillConvertingWhenTheControllerGoesFinishesAndIsDropped)
{
    Fixture fixture;
    // The gate is closed before the pause runs out, so the render is sure to stop at its staging
    // file and cannot finish before the controller goes.
    perform(fixture, hold);
    perform(fixture, request("A", "png"));
    perform(fixture, settle);
    perform(fixture, awaitHeld);
    std::weak_ptr<PreviewController> gone = fixture.controller;
    fixture.controller.reset();
    // The fixture's pointer was the last strong one. The conversion held on the lane must not keep
    // the controller alive, or this would fail.
    EXPECT_TRUE(gone.expired());
    perform(fixture, release);
    // The lane finishes the conversion (it is not cancelled) and posts its result,
    // which finds no controller.
    for (int waited = 0; fixture.queue->waiting() == 0 && waited < 30000; ++waited)
        std::this_thread::sleep_for(1ms);
    // Exactly one callback was waiting: the finished render's result. Running it after the
    // controller is gone must do no harm, which is why it is drained here and not just counted.
    EXPECT_EQ(fixture.queue->drain(), 1u);
}

} // namespace
} // namespace veltrane::direct
