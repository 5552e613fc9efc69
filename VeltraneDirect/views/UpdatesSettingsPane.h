#pragma once
// The Updates tab: with an update backend, the automatic-check toggle and the
// "Check for Updates…" button, enabled while the backend can check; without
// one, the row "Updates" / "Not available in this build". Both end with the
// note on what update checks contact.

#include <memory>

#include <QWidget>

#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/UpdatesModel.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace veltrane::direct {

class ThemedLabel;

class UpdatesSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesSettingsPane(std::shared_ptr<UpdatesModel> model, QWidget* parent = nullptr);

    // Present only with a backend.
    QCheckBox* toggle() const noexcept { return toggle_; }
    QPushButton* checkButton() const noexcept { return checkButton_; }
    // Present only without one.
    QLabel* unavailableValue() const noexcept { return unavailableValue_; }
    ThemedLabel* note() const noexcept { return note_; }

private:
    void follow();

    std::shared_ptr<UpdatesModel> model_;
    QCheckBox* toggle_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QLabel* unavailableValue_ = nullptr;
    ThemedLabel* note_ = nullptr;
    Subscription changes_;
};

} // namespace veltrane::direct
