#pragma once
// The Background Removal review sheet's own state, apart from its widgets: the
// analysis it started (the model's review of the source, on a worker), what
// that analysis ended with, the preview mode and colour, and the decisions the
// buttons record. Every presentation starts afresh and analyses again.
//
// Main thread only. Closing cancels the analysis and a preview being drawn; a
// result that arrives after closing, or after the sheet is gone, changes nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QLocale>

#include "VeltraneDirect/presentation/BackgroundRemovalPresentation.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

class ReviewSheetState : public std::enable_shared_from_this<ReviewSheetState> {
public:
    // The title, the status and the buttons: the source, its decision and
    // whether the current workflow's configuration removes backgrounds.
    static constexpr std::array fieldsRead{WorkspaceModel::Field::sources, WorkspaceModel::Field::isolationDecisions,
                                           WorkspaceModel::Field::configurations, WorkspaceModel::Field::workflow};

    // Starts a review of the source and hands its result to the completion on
    // the main thread; the returned source stops it. The model's reviewSubject
    // unless a test gives another.
    using Analysis = std::function<std::stop_source(const std::string& sourceID,
                                                    std::function<void(WorkspaceModel::ReviewResult)> completion)>;

    // The initial custom colour, the theme's accent, comes from the view.
    static std::shared_ptr<ReviewSheetState> make(std::shared_ptr<WorkspaceModel> model, std::string sourceID,
                                                  RGBColour customColour, Analysis analysis = nullptr);

    ReviewSheetState(const ReviewSheetState&) = delete;
    ReviewSheetState& operator=(const ReviewSheetState&) = delete;
    ~ReviewSheetState();

    // Called after every change of what the sheet shows (the analysis ended, a
    // decision failed); the model's own changes come through its signals.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // When the sheet appears: starts the analysis unless subject analysis is unavailable.
    void appear();
    // When the sheet disappears, however: cancels a running analysis; later results are dropped.
    void close();
    [[nodiscard]] bool analysing() const noexcept { return static_cast<bool>(running_); }

    const std::string& sourceID() const noexcept { return sourceID_; }
    const std::shared_ptr<WorkspaceModel>& model() const noexcept { return model_; }
    const std::optional<SubjectReview>& review() const noexcept { return review_; }
    const std::optional<std::string>& failure() const noexcept { return failure_; }
    // Why Accept recorded nothing; shown above the divider.
    const std::optional<std::string>& acceptFailure() const noexcept { return acceptFailure_; }

    SubjectAnalysisAvailability availability() const;
    backgroundRemovalPresentation::ReviewState state() const;
    std::string title() const;
    backgroundRemovalPresentation::StatusArea statusArea(const QLocale& locale) const;
    backgroundRemovalPresentation::ButtonRow buttons() const;

    backgroundRemovalPresentation::Preview mode() const noexcept { return mode_; }
    const RGBColour& customColour() const noexcept { return customColour_; }
    // True when the preview must be drawn again: the mode changed.
    [[nodiscard]] bool setMode(backgroundRemovalPresentation::Preview mode);
    // True when the preview must be drawn again: the colour changed while "On colour" is shown.
    [[nodiscard]] bool setCustomColour(const RGBColour& colour);
    // The preview of the current mode as PNG; none without a preview source or
    // when drawing fails (the sheet then shows its matte alone). Takes a large
    // fraction of a second on a photograph: never on the main thread.
    std::optional<std::vector<std::uint8_t>> renderPreview() const;

    // The worker's half of showing a preview: given the PNG (none when nothing
    // could be drawn), it reads it into what the view shows and returns the
    // main thread's half, which shows it.
    using PreviewReader = std::function<std::function<void()>(std::optional<std::vector<std::uint8_t>> png)>;
    // Draws the current mode's preview on the model's workers and returns at
    // once; the view keeps showing the previous preview meanwhile. A drawing
    // overtaken by a later one is stopped, and its result, like one arriving
    // after closing, is dropped on the main queue without being shown.
    void requestPreview(PreviewReader reader);
    // Whether a requested preview has not been shown yet.
    [[nodiscard]] bool previewPending() const noexcept { return static_cast<bool>(previewDrawing_); }

    // The buttons' actions. Each returns whether the sheet closes now.
    [[nodiscard]] bool restoreOriginal();
    [[nodiscard]] bool cancel();
    [[nodiscard]] bool keepOriginal();
    // Records the reviewed cut-out. When the model cannot store it, the sheet
    // stays open and acceptFailure says why.
    [[nodiscard]] bool accept();

private:
    ReviewSheetState(std::shared_ptr<WorkspaceModel> model, std::string sourceID, RGBColour customColour,
                     Analysis analysis);

    void finish(WorkspaceModel::ReviewResult result);
    void changed() const;

    std::shared_ptr<WorkspaceModel> model_;
    std::string sourceID_;
    Analysis analysis_;
    std::function<void()> onChange_;

    std::optional<SubjectReview> review_;
    std::optional<std::string> failure_;
    std::optional<std::string> acceptFailure_;
    std::optional<std::stop_source> running_;
    std::optional<std::stop_source> previewDrawing_;
    // Counts preview requests: only the latest one's result is shown.
    std::uint64_t previewGeneration_ = 0;
    bool closed_ = false;
    backgroundRemovalPresentation::Preview mode_ = backgroundRemovalPresentation::Preview::transparent;
    RGBColour customColour_;
};

} // namespace veltrane::direct
