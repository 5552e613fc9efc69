#include "VeltraneDirect/views/ExportSheet.h"

#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

ExportSheet::ExportSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels, QWidget* parent)
    : PlaceholderSheet("Export", parent), model_(std::move(model)), filePanels_(std::move(filePanels))
{
}

} // namespace veltrane::direct
