#pragma once
// The inspector beside the content area: the recipe in use, the plan's
// figures, the destinations, the output and naming settings of the current
// workflow, and the sections other views add (background removal, exceptions).
//
// It shows InspectorContent and InspectorDestinations and nothing of its own:
// every change of the fields each reads refreshes its controls in place. Only the user's own gestures write: each reads the
// model's configuration afresh, changes one field and writes the whole of it
// back, which replans before the write returns. The one view state is whether
// the destination picker is open.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "VeltraneDirect/presentation/InspectorPresentation.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListView;
class QPushButton;
class QVBoxLayout;

namespace veltrane::direct {

class DestinationListModel;
class FormSection;
class LineLimitedLabel;
class SheetFactory;
class SymbolView;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class InspectorView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 280;
    static constexpr int idealWidth = 320;
    static constexpr int maximumWidth = 400;

    InspectorView(std::shared_ptr<WorkspaceModel> model, std::function<void()> onShowRecipes,
                  std::shared_ptr<const SheetFactory> sheets, QWidget* parent = nullptr);
    ~InspectorView() override;

    // Reads the model and brings every control up to date; writes nothing.
    void refresh();
    // What the controls show now.
    const InspectorContent& content() const noexcept { return content_; }

    [[nodiscard]] bool choosingDestinations() const noexcept { return choosingDestinations_; }
    // What "Choose Destinations…" does: presents the picker unless it is open.
    void chooseDestinations();

    // The parts, for the window (sections others fill) and for tests.
    FormSection* section(InspectorSection section) const;
    LineLimitedLabel* inUseValue() const noexcept { return inUse_; }
    QPushButton* recipesButton() const noexcept { return recipes_; }
    // Over the Plan section's rows while a newer plan is being made.
    ThemedText* planUpdatingNote() const noexcept { return planUpdating_; }
    // The texts of the Plan section's shown rows: label and value.
    std::vector<std::pair<QString, QString>> planTexts() const;
    // The destinations: one list, its rows painted by a delegate.
    QListView* destinationList() const noexcept { return destinationList_; }
    const DestinationListModel& destinationRows() const noexcept { return *destinations_; }
    // What the remove control of the list's row does: removes that row's
    // destination once control returns to the event loop, unless the list
    // changed under it meanwhile. Delete on the current row does the same.
    void removeDestination(int row);
    QPushButton* chooseDestinationsButton() const noexcept { return chooseDestinations_; }
    QComboBox* picker(const InspectorPicker& picker) const;
    QCheckBox* permitUpscaling() const noexcept { return permitUpscaling_; }
    ThemedText* transparencyOutcome() const noexcept { return transparencyOutcome_; }
    // Under Fit: the destinations whose own fit the plan uses instead.
    ThemedText* fitNote() const noexcept { return fitNote_; }
    QLineEdit* pattern() const noexcept { return pattern_; }
    // The selected source that cannot be exported, told whole; hidden otherwise.
    FormSection* sourceSection() const noexcept { return sourceSection_; }
    ThemedText* sourceName() const noexcept { return sourceName_; }
    ThemedText* sourceSentence() const noexcept { return sourceSentence_; }

    QSize sizeHint() const override { return {idealWidth, 720}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct PlanRowWidgets {
        ThemedText* label;
        ThemedText* value;
    };

    void build();
    void buildSourceDetail(QVBoxLayout& column);
    void refreshSourceDetail();
    // The room the source detail keeps while any queued source cannot be exported.
    void refreshSourceRoom();
    QComboBox* addPicker(FormSection& section, const InspectorPicker& picker);
    void write(ExportConfiguration configuration);
    void apply(const InspectorContent& content);
    void applyPlan(const std::vector<PlanRow>& rows);
    void refreshContent();
    // The destinations' rows, made again only when the destinations or the workflow's removability changed.
    void refreshDestinations();
    void applyDestinations(InspectorDestinations destinations);
    void applyPicker(const InspectorPicker& picker, const PickerState& state);
    // Tab follows the inspector's controls from top to bottom.
    void orderFocusChain();

    std::shared_ptr<WorkspaceModel> model_;
    std::function<void()> onShowRecipes_;
    std::shared_ptr<const SheetFactory> sheets_;
    WorkspaceModelSignals* signals_;

    FormSection* sourceSection_ = nullptr;
    SymbolView* sourceSymbol_ = nullptr;
    ThemedText* sourceName_ = nullptr;
    ThemedText* sourceSentence_ = nullptr;
    std::optional<InspectorSourceDetail> sourceDetail_;
    InspectorSourceDetail::Room sourceRoom_;
    bool sourceDetailShown_ = false;
    InspectorContent content_;
    bool shown_ = false;
    bool destinationsShown_ = false;
    bool choosingDestinations_ = false;

    QWidget* body_ = nullptr;
    std::map<InspectorSection, FormSection*> sections_;
    LineLimitedLabel* inUse_ = nullptr;
    QPushButton* recipes_ = nullptr;
    std::vector<PlanRowWidgets> planRows_;
    // The most format rows a plan has shown, whose room the Plan section keeps.
    std::size_t mostPlanFormats_ = 0;
    ThemedText* planUpdating_ = nullptr;
    QListView* destinationList_ = nullptr;
    DestinationListModel* destinations_ = nullptr;
    QPushButton* chooseDestinations_ = nullptr;
    std::map<const InspectorPicker*, QComboBox*> pickers_;
    QCheckBox* permitUpscaling_ = nullptr;
    ThemedText* transparencyOutcome_ = nullptr;
    ThemedText* fitNote_ = nullptr;
    QLineEdit* pattern_ = nullptr;
};

} // namespace veltrane::direct
