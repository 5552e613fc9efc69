/*
 * A settings tab built once from the content for the model's availability: either the toggle and
 * the button or a plain row, then the note. The user's clicks go straight to the model, and
 * follow() carries the model's state back into the controls, at the end of construction and on
 * each change the model reports.
 */
#include "VeltraneDirect/views/UpdatesSettingsPane.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SettingsContent.h"
#include "VeltraneDirect/views/ThemedLabel.h"

namespace veltrane::direct {

UpdatesSettingsPane::UpdatesSettingsPane(std::shared_ptr<UpdatesModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model))
{
    const UpdatesPaneContent content = settingsContent::updatesPane(model_->isAvailable(), model_->feedHost());
    auto* form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    if (content.showsControls) {
        toggle_ = new QCheckBox(content.toggleTitle, this);
        // Only the user's clicks write the model; the model's changes are shown by follow().
        connect(toggle_, &QCheckBox::clicked, this, [this](bool checked) { model_->setAutomaticallyChecks(checked); });
        form->addRow(toggle_);
        checkButton_ = new QPushButton(content.buttonTitle, this);
        connect(checkButton_, &QPushButton::clicked, this, [this] { model_->checkForUpdates(); });
        form->addRow(checkButton_);
    } else {
        unavailableValue_ = new QLabel(content.rowValue, this);
        form->addRow(content.rowLabel, unavailableValue_);
    }
    note_ = new ThemedLabel(colourName::textSecondary, this);
    note_->setText(content.note);
    form->addRow(note_);

    follow();
    changes_ = model_->observe([this] { follow(); });
}

void UpdatesSettingsPane::follow()
{
    // Both controls stay null when the content shows none, and follow() runs in that case too.
    // setChecked() emits no clicked signal, so showing the model's value doesn't write it back.
    if (toggle_ != nullptr) {
        toggle_->setChecked(model_->automaticallyChecks());
    }
    if (checkButton_ != nullptr) {
        checkButton_->setEnabled(*model_->canCheckNow());
    }
}

} // namespace veltrane::direct
