#pragma once
// The selected source's metadata, in the content area of the Metadata workflow.
// For now a placeholder with its heading.

#include <memory>

#include "VeltraneDirect/views/PlaceholderSheet.h"

namespace veltrane::direct {

class WorkspaceModel;

class MetadataPanel : public PlaceholderPanel {
    Q_OBJECT
public:
    MetadataPanel(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);

private:
    std::shared_ptr<WorkspaceModel> model_;
};

} // namespace veltrane::direct
