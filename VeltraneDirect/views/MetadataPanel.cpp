#include "VeltraneDirect/views/MetadataPanel.h"

#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

MetadataPanel::MetadataPanel(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : PlaceholderPanel("Metadata", parent), model_(std::move(model))
{
}

} // namespace veltrane::direct
