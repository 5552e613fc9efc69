/*
 * Passes opened paths to the workspace model once one is attached, and until then queues them for
 * attach() to import.
 */
#include "VeltraneDirect/app/AppDelegate.h"

#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

void AppDelegate::openURLs(const std::vector<std::filesystem::path>& paths)
{
    if (model_) {
        model_->importURLs(paths);
        return;
    }
    pending_.insert(pending_.end(), paths.begin(), paths.end());
}

void AppDelegate::attach(std::shared_ptr<WorkspaceModel> model)
{
    model_ = std::move(model);
    if (model_ && !pending_.empty()) {
        // The queue is emptied before the import, so a call back into this object during it cannot
        // import the same paths twice.
        auto waiting = std::move(pending_);
        pending_.clear();
        model_->importURLs(waiting);
    }
}

} // namespace veltrane::direct
