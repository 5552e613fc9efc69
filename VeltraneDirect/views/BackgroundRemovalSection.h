#pragma once
// The inspector's Background Removal section, as a component the inspector
// hosts (in Ecommerce only): the "Remove backgrounds" switch, the reason when
// subject analysis is unavailable, and while removal is on how many images are
// approved, kept original or waiting, with the button that opens the review
// sheet for the selected image.
//
// It shows RemovalSectionContent and refreshes in place when the model's
// configuration, sources, decisions or selection change. The switch writes the
// configuration from the user's click only. The section keeps which source is
// being reviewed while the sheet it presented is open.

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "VeltraneDirect/presentation/BackgroundRemovalPresentation.h"

class QCheckBox;
class QPushButton;

namespace veltrane::direct {

class SheetFactory;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class BackgroundRemovalSection : public QWidget {
    Q_OBJECT
public:
    BackgroundRemovalSection(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<const SheetFactory> sheets,
                             QWidget* parent = nullptr);

    // Reads the model and brings the controls up to date; writes nothing.
    void refresh();
    const backgroundRemovalPresentation::RemovalSectionContent& content() const noexcept { return content_; }

    // The source whose review sheet is open; none while none is.
    const std::optional<std::string>& reviewing() const noexcept { return reviewing_; }
    // What "Review Selected Image…" does: opens the review sheet for the selected source.
    void reviewSelectedImage();

    QCheckBox* removalToggle() const noexcept { return toggle_; }
    ThemedText* explanation() const noexcept { return explanation_; }
    // "Approved", "Original kept", "Needs review" values as shown.
    QString countText(int row) const;
    QPushButton* reviewButton() const noexcept { return review_; }

private:
    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<const SheetFactory> sheets_;
    WorkspaceModelSignals* signals_;
    backgroundRemovalPresentation::RemovalSectionContent content_;
    bool shown_ = false;
    std::optional<std::string> reviewing_;

    QCheckBox* toggle_ = nullptr;
    ThemedText* explanation_ = nullptr;
    QWidget* counts_ = nullptr;
    ThemedText* countValues_[3] = {nullptr, nullptr, nullptr};
    QPushButton* review_ = nullptr;
};

} // namespace veltrane::direct
