#pragma once
// The live preview of one planned output: converted exactly as an export would
// convert it, verified, and never published. Lives on the main thread; waits for
// the settings to settle, renders on a worker lane of its own and takes a result
// only when it belongs to the newest generation of requests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "VeltraneApplicationServices/conversion/ConversionPreview.h"
#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/Scheduler.h"
#include "VeltraneDirect/workspace/WorkerPool.h"

namespace veltrane::direct {

class PreviewController : public std::enable_shared_from_this<PreviewController> {
public:
    enum class Phase { idle, queued, rendering, ready, failed };

    // How long the settings must stay unchanged before a render starts.
    static constexpr std::chrono::milliseconds settlingPause{250};
    // Threads of the preview's own lane: a superseded render may still be
    // finishing while the next one converts.
    static constexpr std::size_t laneThreads = 2;

    // The destination folder of preview requests. The preview conversion swaps it
    // for a private temporary folder, so it never exists and nothing is written there.
    static const FileURL& previewPlaceholderFolder();

    // The render lane is shared with whoever keeps renders alive: destroying its
    // last owner stops a render that is still converting. Without one the
    // controller makes its own.
    PreviewController(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Scheduler> scheduler,
                      std::shared_ptr<WorkerPool> lane = nullptr);
    ~PreviewController();
    PreviewController(const PreviewController&) = delete;
    PreviewController& operator=(const PreviewController&) = delete;

    // Asks for a preview of output rendered from request with a copy of service.
    // No request (the output cannot be exported) shows the output without rendering.
    void request(const PlannedOutput& output, const std::optional<ConversionRequest>& request,
                 std::optional<std::int64_t> sourceBytes, const ConversionService& service);
    // Shows an output, or nothing, without rendering, and stops any render.
    void show(const std::optional<PlannedOutput>& output, std::optional<std::int64_t> sourceBytes);
    // The output shown is about to be planned again: a preview on screen is
    // marked out of date until the next request or show says otherwise.
    void markOutOfDate();
    // Applies a finished render; only the render calls it.
    void acceptResult(ConversionPreview preview, const ConversionRequest& request);

    // The verdict laid over the preview canvas.
    std::optional<QualitySummary> qualitySummary() const;

    // The observed fields; only the controller writes them. changes() hears every
    // notifying write of any field.
    const Observed<Phase>& phase() const noexcept { return phase_; }
    const Observed<std::optional<ConversionPreview>, Notify::onEveryWrite>& preview() const noexcept { return preview_; }
    const Observed<std::optional<PlannedOutput>>& output() const noexcept { return output_; }
    const Observed<bool>& isStale() const noexcept { return isStale_; }
    const Observed<std::optional<std::int64_t>>& sourceBytes() const noexcept { return sourceBytes_; }
    const Observed<std::int64_t>& generation() const noexcept { return generation_; }
    const Observed<std::int64_t>& discarded() const noexcept { return discarded_; }
    const Observed<std::optional<ConversionRequest>>& accepted() const noexcept { return accepted_; }
    const Observed<std::optional<ConversionRequest>>& pending() const noexcept { return pending_; }
    const ObserverList& changes() const noexcept { return changes_; }

    // The newest render: its pause on the scheduler, then its conversion on the lane.
    struct RenderTask {
        Scheduler::Handle pause;
        std::stop_source conversion;
        void cancel();
    };
    const Observed<std::shared_ptr<RenderTask>>& task() const noexcept { return task_; }

private:
    void cancelTask();
    void startRender(const ConversionRequest& request, std::int64_t generation, std::optional<std::int64_t> sourceBytes,
                     const ConversionService& service);
    bool isSameOutput(const PlannedOutput& output) const;

    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<WorkerPool> lane_;

    ObserverList changes_;
    Observed<Phase> phase_{changes_, Phase::idle};
    Observed<std::optional<ConversionPreview>, Notify::onEveryWrite> preview_{changes_};
    Observed<std::optional<PlannedOutput>> output_{changes_};
    Observed<bool> isStale_{changes_, false};
    Observed<std::optional<std::int64_t>> sourceBytes_{changes_};
    Observed<std::int64_t> generation_{changes_, 0};
    Observed<std::int64_t> discarded_{changes_, 0};
    Observed<std::optional<ConversionRequest>> accepted_{changes_};
    Observed<std::optional<ConversionRequest>> pending_{changes_};
    Observed<std::shared_ptr<RenderTask>> task_{changes_};
};

} // namespace veltrane::direct
