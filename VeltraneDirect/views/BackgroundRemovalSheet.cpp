#include "VeltraneDirect/views/BackgroundRemovalSheet.h"

#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

BackgroundRemovalSheet::BackgroundRemovalSheet(std::shared_ptr<WorkspaceModel> model, std::string sourceID,
                                               QWidget* parent)
    : PlaceholderSheet("Review Background Removal", parent), model_(std::move(model)), sourceID_(std::move(sourceID))
{
    auto* name = new ThemedText(font(), colourName::textSecondary);
    name->setText(QString::fromStdString(model_->sourceName(sourceID_)));
    body()->addWidget(name);
}

} // namespace veltrane::direct
