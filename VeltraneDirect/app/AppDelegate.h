#pragma once
// Receives the files the application is asked to open (the command line, a
// second launch) and hands them to the workspace model. Files that arrive
// before the window exists wait, in order, until the model is attached.

#include <filesystem>
#include <memory>
#include <vector>

namespace veltrane::direct {

class WorkspaceModel;

class AppDelegate {
public:
    // Imports at once once a model is attached; until then keeps the files.
    void openURLs(const std::vector<std::filesystem::path>& paths);

    // Stores the model, replacing any earlier one, and imports every waiting
    // file in one call. Called on each show of the window; later calls import nothing.
    void attach(std::shared_ptr<WorkspaceModel> model);

    const std::shared_ptr<WorkspaceModel>& model() const noexcept { return model_; }
    const std::vector<std::filesystem::path>& pending() const noexcept { return pending_; }

private:
    std::shared_ptr<WorkspaceModel> model_;
    std::vector<std::filesystem::path> pending_;
};

} // namespace veltrane::direct
