/*
 * Runs one subject analysis for a source, holds its review or failure text, and turns those into
 * the status, buttons and preview a sheet shows. appear starts the analysis, finish stores its
 * result, and accept or keepOriginal passes the decision to the model. Previews are drawn on a
 * worker and shown through the main queue. Closing is final: closed_ is never cleared, and both
 * kinds of pending work check it before touching the state.
 */
#include "VeltraneDirect/presentation/ReviewSheetState.h"

#include <utility>

namespace veltrane::direct {

namespace presentation = backgroundRemovalPresentation;

std::shared_ptr<ReviewSheetState> ReviewSheetState::make(std::shared_ptr<WorkspaceModel> model, std::string sourceID,
                                                         RGBColour customColour, Analysis analysis)
{
    // Ownership by a shared_ptr is required, because the callbacks take weak_from_this, which is
    // empty for an object no shared_ptr owns.
    return std::shared_ptr<ReviewSheetState>(
        new ReviewSheetState(std::move(model), std::move(sourceID), customColour, std::move(analysis)));
}

ReviewSheetState::ReviewSheetState(std::shared_ptr<WorkspaceModel> model, std::string sourceID,
                                   RGBColour customColour, Analysis analysis)
    : model_(std::move(model)), sourceID_(std::move(sourceID)), analysis_(std::move(analysis)),
      customColour_(customColour)
{
    // Without a supplied analysis the model's own is used. The lambda holds its own reference to
    // the model rather than this object.
    if (!analysis_)
        analysis_ = [model = model_](const std::string& id, std::function<void(WorkspaceModel::ReviewResult)> done) {
            return model->reviewSubject(id, std::move(done));
        };
}

ReviewSheetState::~ReviewSheetState() { close(); }

void ReviewSheetState::appear()
{
    // At most one analysis runs, and its outcome is final: a stored review or failure blocks
    // another start, so appearing again is harmless. While analysis is unavailable nothing is
    // recorded, so a later call can still start it.
    if (closed_ || running_ || review_ || failure_ || !availability().isAvailable)
        return;
    try {
        running_ = analysis_(sourceID_, [weak = weak_from_this()](WorkspaceModel::ReviewResult result) {
            if (const auto state = weak.lock())
                state->finish(std::move(result));
        });
    } catch (const EngineError& error) {
        // Analysis went away between the check and the start.
        failure_ = std::string(presentation::failureText(error));
        changed();
    }
}

void ReviewSheetState::close()
{
    // Set before the stops are requested, so a result that still arrives is dropped by finish. A
    // second call finds both handles empty and does nothing, which lets the destructor follow an
    // explicit close.
    closed_ = true;
    if (running_) {
        running_->request_stop();
        running_.reset();
    }
    if (previewDrawing_) {
        previewDrawing_->request_stop();
        previewDrawing_.reset();
    }
}

void ReviewSheetState::finish(WorkspaceModel::ReviewResult result)
{
    if (closed_)
        return;
    running_.reset();
    // A result has three outcomes: a review, an empty optional meaning the source is no longer
    // queued, or an error.
    if (auto* review = std::get_if<std::optional<SubjectReview>>(&result)) {
        review_ = std::move(*review);
        if (!review_)
            failure_ = std::string(presentation::noLongerQueued);
    } else {
        failure_ = std::string(presentation::failureText(std::get<EngineError>(result)));
    }
    changed();
}

void ReviewSheetState::changed() const
{
    if (onChange_)
        onChange_();
}

SubjectAnalysisAvailability ReviewSheetState::availability() const { return model_->subjectAnalysisAvailability(); }

presentation::ReviewState ReviewSheetState::state() const
{
    return presentation::reviewState(availability().isAvailable, failure_, review_);
}

std::string ReviewSheetState::title() const { return presentation::title(model_->sources(), sourceID_); }

presentation::StatusArea ReviewSheetState::statusArea(const QLocale& locale) const
{
    return presentation::statusArea(state(), availability(), failure_, review_, locale);
}

presentation::ButtonRow ReviewSheetState::buttons() const
{
    return presentation::buttonRow(state(), review_, model_->isolationStatus(sourceID_));
}

bool ReviewSheetState::setMode(presentation::Preview mode)
{
    if (mode == mode_)
        return false;
    mode_ = mode;
    return true;
}

// True only when the visible preview must be redrawn. In another mode the new colour is still
// stored, ready for a later switch to custom, but the result is false.
bool ReviewSheetState::setCustomColour(const RGBColour& colour)
{
    if (colour.red == customColour_.red && colour.green == customColour_.green && colour.blue == customColour_.blue)
        return false;
    customColour_ = colour;
    return mode_ == presentation::Preview::custom;
}

std::optional<std::vector<std::uint8_t>> ReviewSheetState::renderPreview() const
{
    if (!review_ || !review_->preview)
        return std::nullopt;
    try {
        return review_->preview->renderPreview(presentation::previewMode(mode_, customColour_));
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

void ReviewSheetState::requestPreview(PreviewReader reader)
{
    if (closed_)
        return;
    if (previewDrawing_)
        previewDrawing_->request_stop();
    // Each request outdates the one before. If request 2 starts while 1 is drawing, the counter is
    // 2, so the result of 1 is discarded even if its drawing finished before the stop took effect.
    const std::uint64_t generation = ++previewGeneration_;
    std::shared_ptr<const IsolationPreviewSource> source = review_ ? review_->preview : nullptr;
    const IsolationPreviewSource::Mode mode = presentation::previewMode(mode_, customColour_);
    const WorkspaceModel::Environment& environment = model_->environment();
    // The worker holds the immutable preview source, never this state, which
    // belongs to the main thread.
    previewDrawing_ = environment.workers->submit([source = std::move(source), mode, reader = std::move(reader),
                                                   queue = environment.mainQueue, state = weak_from_this(),
                                                   generation] {
        std::optional<std::vector<std::uint8_t>> png;
        if (source) {
            try {
                png = source->renderPreview(mode);
            } catch (const EngineError& error) {
                // Stopped by a later request or by closing: nobody waits for it.
                if (error.category() == EngineError::Category::cancelled)
                    return;
            }
        }
        // The reader runs on the worker, with no bytes when there is no source or drawing failed;
        // only the function it returns runs on the main queue.
        std::function<void()> show = reader(std::move(png));
        queue->post([state, generation, show = std::move(show)] {
            const auto alive = state.lock();
            // An outdated result must leave before the reset below, since previewDrawing_ then
            // belongs to the newer request.
            if (!alive || alive->closed_ || generation != alive->previewGeneration_)
                return;
            alive->previewDrawing_.reset();
            show();
        });
    });
}

bool ReviewSheetState::restoreOriginal()
{
    model_->keepOriginal(sourceID_, std::nullopt);
    return true;
}

bool ReviewSheetState::cancel()
{
    close();
    return true;
}

bool ReviewSheetState::keepOriginal()
{
    if (!buttons().keepOriginalEnabled)
        return false;
    // Passes the hash of the reviewed source when there is a review, else none, as restoreOriginal
    // does.
    model_->keepOriginal(sourceID_, review_ ? std::optional(review_->sourceSHA256) : std::nullopt);
    return true;
}

bool ReviewSheetState::accept()
{
    if (!buttons().acceptEnabled)
        return false;
    try {
        // Dereferencing review_ relies on acceptEnabled holding only when a review exists.
        model_->approveIsolation(*review_, sourceID_);
    } catch (const EngineError& error) {
        acceptFailure_ = presentation::acceptFailureText(error);
        changed();
        return false;
    } catch (const std::exception&) {
        acceptFailure_ = std::string(presentation::tryAgain);
        changed();
        return false;
    }
    // Text from an earlier failed attempt is cleared only once an approval succeeds.
    acceptFailure_.reset();
    return true;
}

} // namespace veltrane::direct
