#include "VeltraneDirect/views/ComparisonViewerSlot.h"

#include <optional>
#include <string>
#include <utility>

#include <QVBoxLayout>

#include "VeltraneDirect/presentation/InspectorPresentation.h"
#include "VeltraneDirect/views/ComparisonViewer.h"
#include "VeltraneDirect/views/OutputStrip.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

ComparisonViewerSlot::ComparisonViewerSlot(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)),
      // Decodes for the screen run on the viewer's own lane, not behind the preview's renders.
      viewer_(new ComparisonViewer(model_->environment().mainQueue, nullptr, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(viewer_);
    // The controller lives as long as the model; the viewer holds the model through it.
    viewer_->follow(std::shared_ptr<const PreviewController>(model_, &model_->previews()));
    // The viewer's one write: the chosen output becomes the model's selected output,
    // which asks the controller for its preview.
    connect(viewer_, &ComparisonViewer::outputChosen, this,
            [this](const QString& outputID) { model_->setSelectedOutputID(outputID.toStdString()); });
}

OutputStrip* ComparisonViewerSlot::strip() const noexcept { return &viewer_->outputStrip(); }

void ComparisonViewerSlot::setInputs(const QueuedSource& source, OutputTiles tiles)
{
    // Only a source that is not ready has nothing to preview; a ready one's detail is a warning.
    const std::optional<InspectorSourceDetail> problem =
        source.status.kind == QueuedSource::Status::Kind::ready ? std::nullopt : InspectorSourceDetail::of(&source);
    viewer_->setSource(ComparisonViewer::Source{source.id, source.url, problem ? problem->sentence : std::string()});
    viewer_->setTiles(std::move(tiles));
}

} // namespace veltrane::direct
