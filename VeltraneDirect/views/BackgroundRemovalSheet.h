#pragma once
// The background-removal review of one source; it decides through the workspace
// model itself. For now a placeholder naming the source.

#include <memory>
#include <string>

#include "VeltraneDirect/views/PlaceholderSheet.h"

namespace veltrane::direct {

class WorkspaceModel;

class BackgroundRemovalSheet : public PlaceholderSheet {
    Q_OBJECT
public:
    BackgroundRemovalSheet(std::shared_ptr<WorkspaceModel> model, std::string sourceID, QWidget* parent = nullptr);

private:
    std::shared_ptr<WorkspaceModel> model_;
    std::string sourceID_;
};

} // namespace veltrane::direct
