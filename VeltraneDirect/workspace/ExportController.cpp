#include "VeltraneDirect/workspace/ExportController.h"

#include <utility>

#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

ExportController::ExportController(Wiring wiring) : wiring_(std::move(wiring)) { }

ExportController::~ExportController()
{
    // Nothing asks the window for values any more; the run stops and its thread is joined with it.
    following_.end();
    if (run_)
        run_->cancel();
}

ProcessingConcurrency ExportController::processingConcurrency() const
{
    return ProcessingConcurrency::fromPreference(wiring_.preferences ? storedProcessingLimit(*wiring_.preferences) : 0);
}

std::shared_ptr<ExportRun> ExportController::start(const fs::path& folder)
{
    return start(folder, processingConcurrency());
}

std::shared_ptr<ExportRun> ExportController::start(const fs::path& folder, ProcessingConcurrency concurrency)
{
    // One run at a time: a second would take the place of one still waiting for its values.
    if (*running_)
        return nullptr;
    const fs::path target = existingOutputNames::standardised(folder);
    std::shared_ptr<ExportRun> run =
        track(ExportRun::exporting({wiring_.mainQueue, std::move(concurrency), wiring_.prepareJob, wiring_.conversion,
                                    wiring_.makeBudget}),
              target);
    if (wiring_.adopt)
        wiring_.adopt(target, [waiting = std::weak_ptr<ExportRun>(run)](bool adopted) {
            // Nothing is written into a folder that was refused.
            if (const auto held = waiting.lock(); held && !adopted)
                held->refuse();
        });
    settled();
    return run;
}

std::shared_ptr<ExportRun> ExportController::retryFailed()
{
    if (!*lastJob_ || *running_)
        return nullptr;
    return track(ExportRun::retrying({wiring_.mainQueue, (*lastJob_)->concurrency(), wiring_.prepareJob,
                                      wiring_.conversion, wiring_.makeBudget},
                                     *lastJob_, lastFailed_),
                 std::nullopt);
}

void ExportController::letLastJobGo()
{
    if (*running_ || !*lastJob_)
        return;
    // The job was adopted by the disposal thread: a million outputs are freed there, not here.
    lastJob_.set(nullptr);
    lastFailed_.reset();
}

std::shared_ptr<ExportRun> ExportController::track(std::shared_ptr<ExportRun> run, std::optional<fs::path> folder)
{
    run_ = run;
    lastProgress_.reset();
    folder_ = std::move(folder);
    following_ = run->observe([this] { changed(); });
    running_.set(true);
    if (wiring_.started)
        wiring_.started();
    return run;
}

void ExportController::settled()
{
    if (!waitingForPlan() || !folder_)
        return;
    if (std::optional<ExportRun::Values> values = wiring_.values(*folder_, false)) {
        run_->begin(std::move(*values));
        lastJob_.set(run_->job());
    }
}

void ExportController::changed()
{
    if (!run_)
        return;
    // Cancelled while it waits: it runs now, with the values as they stand, and reports every output cancelled.
    if (run_->stage() == ExportRun::Stage::waiting && run_->cancelRequested() && folder_) {
        if (std::optional<ExportRun::Values> values = wiring_.values(*folder_, true)) {
            run_->begin(std::move(*values));
            lastJob_.set(run_->job());
        }
        return;
    }
    if (run_->stage() != ExportRun::Stage::finished)
        return;
    const std::shared_ptr<ExportRun> ended = std::exchange(run_, nullptr);
    lastProgress_ = ended->progress();
    // A refused folder ran nothing: the last job and its report stay as they were.
    if (ended->report())
        lastFailed_ = ended->report()->retryableFailures();
    folder_.reset();
    following_.end();
    running_.set(false);
    if (wiring_.ended)
        wiring_.ended(*ended);
}

} // namespace veltrane::direct
