#pragma once
// The sheet in which the user frames one planned output: the canvas, the four
// number fields, the scope picker, the enlargement warning and the buttons.
// Everything changes only the sheet's own state until Apply or Reset writes it
// through the workspace model (Use Fit Instead writes too, and closes). The
// subject of the source is asked for once, for the suggestion row, the
// suggested crop's outline and the strips of it the crop cuts. The source's picture is decoded on a worker
// once per sheet; the canvas shows the matte until it arrives.

#include <array>
#include <memory>
#include <stop_token>

#include <QDialog>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/presentation/CropEditorPresentation.h"
#include "VeltraneDirect/workspace/Observed.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrane::direct {

class CropCanvas;
class ThemedText;
class WorkspaceModel;

class CropEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 720;

    CropEditor(std::shared_ptr<WorkspaceModel> model, PlannedOutput output, QWidget* parent = nullptr);
    ~CropEditor() override;

    const CropEditorState& state() const noexcept { return state_; }
    CropCanvas* canvas() const noexcept { return canvas_; }
    QLineEdit* field(cropEditor::Field field) const { return fields_[static_cast<std::size_t>(field)]; }
    QComboBox* scopePicker() const noexcept { return scopePicker_; }
    QCheckBox* upscalingToggle() const noexcept { return upscalingToggle_; }
    QPushButton* applyButton() const noexcept { return apply_; }
    QPushButton* resetButton() const noexcept { return reset_; }
    QPushButton* useSuggestionButton() const noexcept { return useSuggestion_; }
    QPushButton* centreButton() const noexcept { return centre_; }
    QPushButton* useFitButton() const noexcept { return useFit_; }
    // The suggestion row's text, and whether the cut-subject warning shows.
    QString suggestionText() const;
    [[nodiscard]] bool cutWarningShown() const;
    // Whether the picture is still being made.
    [[nodiscard]] bool pictureLoading() const noexcept { return pictureLoading_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void appear();
    void loadPicture();
    // Shows the state: the title, the fields, the warning and Apply.
    void refresh();
    void commitField(cropEditor::Field field);
    void applyAndClose();
    void resetCrop();
    QWidget* makeSubjectSection();
    void refreshSubjectSection();

    std::shared_ptr<WorkspaceModel> model_;
    CropEditorState state_;
    bool appeared_ = false;
    bool pictureLoading_ = false;
    std::stop_source pictureLoad_;
    Subscription sourcesObserved_;

    ThemedText* title_ = nullptr;
    ThemedText* noGeometry_ = nullptr;
    QWidget* editingArea_ = nullptr;
    CropCanvas* canvas_ = nullptr;
    std::array<QLineEdit*, 4> fields_{};
    ThemedText* outputSize_ = nullptr;
    QComboBox* scopePicker_ = nullptr;
    QWidget* warning_ = nullptr;
    ThemedText* warningText_ = nullptr;
    QCheckBox* upscalingToggle_ = nullptr;
    QWidget* analysing_ = nullptr;
    QLabel* suggestionStatus_ = nullptr;
    QPushButton* useSuggestion_ = nullptr;
    QPushButton* centre_ = nullptr;
    QWidget* cutWarning_ = nullptr;
    QPushButton* useFit_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
};

} // namespace veltrane::direct
