#include "VeltraneDirect/views/CropEditor.h"

#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

CropEditor::CropEditor(std::shared_ptr<WorkspaceModel> model, PlannedOutput output, QWidget* parent)
    : PlaceholderSheet("Adjust Crop", parent), model_(std::move(model)), output_(std::move(output))
{
    auto* name = new ThemedText(font(), colourName::textSecondary);
    name->setText(QString::fromStdString(model_->sourceName(output_.sourceID) + " · " + output_.destinationName.str()));
    body()->addWidget(name);
}

} // namespace veltrane::direct
