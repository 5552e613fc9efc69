#pragma once
// The sheet in which the user ticks built-in destinations and adds custom
// sizes, writing each change to the workspace model at once. For now a
// placeholder whose Done closes it.

#include <memory>

#include "VeltraneDirect/views/PlaceholderSheet.h"

namespace veltrane::direct {

class WorkspaceModel;

class DestinationPicker : public PlaceholderSheet {
    Q_OBJECT
public:
    explicit DestinationPicker(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);

private:
    std::shared_ptr<WorkspaceModel> model_;
};

} // namespace veltrane::direct
