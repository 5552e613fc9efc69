#pragma once
// The crop editor for one planned output; it applies or resets the crop through
// the workspace model itself. For now a placeholder naming the output.

#include <memory>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/views/PlaceholderSheet.h"

namespace veltrane::direct {

class WorkspaceModel;

class CropEditor : public PlaceholderSheet {
    Q_OBJECT
public:
    CropEditor(std::shared_ptr<WorkspaceModel> model, PlannedOutput output, QWidget* parent = nullptr);

private:
    std::shared_ptr<WorkspaceModel> model_;
    PlannedOutput output_;
};

} // namespace veltrane::direct
