#pragma once
// The sheet in which the user decides, for one queued source, whether its
// outputs use the Background Removal cut-out or the original photograph. It
// analyses the source when it appears and shows one of five states:
// unavailable, analysing, failed, refused or reviewable (previews on six
// backgrounds, the mask's statistics, warnings and limitations).
//
// What it shows comes from ReviewSheetState; the model records the decision.
// Every button closes the sheet after its action, except an Accept whose cut-out
// could not be stored: the sheet stays open and says why above the divider.
// Escape is the cancel button; closing, however, cancels a running analysis.
// Previews are drawn on a worker: a mode change returns at once and the
// previous preview shows until the new one arrives.

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QImage>

#include "VeltraneDirect/presentation/ReviewSheetState.h"

class QColorDialog;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veltrane::direct {

class ElidedLabel;
class ReviewPreviewArea;
class SegmentedPicker;
class SymbolView;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class BackgroundRemovalSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 760;

    // analysis: the model's review of the source unless a test gives another.
    BackgroundRemovalSheet(std::shared_ptr<WorkspaceModel> model, std::string sourceID, QWidget* parent = nullptr,
                           ReviewSheetState::Analysis analysis = nullptr);
    ~BackgroundRemovalSheet() override;

    ReviewSheetState& state() const noexcept { return *state_; }

    // What choosing a segment of the preview picker does: the preview is drawn
    // again when the mode changed.
    void choosePreview(backgroundRemovalPresentation::Preview preview);
    // What picking a colour does: drawn again only while "On colour" is shown.
    void chooseColour(const QColor& colour);

    // The parts, for tests.
    QString titleText() const;
    // The status area's visible sentences, top to bottom (statistics and warnings included).
    std::vector<QString> statusTexts() const;
    QString acceptFailureText() const;
    ReviewPreviewArea* previewArea() const noexcept { return previewArea_; }
    SegmentedPicker* previewPicker() const noexcept { return picker_; }
    QToolButton* colourSwatch() const noexcept { return swatch_; }
    QToolButton* limitationsToggle() const noexcept { return limitations_; }
    QPushButton* restoreOriginalButton() const noexcept { return restore_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QPushButton* keepOriginalButton() const noexcept { return keep_; }
    QPushButton* acceptButton() const noexcept { return accept_; }
    // How many previews were asked for; each is drawn on a worker and shown
    // when the model's main queue runs its result.
    int previewRenders() const noexcept { return previewRenders_; }

public slots:
    // The cancel button's behaviour, also for Escape.
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();
    void renderPreview();
    void showPreview(QImage image, backgroundRemovalPresentation::Preview mode);
    void fitHeight();
    // Closes the sheet when the action says so, else shows what it left.
    void closeIf(bool closes);

    std::shared_ptr<ReviewSheetState> state_;
    WorkspaceModelSignals* signals_;
    bool appeared_ = false;
    bool previewShown_ = false;
    int previewRenders_ = 0;

    ElidedLabel* title_ = nullptr;
    QWidget* unavailable_ = nullptr;
    ThemedText* unavailableText_ = nullptr;
    QWidget* failed_ = nullptr;
    ThemedText* failedText_ = nullptr;
    QWidget* analysing_ = nullptr;
    ThemedText* analysingText_ = nullptr;
    QWidget* refused_ = nullptr;
    ThemedText* refusedText_ = nullptr;
    ThemedText* refusedExplanation_ = nullptr;
    QWidget* reviewable_ = nullptr;
    SegmentedPicker* picker_ = nullptr;
    QToolButton* swatch_ = nullptr;
    ReviewPreviewArea* previewArea_ = nullptr;
    ThemedText* statistics_ = nullptr;
    QVBoxLayout* warnings_ = nullptr;
    std::vector<ThemedText*> warningTexts_;
    QToolButton* limitations_ = nullptr;
    ThemedText* limitationsText_ = nullptr;
    QWidget* acceptFailure_ = nullptr;
    ThemedText* acceptFailureText_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* keep_ = nullptr;
    QPushButton* accept_ = nullptr;
};

} // namespace veltrane::direct
