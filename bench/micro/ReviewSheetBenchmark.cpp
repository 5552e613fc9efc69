// The review sheet's main-thread work on a real photograph, offscreen. A change
// of preview mode asks for the preview and returns; a worker draws it and reads
// its PNG; the main thread then shows it (the preview area's scaled paint). The
// iteration time is the main thread's share alone, beside renderPreview of that
// mode with one plain libpng decode of its PNG (target: at most 1.2 × that);
// the counter shown_ms is the time from the change until the preview is painted.
// And the inspector's Exceptions section refreshing for a preflight report of
// 60 exceptions (50 rows shown), through the model's own change signal; target
// under 5 ms.
//   VELTRANE_BENCH_PHOTO=path.jpg picks the photograph (default: mate's TwoWings).

#include <benchmark/benchmark.h>

#include <png.h>

#include <QApplication>
#include <QPixmap>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneDirect/presentation/BackgroundRemovalPresentation.h"
#include "VeltraneDirect/views/BackgroundRemovalSheet.h"
#include "VeltraneDirect/views/ExceptionsSection.h"
#include "VeltraneDirect/views/ReviewPreviewArea.h"
#include "bench/micro/OffscreenApplication.h"
#include "bench/micro/PlannerWorkload.h"

namespace {

using namespace veltrane;
using namespace veltrane::direct;
namespace presentation = veltrane::direct::backgroundRemovalPresentation;
using presentation::Preview;

// Posted work, from any thread, runs when the benchmark runs the queue.
class DrainedQueue final : public MainQueue {
public:
    using Clock = std::chrono::steady_clock;

    void post(Work work) override
    {
        {
            const std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        posted_.notify_one();
    }

    // Runs posted work, waiting for more while done() is false; returns the
    // time spent running it, the waiting left out.
    Clock::duration runUntil(const std::function<bool()>& done)
    {
        Clock::duration running{};
        while (!done()) {
            Work next = take();
            const Clock::time_point start = Clock::now();
            next();
            running += Clock::now() - start;
        }
        return running;
    }

private:
    Work take()
    {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [this] { return !work_.empty(); });
        Work next = std::move(work_.front());
        work_.pop_front();
        return next;
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> work_;
};

struct Photograph {
    std::shared_ptr<DrainedQueue> queue = std::make_shared<DrainedQueue>();
    std::shared_ptr<WorkspaceModel> model;
    std::optional<SubjectReview> review;
    std::string skipReason;

    Photograph()
    {
        const char* chosen = std::getenv("VELTRANE_BENCH_PHOTO");
        const std::filesystem::path photo = chosen ? chosen : "/usr/share/backgrounds/mate/nature/TwoWings.jpg";
        model = bench::emptyModel(queue);
        if (!model->subjectAnalysisAvailability().isAvailable) {
            skipReason = "subject analysis is not available here";
            return;
        }
        QueuedSource source;
        source.id = "s1";
        source.sequence = 1;
        source.url = photo;
        source.status = QueuedSource::Status::ready();
        source.facts = SourceFacts("s1", 1, photo.string(), "photo", fileDigest::sha256(photo), ImageFormat::jpeg,
                                   PixelSize{1, 1}, false, 1, false, std::nullopt);
        model->setSources({source});
        review = model->subjectReviews().review(photo);
        if (!review->preview)
            skipReason = "the photograph's review offers no cut-out";
    }
};

Photograph& photograph()
{
    static Photograph shared;
    return shared;
}

// One plain decode of PNG bytes into RGBA, as libpng's simplified reader does it.
void decodeWithLibpng(const std::vector<std::uint8_t>& png, std::vector<std::uint8_t>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw std::runtime_error("libpng could not read the preview");
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        throw std::runtime_error("libpng could not decode the preview");
}

const Preview measuredModes[] = {Preview::original, Preview::mask, Preview::transparent,
                                 Preview::white,    Preview::black, Preview::custom};

void BM_ReviewSheetModeChange(benchmark::State& state)
{
    Photograph& shared = photograph();
    if (!shared.skipReason.empty()) {
        state.SkipWithError(shared.skipReason.c_str());
        return;
    }
    const bench::OffscreenApplication application;
    const Preview mode = measuredModes[state.range(0)];
    // The sheet over the model, its analysis the review made above.
    const SubjectReview review = *shared.review;
    BackgroundRemovalSheet sheet(shared.model, "s1", nullptr,
                                 [queue = shared.queue, review](const std::string&, auto completion) {
                                     queue->post([completion, review] { completion(std::optional(review)); });
                                     return std::stop_source();
                                 });
    sheet.show();
    const auto shown = [&sheet] { return !sheet.state().previewPending(); };
    shared.queue->runUntil(shown);
    const Preview other = mode == Preview::original ? Preview::mask : Preview::original;
    using Clock = DrainedQueue::Clock;
    double secondsUntilShown = 0;
    for (auto _ : state) {
        sheet.choosePreview(other);
        shared.queue->runUntil(shown);
        (void)sheet.previewArea()->grab();

        const Clock::time_point start = Clock::now();
        sheet.choosePreview(mode);
        Clock::duration mainThread = Clock::now() - start;
        // The result applied on the main queue, then the area's paint, the image scaled to fit.
        mainThread += shared.queue->runUntil(shown);
        const Clock::time_point painting = Clock::now();
        QPixmap painted = sheet.previewArea()->grab();
        benchmark::DoNotOptimize(painted);
        const Clock::time_point end = Clock::now();
        mainThread += end - painting;
        state.SetIterationTime(std::chrono::duration<double>(mainThread).count());
        secondsUntilShown += std::chrono::duration<double>(end - start).count();
    }
    state.counters["shown_ms"] = benchmark::Counter(secondsUntilShown * 1000, benchmark::Counter::kAvgIterations);
    state.SetLabel(std::string(presentation::rawValue(mode)));
}

void BM_RenderPreviewAndLibpngDecode(benchmark::State& state)
{
    Photograph& shared = photograph();
    if (!shared.skipReason.empty()) {
        state.SkipWithError(shared.skipReason.c_str());
        return;
    }
    const Preview mode = measuredModes[state.range(0)];
    const IsolationPreviewSource::Mode drawn = presentation::previewMode(mode, RGBColour{0.04, 0.37, 0.76});
    std::vector<std::uint8_t> pixels;
    for (auto _ : state) {
        const std::vector<std::uint8_t> png = shared.review->preview->renderPreview(drawn);
        decodeWithLibpng(png, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel(std::string(presentation::rawValue(mode)));
}

// A report of 60 blocked outputs whose paths and recoveries name the round.
PreflightReport reportOfSixty(char round)
{
    PreflightReport report;
    for (int i = 0; i < 60; ++i) {
        PreflightReport::Exception exception;
        exception.code = i % 3 == 0 ? ExportIssueCode::upscale : ExportIssueCode::crop;
        exception.blocking = i % 3 == 0;
        exception.relativePath = std::string("marketplace/") + round + "/photo-" + std::to_string(i) + "-hero.jpg";
        exception.recovery = std::string("Choose a smaller size or allow upscaling (") + round + ").";
        report.exceptions.push_back(std::move(exception));
    }
    PlanConflict conflict;
    conflict.blocking = true;
    conflict.message = "The package holds more files than the destination accepts.";
    report.conflicts.push_back(conflict);
    return report;
}

void BM_InspectorExceptionsRefresh(benchmark::State& state)
{
    const bench::OffscreenApplication application;
    const std::shared_ptr<WorkspaceModel> model = bench::emptyModel(std::make_shared<DrainedQueue>());
    ExceptionsSection section(model);
    section.resize(320, 2400);
    section.show();
    const PreflightReport reports[2] = {reportOfSixty('a'), reportOfSixty('b')};
    section.showReport(reports[1]);
    std::size_t next = 0;
    for (auto _ : state) {
        // The section's refresh for a new report, as the model's change signal runs it.
        section.showReport(reports[next]);
        next = 1 - next;
    }
    state.counters["rows"] = static_cast<double>(section.shownRows().size());
}

// Each iteration waits about half a second for the worker, though only
// milliseconds of it are timed: a fixed count keeps the run short.
BENCHMARK(BM_ReviewSheetModeChange)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_RenderPreviewAndLibpngDecode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_InspectorExceptionsRefresh)->Unit(benchmark::kMillisecond);

} // namespace
