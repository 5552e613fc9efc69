/*
 * A menu action that hands its trigger to the update model and takes its enabled state from the
 * model's observed value, read once at the start and again on each change.
 */
#include "VeltraneDirect/views/UpdatesCommands.h"

#include "VeltraneDirect/presentation/SettingsContent.h"

namespace veltrane::direct {

UpdatesCommands::UpdatesCommands(std::shared_ptr<UpdatesModel> model, QObject* parent)
    : QAction(QString::fromUtf8(settingsText::checkForUpdates.data(),
                                static_cast<qsizetype>(settingsText::checkForUpdates.size())),
              parent),
      model_(std::move(model))
{
    setMenuRole(QAction::ApplicationSpecificRole);
    setEnabled(*model_->canCheckNow());
    connect(this, &QAction::triggered, this, [this] { model_->checkForUpdates(); });
    // The callback rereads the value; the notification carries none.
    changes_ = model_->canCheckNow().observe([this] { setEnabled(*model_->canCheckNow()); });
}

} // namespace veltrane::direct
