// Real photographs through the real conversion service on a real worker: the
// pause stays on the fake clock, the results come back through the hand-drained
// main queue, and no preview folder outlives its render.

#include "VeltraneDirect/workspace/PreviewController.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/TemporaryDirectory.h"

namespace veltrane::direct {
namespace {

using namespace std::chrono_literals;
using Phase = PreviewController::Phase;
namespace fs = std::filesystem;

// Points the system's temporary folder at a folder of the test's own, so that
// other processes' previews do not count.
class TemporaryFolderOverride {
public:
    explicit TemporaryFolderOverride(const fs::path& folder)
    {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer hold the old text afterwards.
        if (const char* previous = std::getenv("TMPDIR"))
            previous_ = previous;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderOverride()
    {
        // An empty optional means the variable was not set before, and it is then removed again.
        // Setting it to an empty string would leave a different environment for later tests in the
        // process.
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> previous_;
};

int previewFoldersIn(const fs::path& folder)
{
    // Only direct children of the folder are looked at, and they are matched by the start of their
    // name alone.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().starts_with(conversionPreview::folderPrefix) ? 1 : 0;
    return count;
}

// Only the source, the file name and the encoding vary between requests. Everything else is fixed,
// so two requests for the same photograph differ by their quality alone.
ConversionRequest requestFor(const fs::path& source, const char* name, EncodingSettings encoding)
{
    return ConversionRequest(FileURL::fromPath(source), PreviewController::previewPlaceholderFolder().appending(name),
                             TransformRequest::identity(), std::move(encoding), OrientationPolicy::normalize,
                             ResourceLimits::defaults(), false, OptimisationRequest::none(),
                             PerceptualAssessmentRequest::none(), false, std::nullopt);
}

TEST(PreviewControllerRender, RendersAJpegAndAPngUntilReadyAndLeavesNoPreviewFolderAfterSupersededRequests)
{
    veltrane::testing::TemporaryDirectory sources;
    veltrane::testing::TemporaryDirectory temporary;
    const fs::path jpeg = sources / "photo.jpg";
    const fs::path png = sources / "logo.png";
    // The fixed seed gives the same plasma picture on each run. A tool that fails stops the test
    // before anything is rendered.
    ASSERT_TRUE(veltrane::testing::runTool("convert -seed 7 -size 640x480 plasma:fractal -quality 90 " + jpeg.string()));
    ASSERT_TRUE(veltrane::testing::runTool("convert -size 320x200 radial-gradient:'rgba(255,0,0,1)-rgba(0,0,255,0.2)' " +
                                           png.string()));
    // Being declared after the temporary directory, this is destroyed before it, so TMPDIR is put
    // back while the folder it points to still exists.
    const TemporaryFolderOverride redirected(temporary.path());

    auto queue = std::make_shared<testing::ManualMainQueue>();
    auto clock = std::make_shared<testing::FakeClock>();
    auto lane = std::make_shared<WorkerPool>(PreviewController::laneThreads);
    auto controller = std::make_shared<PreviewController>(queue, clock, lane);
    const ConversionService service(CodecRegistry::standard(), std::make_shared<ImageIOCodecCapabilityProvider>());
    PlannedOutput photo;
    photo.id = "photo";
    PlannedOutput logo;
    logo.id = "logo";
    // A failed render also ends the wait. The assertion after it can then print the preview's
    // explanation at once, where waiting for ready alone would run into the time limit.
    auto rendered = [&] {
        return *controller->phase() == Phase::ready || *controller->phase() == Phase::failed;
    };

    controller->request(photo, requestFor(jpeg, "photo.jpg", EncodingSettings::jpeg(0.8)), 1000, service);
    // Nothing converts until the pause has passed on the fake clock. Without this step the wait
    // below would find the request still queued.
    clock->advance(PreviewController::settlingPause);
    ASSERT_TRUE(queue->runUntil(rendered));
    ASSERT_EQ(*controller->phase(), Phase::ready) << (*controller->preview())->summary.explanation;
    EXPECT_TRUE((*controller->preview())->outputData);

    controller->request(logo, requestFor(png, "logo.png", EncodingSettings::losslessPNG()), std::nullopt, service);
    // The logo is another output, so the photograph's preview must be gone as soon as the request
    // returns, before the clock moves or the queue runs.
    EXPECT_FALSE(controller->preview()->has_value());
    clock->advance(PreviewController::settlingPause);
    ASSERT_TRUE(queue->runUntil(rendered));
    ASSERT_EQ(*controller->phase(), Phase::ready) << (*controller->preview())->summary.explanation;
    EXPECT_TRUE((*controller->preview())->referencePNG);

    // A burst of changes: half are replaced during their pause, half while they convert.
    for (int change = 0; change < 50; ++change) {
        // The quality climbs from 0.50 to 0.99, so each request differs from the one before it and
        // is not taken as a repeat of the pending one.
        const double quality = 0.5 + 0.01 * change;
        controller->request(photo, requestFor(jpeg, "photo.jpg", EncodingSettings::jpeg(quality)), 1000, service);
        // Even changes stop at 100ms, short of the pause, so the next request replaces them before
        // they convert. Odd changes pass the whole pause and start a render that the next request
        // overtakes.
        clock->advance(change % 2 == 0 ? 100ms : PreviewController::settlingPause);
        queue->drain();
    }
    controller->request(photo, requestFor(jpeg, "photo.jpg", EncodingSettings::jpeg(0.85)), 1000, service);
    clock->advance(PreviewController::settlingPause);
    ASSERT_TRUE(queue->runUntil(rendered));
    EXPECT_EQ(*controller->phase(), Phase::ready);
    // Each request that differs from the pending one adds a generation: one for the photograph,
    // one for the logo, 50 in the burst and this last one make 53.
    EXPECT_EQ(*controller->generation(), 53);

    // Every render still converting ends with the lane.
    controller.reset();
    // The controller was given this lane too, so it is let go first and the test's own handle
    // after it. Counting folders any earlier could catch a conversion still at work.
    lane.reset();
    // Results posted by the last renders are run now, with no controller left to take them.
    queue->drain();
    EXPECT_EQ(previewFoldersIn(temporary.path()), 0);
}

} // namespace
} // namespace veltrane::direct
