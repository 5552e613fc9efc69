#include "VeltraneDirect/views/RecipesSheet.h"

#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

RecipesSheet::RecipesSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                           QWidget* parent)
    : PlaceholderSheet("Recipes", parent), model_(std::move(model)), filePanels_(std::move(filePanels))
{
}

} // namespace veltrane::direct
