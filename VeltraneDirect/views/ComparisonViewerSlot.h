#pragma once
// Where the comparison viewer of the selected source goes. Until the viewer
// itself is part of the window, this slot shows the source's name and the
// output strip of its planned outputs, through which the user still picks the
// output to preview; the content area feeds it as it will feed the viewer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/workspace/QueuedSource.h"

namespace veltrane::direct {

class OutputStrip;
class ThemedText;
class WorkspaceModel;

class ComparisonViewerSlot : public QWidget {
    Q_OBJECT
public:
    ComparisonViewerSlot(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);

    // The selected source, its planned outputs and the output to mark.
    void setInputs(const QueuedSource& source, const std::vector<PlannedOutput>& outputs,
                   const std::optional<std::string>& selectedOutputID);

    OutputStrip* strip() const noexcept { return strip_; }

private:
    std::shared_ptr<WorkspaceModel> model_;
    ThemedText* title_;
    OutputStrip* strip_;
};

} // namespace veltrane::direct
