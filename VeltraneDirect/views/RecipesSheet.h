#pragma once
// The recipe library: saving, using, importing and exporting production recipes.
// For now a placeholder that closes itself.

#include <memory>

#include "VeltraneDirect/views/PlaceholderSheet.h"

namespace veltrane::direct {

class WorkspaceModel;
class FilePanels;

class RecipesSheet : public PlaceholderSheet {
    Q_OBJECT
public:
    RecipesSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                 QWidget* parent = nullptr);

private:
    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<FilePanels> filePanels_;
};

} // namespace veltrane::direct
