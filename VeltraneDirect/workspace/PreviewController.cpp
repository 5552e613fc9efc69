#include "VeltraneDirect/workspace/PreviewController.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "VeltraneApplicationServices/planning/ExportVerdicts.h"
#include "VeltraneApplicationServices/reports/ExportPlanningFacts.h"
#include "VeltraneApplicationServices/reports/OutputState.h"

namespace veltrane::direct {

namespace {

// A conversion that ended already optimised wrote nothing, and failed nothing:
// its verdict is ready, with no output to show.
PreviewController::Phase phaseOf(const ConversionPreview& preview)
{
    const OutputState state = preview.result.state;
    return outputState::isVerified(state) || state == OutputState::alreadyOptimised ? PreviewController::Phase::ready
                                                                                    : PreviewController::Phase::failed;
}

// The system's temporary folder; the conversion makes its own private folder in it.
FileURL temporaryFolder()
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        folder = "/tmp";
    return FileURL::fromPath(folder);
}

} // namespace

void PreviewController::RenderTask::cancel()
{
    pause.cancel();
    conversion.request_stop();
}

const FileURL& PreviewController::previewPlaceholderFolder()
{
    static const FileURL folder = FileURL::fromPath("/VeltranePreview");
    return folder;
}

PreviewController::PreviewController(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Scheduler> scheduler,
                                     std::shared_ptr<WorkerPool> lane)
    : mainQueue_(std::move(mainQueue)), scheduler_(std::move(scheduler)),
      lane_(lane ? std::move(lane) : std::make_shared<WorkerPool>(laneThreads))
{
}

// A render still converting is left to finish on the lane; its result finds the
// controller gone. One still in its pause ends with the task's handle.
PreviewController::~PreviewController() = default;

bool PreviewController::isSameOutput(const PlannedOutput& output) const
{
    return output_->has_value() && (*output_)->id == output.id;
}

void PreviewController::cancelTask()
{
    if (const auto& task = task_.get())
        task->cancel();
}

void PreviewController::request(const PlannedOutput& output, const std::optional<ConversionRequest>& request,
                                std::optional<std::int64_t> sourceBytes, const ConversionService& service)
{
    if (!request) {
        show(output, sourceBytes);
        return;
    }
    const bool sameOutput = isSameOutput(output);
    // That render is already waiting or converting.
    if (sameOutput && *pending_ == request)
        return;
    // The preview on screen is current again.
    if (sameOutput && *accepted_ == request && preview_->has_value()) {
        cancelTask();
        task_.set(nullptr);
        generation_.set(*generation_ + 1);
        pending_.set(std::nullopt);
        isStale_.set(false);
        phase_.set(phaseOf(**preview_));
        return;
    }

    cancelTask();
    const std::int64_t generation = *generation_ + 1;
    generation_.set(generation);
    // A preview of one output is never shown for another.
    if (!sameOutput)
        preview_.set(std::nullopt);
    output_.set(output);
    sourceBytes_.set(sourceBytes);
    isStale_.set(preview_->has_value());
    pending_.set(request);
    phase_.set(Phase::queued);
    startRender(*request, generation, sourceBytes, service);
}

void PreviewController::startRender(const ConversionRequest& request, std::int64_t generation,
                                    std::optional<std::int64_t> sourceBytes, const ConversionService& service)
{
    auto task = std::make_shared<RenderTask>();
    // The render works on copies: the settings may change while it converts.
    auto renderedService = std::make_shared<const ConversionService>(service);
    auto renderedRequest = std::make_shared<const ConversionRequest>(request);
    task->pause = scheduler_->after(settlingPause, [weakController = weak_from_this(),
                                                    weakTask = std::weak_ptr<RenderTask>(task), renderedService,
                                                    renderedRequest, generation, sourceBytes] {
        const auto controller = weakController.lock();
        const auto task = weakTask.lock();
        if (!controller || !task)
            return;
        controller->phase_.set(Phase::rendering);
        task->conversion = controller->lane_->submit([mainQueue = controller->mainQueue_, weakController,
                                                      renderedService, renderedRequest, generation, sourceBytes] {
            auto preview = std::make_shared<ConversionPreview>(conversionPreview::make(
                *renderedService, *renderedRequest, generation, sourceBytes, temporaryFolder()));
            mainQueue->post([weakController, preview, renderedRequest] {
                if (const auto controller = weakController.lock())
                    controller->acceptResult(std::move(*preview), *renderedRequest);
            });
        });
    });
    task_.set(std::move(task));
}

void PreviewController::acceptResult(ConversionPreview preview, const ConversionRequest& request)
{
    if (preview.generation != *generation_) {
        discarded_.set(*discarded_ + 1);
        return;
    }
    // A cancelled render of the newest request has ended: nothing renders any more,
    // so the request may be asked for again and the spinner stops.
    if (preview.summary.state == QualitySummary::State::cancelled) {
        pending_.set(std::nullopt);
        task_.set(nullptr);
        phase_.set(Phase::idle);
        return;
    }
    const Phase phase = phaseOf(preview);
    preview_.set(std::move(preview));
    isStale_.set(false);
    accepted_.set(request);
    pending_.set(std::nullopt);
    phase_.set(phase);
    task_.set(nullptr);
}

void PreviewController::show(const std::optional<PlannedOutput>& output, std::optional<std::int64_t> sourceBytes)
{
    cancelTask();
    task_.set(nullptr);
    generation_.set(*generation_ + 1);
    const bool keepPreview = output && isSameOutput(*output) && output->isExportable();
    if (!keepPreview)
        preview_.set(std::nullopt);
    output_.set(output);
    sourceBytes_.set(sourceBytes);
    isStale_.set(preview_->has_value());
    accepted_.set(std::nullopt);
    pending_.set(std::nullopt);
    phase_.set(Phase::idle);
}

void PreviewController::markOutOfDate()
{
    if (preview_->has_value())
        isStale_.set(true);
}

std::optional<QualitySummary> PreviewController::qualitySummary() const
{
    if (const auto& shown = *preview_)
        return *isStale_ ? shown->summary.outdated() : shown->summary;
    if (const auto& output = *output_) {
        return QualitySummary::estimated(exportVerdicts::outputFacts(*output), *sourceBytes_);
    }
    return std::nullopt;
}

} // namespace veltrane::direct
