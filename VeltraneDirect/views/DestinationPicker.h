#pragma once
// The sheet in which the user ticks the built-in destination presets of the
// current workflow and adds custom exact sizes. It keeps no pending choice:
// every tick, untick and added size is written to the workspace model at once,
// which replans, and "Done" only closes. Each presentation is a new sheet, so
// the search and the size fields start empty and at 1080 × 1080 every time.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>

#include "VeltraneDirect/presentation/DestinationPickerPresentation.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrane::direct {

class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

namespace destinationPickerDetail {
class PresetRow;
}

class DestinationPicker : public QDialog {
    Q_OBJECT
public:
    explicit DestinationPicker(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);
    ~DestinationPicker() override;

    // What the size fields hold now: the last value each parsed.
    std::int64_t customWidth() const noexcept { return width_; }
    std::int64_t customHeight() const noexcept { return height_; }

protected:
    void changeEvent(QEvent* event) override;
    // The picker opens to be searched: typing goes to the search field at once.
    void showEvent(QShowEvent* event) override;

private:
    using PresetKey = std::pair<std::string, std::int64_t>;

    // Lists, ticks, note and footer from the model and the search text.
    void refresh();
    void rebuildSections(const std::vector<destinationPicker::Section>& sections);
    void readSize(QLineEdit* field, std::int64_t& value, const QString& text);
    void showSizes();
    void addCustomSize();

    std::shared_ptr<WorkspaceModel> model_;
    WorkspaceModelSignals* signals_;
    QLineEdit* search_;
    ThemedText* note_;
    QVBoxLayout* sectionsLayout_;
    QWidget* sectionsHost_ = nullptr;
    QLineEdit* widthField_;
    QLineEdit* heightField_;
    QPushButton* addButton_;
    ThemedText* footer_;
    std::int64_t width_;
    std::int64_t height_;
    // The presets the rows show now, in order, with their section starts, so a
    // tick or a replan updates the rows in place instead of making them again.
    std::vector<std::string> shownPlatforms_;
    std::vector<PresetKey> shownPresets_;
    std::vector<destinationPickerDetail::PresetRow*> rows_;
};

} // namespace veltrane::direct
