#include "VeltraneDirect/views/DestinationPicker.h"

#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

DestinationPicker::DestinationPicker(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : PlaceholderSheet("Destinations", parent), model_(std::move(model))
{
}

} // namespace veltrane::direct
