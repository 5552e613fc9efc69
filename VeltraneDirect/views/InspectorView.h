#pragma once
// The inspector beside the content area, which edits the workflow's export
// configuration. For now a placeholder: its heading and a button that asks the
// window for the recipe library.

#include <functional>
#include <memory>

#include "VeltraneDirect/views/PlaceholderSheet.h"

namespace veltrane::direct {

class WorkspaceModel;
class FilePanels;

class InspectorView : public PlaceholderPanel {
    Q_OBJECT
public:
    InspectorView(std::shared_ptr<WorkspaceModel> model, std::function<void()> onShowRecipes,
                  std::shared_ptr<FilePanels> filePanels, QWidget* parent = nullptr);

private:
    std::shared_ptr<WorkspaceModel> model_;
    std::function<void()> onShowRecipes_;
    std::shared_ptr<FilePanels> filePanels_;
};

} // namespace veltrane::direct
