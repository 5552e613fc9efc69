#pragma once
// The sheet that runs an export and shows its result. For now a placeholder that
// closes itself.

#include <memory>

#include "VeltraneDirect/views/PlaceholderSheet.h"

namespace veltrane::direct {

class WorkspaceModel;
class FilePanels;

class ExportSheet : public PlaceholderSheet {
    Q_OBJECT
public:
    ExportSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                QWidget* parent = nullptr);

private:
    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<FilePanels> filePanels_;
};

} // namespace veltrane::direct
