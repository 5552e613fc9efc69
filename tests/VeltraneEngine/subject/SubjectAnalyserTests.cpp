/*
 * Runs SubjectAnalyser against a scripted backend, so that results, failures and cancellation can
 * be set test by test without real image recognition. A test builds a Script, usually from
 * isolatingScript(), changes the part it is about and wraps it in a FakeBackend. The analyser asks
 * that backend for a handler, whose perform answers either the mask step or the saliency step and
 * which generates the scaled mask on request. Handlers count their work in atomics on the backend,
 * read afterwards by tests that kept a pointer to it. Outcomes appear either as an Isolation
 * inside the returned analysis or as an EngineError caught by thrownCategory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "tests/support/PlatformImages.h"

using namespace veltrane;
using platform::InstanceMaskObservation;
using platform::MaskBuffer;
using platform::MaskResult;
using platform::NormalisedRect;
using platform::SaliencyObservation;
using platform::VisionError;
using platform::VisionRequest;
using Isolation = SubjectAnalysis::Isolation;

namespace {

constexpr const char* fakeDomain = "FakeVision";

// What the scripted backend answers, request by request.
struct Script {
    // Takes precedence over maskResults: when it is set, the mask request is left without results.
    std::optional<VisionError> maskError;
    // An absent list, an empty list and an observation without instances are three different
    // answers, and the analyser has to cope with them all.
    std::optional<std::vector<InstanceMaskObservation>> maskResults;
    // Has to be set wherever a mask gets generated, because calling an empty std::function throws
    // std::bad_function_call. It receives the size of the handler's image.
    std::function<MaskResult(std::int64_t width, std::int64_t height)> scaledMask;
    // Makes the saliency step return an error; the two lists below are still written to the
    // requests.
    bool saliencyFails = false;
    std::optional<std::vector<SaliencyObservation>> attention;
    std::optional<std::vector<SaliencyObservation>> objectness;
    // Called inside each perform (0 the mask step, 1 the saliency step) and in
    // the mask generation (2).
    std::function<void(int)> during;
};

// Handlers refer back to this object for the script and the counters, so it has to outlive them.
// The counters are atomic because analyses may be started from several threads.
class FakeBackend : public platform::VisionBackend {
public:
    explicit FakeBackend(Script script) : script_(std::move(script)) { }

    std::string errorDomain() const override { return fakeDomain; }
    Identity identity() const override { return {"fake", "1"}; }
    std::unique_ptr<platform::VisionRequestHandler> makeHandler(const platform::PlatformImage& image) override
    {
        // Lets a test prove that a cancelled analysis stopped before it asked for a handler.
        ++handlers;
        return std::make_unique<Handler>(*this, image.width(), image.height());
    }

    std::atomic<int> handlers{0};
    // Performs in progress at this moment; mask generation is not counted.
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};

private:
    class Handler : public platform::VisionRequestHandler {
    public:
        Handler(FakeBackend& owner, std::int64_t width, std::int64_t height)
            : owner_(owner), width_(width), height_(height)
        {
        }
        std::optional<VisionError> perform(std::span<const std::shared_ptr<VisionRequest>> requests) override
        {
            // Raised before the callback and lowered once the results are in, so a callback that
            // sleeps lengthens the time in which overlapping performs can be noticed.
            const int now = ++owner_.running;
            owner_.mostAtOnce = std::max(owner_.mostAtOnce.load(), now);
            const Script& script = owner_.script_;
            // The first request's kind tells the steps apart. Anything other than a foreground
            // mask counts as saliency, which needs two requests in a fixed order: attention, then
            // objectness.
            const bool maskStep = requests.front()->kind() == VisionRequest::Kind::foregroundInstanceMask;
            if (script.during)
                script.during(maskStep ? 0 : 1);
            std::optional<VisionError> error;
            if (maskStep) {
                if (script.maskError)
                    error = script.maskError;
                else
                    requests.front()->instanceMaskResults = script.maskResults;
            } else {
                requests[0]->saliencyResults = script.attention;
                requests[1]->saliencyResults = script.objectness;
                if (script.saliencyFails)
                    error = VisionError{fakeDomain, 9};
            }
            --owner_.running;
            return error;
        }
        // The observation and the chosen instances are ignored; the script sees just the image
        // size.
        MaskResult generateScaledMask(const InstanceMaskObservation&, std::span<const std::int64_t>) override
        {
            if (owner_.script_.during)
                owner_.script_.during(2);
            return owner_.script_.scaledMask(width_, height_);
        }

    private:
        FakeBackend& owner_;
        std::int64_t width_, height_;
    };

    Script script_;
};

// Plain grey, since the fake takes nothing but the size from it. At the default 8 by 6, the halves
// and quarters used in the script's rectangles land on whole pixels.
platform::PlatformImage photo(std::int64_t width = 8, std::int64_t height = 6)
{
    return veltrane::testing::rgbaImage(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), 0x808080FF));
}

// Returns one observation whose instances are numbered from 1, so a count of 2 gives {1, 2}. A
// count of 0 still returns an observation, with an empty instance list.
std::vector<InstanceMaskObservation> instances(std::int64_t count)
{
    InstanceMaskObservation observation;
    for (std::int64_t i = 0; i < count; ++i)
        observation.allInstances.push_back(i + 1);
    return {observation};
}

// A mask of 255 in the left half, 0 elsewhere, in 8-bit samples.
MaskResult halfMask(std::int64_t width, std::int64_t height)
{
    // Rows are packed, with a stride equal to the width. An odd width rounds the half down: of 9
    // columns, 4 are set to 255.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width * height), 0);
    for (std::int64_t r = 0; r < height; ++r)
        for (std::int64_t c = 0; c < width / 2; ++c)
            (*bytes)[static_cast<std::size_t>(r * width + c)] = 255;
    return MaskResult{MaskBuffer(width, height, width, MaskBuffer::oneComponent8, bytes), std::nullopt};
}

// The successful baseline that tests copy and then alter in one respect. Its rectangles are x, y,
// width and height as fractions of the image, measured from the lower-left corner.
Script isolatingScript()
{
    Script script;
    script.maskResults = instances(2);
    script.scaledMask = halfMask;
    script.attention = std::vector<SaliencyObservation>{{std::vector<NormalisedRect>{{0, 0, 0.5, 0.5}}}};
    script.objectness =
        std::vector<SaliencyObservation>{{std::vector<NormalisedRect>{{0.5, 0.5, 0.5, 0.5}, {0, 0, 0.25, 0.5}}}};
    return script;
}

// Returns the category of the EngineError that the body throws and checks that the error carries
// no context. If nothing is thrown, ADD_FAILURE fails the test even where the returned
// internalFailure is the expected category. Exceptions of other types pass through.
EngineError::Category thrownCategory(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.context().empty());
        return error.category();
    }
    ADD_FAILURE() << "nothing was thrown";
    return EngineError::Category::internalFailure;
}

} // namespace

TEST(SubjectAnalyser, IsolatedAnalysisCarriesMaskStatisticsAndRectangles)
{
    const SubjectAnalyser analyser(std::make_shared<FakeBackend>(isolatingScript()));
    const SubjectAnalysis analysis = analyser.analyse(photo());
    EXPECT_EQ(analysis.imageSize, (PixelSize{8, 6}));
    EXPECT_EQ(analysis.isolation, Isolation::isolated(2));
    ASSERT_TRUE(analysis.mask);
    EXPECT_EQ(analysis.mask->size(), 48u);
    ASSERT_TRUE(analysis.maskStatistics);
    // 4 of 8 columns are 255 in each row, so 24 of 48 pixels count.
    EXPECT_DOUBLE_EQ(analysis.maskStatistics->coverage, 0.5);
    EXPECT_EQ(analysis.maskStatistics->subjectBounds, (PixelRect{0, 0, 4, 6}));
    // The vertical axis is flipped. The attention box fills the lower 3 of 6 rows, so it starts at
    // row 3 from the top; the first object reaches from 0.5 up to 1.0 and so starts at row 0.
    EXPECT_EQ(analysis.attention, (std::vector<PixelRect>{{0, 3, 4, 3}}));
    EXPECT_EQ(analysis.objects, (std::vector<PixelRect>{{4, 0, 4, 3}, {0, 3, 2, 3}}));
    EXPECT_GE(analysis.seconds.mask, 0.0);
}

// Domain and code decide together: 19 is unavailable in the backend's own domain but failed in
// another, and -19 is failed, so the sign matters. The unavailable message gives the code alone,
// while the failed one names the domain as well.
TEST(SubjectAnalyser, OnlyUnsupportedCodesOfTheBackendsDomainAreUnavailable)
{
    const struct {
        const char* domain;
        std::int64_t code;
        std::string isolation; // "unavailable" or "failed"
    } cases[] = {
        {fakeDomain, 16, "unavailable"}, {fakeDomain, 19, "unavailable"}, {fakeDomain, 21, "unavailable"},
        {fakeDomain, 22, "unavailable"}, {fakeDomain, 23, "failed"},      {fakeDomain, 3, "failed"},
        {fakeDomain, -19, "failed"},     {fakeDomain, 0, "failed"},       {"OtherDomain", 19, "failed"},
    };
    for (const auto& c : cases) {
        Script script = isolatingScript();
        script.maskError = VisionError{c.domain, c.code};
        const SubjectAnalysis analysis = SubjectAnalyser(std::make_shared<FakeBackend>(script)).analyse(photo());
        const std::string code = std::to_string(c.code);
        if (c.isolation == "unavailable")
            EXPECT_EQ(analysis.isolation,
                      Isolation::unavailable("OpenCV subject isolation is not supported on this computer (OpenCV "
                                             "error " +
                                             code + ")."));
        else
            EXPECT_EQ(analysis.isolation, Isolation::failed("OpenCV could not isolate a subject (" +
                                                            std::string(c.domain) + " " + code + ")."));
        EXPECT_FALSE(analysis.mask);
        EXPECT_FALSE(analysis.maskStatistics);
        // The saliency step still runs.
        EXPECT_EQ(analysis.objects.size(), 2u) << c.domain << " " << c.code;
    }
}

// Unlike the codes in the table above, this one ends the whole analysis with an exception,
// although the caller requested no stop.
TEST(SubjectAnalyser, CodeOneOfTheDomainThrowsCancelled)
{
    Script script = isolatingScript();
    script.maskError = VisionError{fakeDomain, 1};
    const SubjectAnalyser analyser(std::make_shared<FakeBackend>(script));
    EXPECT_EQ(thrownCategory([&] { (void)analyser.analyse(photo()); }), EngineError::Category::cancelled);
}

TEST(SubjectAnalyser, NoResultOrNoInstanceIsNoSubjectAndSaliencyStillRuns)
{
    // No list, an empty list, and one observation without instances must all lead to the same
    // outcome.
    for (const auto& results : std::vector<std::optional<std::vector<InstanceMaskObservation>>>{
             std::nullopt, std::vector<InstanceMaskObservation>{}, instances(0)}) {
        Script script = isolatingScript();
        script.maskResults = results;
        const SubjectAnalysis analysis = SubjectAnalyser(std::make_shared<FakeBackend>(script)).analyse(photo());
        EXPECT_EQ(analysis.isolation, Isolation::noSubject());
        EXPECT_FALSE(analysis.mask);
        EXPECT_EQ(analysis.attention.size(), 1u);
        EXPECT_EQ(analysis.objects.size(), 2u);
    }
}

// An error while generating the mask is recorded in the isolation instead of being thrown, and its
// message holds the code without the domain.
TEST(SubjectAnalyser, MaskThatCannotBeMadeFailsWithItsCode)
{
    Script script = isolatingScript();
    script.scaledMask = [](std::int64_t, std::int64_t) {
        return MaskResult{std::nullopt, VisionError{fakeDomain, -7}};
    };
    const SubjectAnalysis analysis = SubjectAnalyser(std::make_shared<FakeBackend>(script)).analyse(photo());
    EXPECT_EQ(analysis.isolation, Isolation::failed("The mask could not be read (-7)."));
    EXPECT_FALSE(analysis.maskStatistics);
}

TEST(SubjectAnalyser, MaskOfTheWrongSizeOrFormatIsThrown)
{
    Script script = isolatingScript();
    // The buffer has 9 columns for an image of 8. This mismatch is thrown, in contrast to a mask
    // that the backend reports it cannot make.
    script.scaledMask = [](std::int64_t width, std::int64_t height) { return halfMask(width + 1, height); };
    EXPECT_EQ(thrownCategory([&] { (void)SubjectAnalyser(std::make_shared<FakeBackend>(script)).analyse(photo()); }),
              EngineError::Category::internalFailure);
}

TEST(SubjectAnalyser, FailedSaliencyLeavesTheMaskOutcome)
{
    Script script = isolatingScript();
    script.saliencyFails = true;
    // Two ways of having no rectangles: attention has no result list at all, objectness has an
    // observation whose rectangle list is absent. Both must come out as empty vectors.
    script.attention.reset();
    script.objectness = std::vector<SaliencyObservation>{{std::nullopt}};
    const SubjectAnalysis analysis = SubjectAnalyser(std::make_shared<FakeBackend>(script)).analyse(photo());
    EXPECT_EQ(analysis.isolation, Isolation::isolated(2));
    EXPECT_TRUE(analysis.attention.empty());
    EXPECT_TRUE(analysis.objects.empty());
}

TEST(SubjectAnalyser, CancelledCallerStopsBeforeAnyRequest)
{
    auto backend = std::make_shared<FakeBackend>(isolatingScript());
    std::stop_source source;
    source.request_stop();
    // The analyser takes no token as an argument; the stop reaches it through this scope, which
    // therefore has to exist before analyse is called.
    const Cancellation::Scope scope(source.get_token());
    EXPECT_EQ(thrownCategory([&] { (void)SubjectAnalyser(backend).analyse(photo()); }),
              EngineError::Category::cancelled);
    EXPECT_EQ(backend->handlers.load(), 0);
}

TEST(SubjectAnalyser, CancellationAtEveryStageThrowsCancelledNeverFailed)
{
    // Stage 0: during the mask perform (which then fails with an unrelated error,
    // as a cancelled request may); 1: during the saliency perform; 2: while the
    // mask is generated.
    for (int stage = 0; stage < 3; ++stage) {
        // The flag changes the script at stage 0 alone, so the other two stages run twice with the
        // same script.
        for (const bool performFails : {false, true}) {
            std::stop_source source;
            Script script = isolatingScript();
            // Without a stop, code 3 gives a failed isolation, as the table of codes shows. Here
            // the cancellation has to win over it.
            if (performFails && stage == 0)
                script.maskError = VisionError{fakeDomain, 3};
            // The callback holds the stop source by reference, so the source is declared before
            // the analyser and outlives it.
            script.during = [&, stage](int now) {
                if (now == stage)
                    source.request_stop();
            };
            const SubjectAnalyser analyser(std::make_shared<FakeBackend>(script));
            const Cancellation::Scope scope(source.get_token());
            EXPECT_EQ(thrownCategory([&] { (void)analyser.analyse(photo()); }), EngineError::Category::cancelled)
                << "stage " << stage;
        }
    }
}

// Covers cancellation through the record, with no Scope in place: cancel() reaches a request
// registered earlier, and runAnalysis throws when handed a record that is already cancelled.
TEST(SubjectAnalyser, CancellingTheRecordCancelsRegisteredRequests)
{
    SubjectAnalyser::InFlight inFlight;
    auto first = std::make_shared<VisionRequest>(VisionRequest::Kind::attentionSaliency);
    inFlight.registerRequest(first);
    inFlight.cancel();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_TRUE(inFlight.isCancelled());
    // The body sees the flag at its first check.
    auto backend = std::make_shared<FakeBackend>(isolatingScript());
    EXPECT_EQ(thrownCategory([&] { (void)SubjectAnalyser(backend).runAnalysis(photo(), inFlight); }),
              EngineError::Category::cancelled);
    EXPECT_EQ(backend->handlers.load(), 0);
}

TEST(SubjectAnalyser, AnalysesFromSeveralThreadsNeverOverlap)
{
    Script script = isolatingScript();
    // Without the pause, performs could finish too quickly for an overlap to be noticed.
    script.during = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    auto backend = std::make_shared<FakeBackend>(script);
    const SubjectAnalyser analyser(backend);
    // The tasks use the analyser by reference. Futures from std::async wait for their task when
    // destroyed, and this vector is destroyed before the analyser.
    std::vector<std::future<Isolation>> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(std::async(std::launch::async, [&] { return analyser.analyse(photo()).isolation; }));
    // The blocking entry point has to share the same exclusion as analyse, so it joins the six
    // other calls.
    results.push_back(std::async(std::launch::async, [&] { return analyser.analyseBlocking(photo()).isolation; }));
    for (auto& result : results)
        EXPECT_EQ(result.get(), Isolation::isolated(2));
    EXPECT_EQ(backend->mostAtOnce.load(), 1);
}
