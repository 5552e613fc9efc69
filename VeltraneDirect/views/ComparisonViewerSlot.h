#pragma once
// The comparison viewer as the content area hosts it: fed with the selected
// source and its planned outputs, following the workspace model's preview
// controller, and writing the output the user picks in its strip back to the
// model as the selected output (the viewer itself only reports the choice).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VeltraneDirect/presentation/OutputTileContent.h"
#include "VeltraneDirect/workspace/QueuedSource.h"

namespace veltrane::direct {

class ComparisonViewer;
class OutputStrip;
class WorkspaceModel;

class ComparisonViewerSlot : public QWidget {
    Q_OBJECT
public:
    ComparisonViewerSlot(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);

    // The selected source and the tiles of its planned outputs; the output the
    // strip marks is the one the preview controller shows.
    void setInputs(const QueuedSource& source, OutputTiles tiles);

    ComparisonViewer* viewer() const noexcept { return viewer_; }
    OutputStrip* strip() const noexcept;

private:
    std::shared_ptr<WorkspaceModel> model_;
    ComparisonViewer* viewer_;
};

} // namespace veltrane::direct
