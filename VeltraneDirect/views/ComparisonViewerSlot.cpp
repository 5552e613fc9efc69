#include "VeltraneDirect/views/ComparisonViewerSlot.h"

#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/OutputTileContent.h"
#include "VeltraneDirect/views/Divider.h"
#include "VeltraneDirect/views/OutputStrip.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

ComparisonViewerSlot::ComparisonViewerSlot(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)),
      title_(new ThemedText(textStyle::title3(), colourName::textSecondary, ThemedText::Lines::wrapping)),
      strip_(new OutputStrip(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title_, 1);
    layout->addWidget(new Divider(this));
    layout->addWidget(strip_);
    // The strip's one write: the chosen output becomes the model's selected output.
    connect(strip_, &OutputStrip::outputChosen, this,
            [this](const QString& outputID) { model_->setSelectedOutputID(outputID.toStdString()); });
}

void ComparisonViewerSlot::setInputs(const QueuedSource& source, const std::vector<PlannedOutput>& outputs,
                                     const std::optional<std::string>& selectedOutputID)
{
    title_->setText(QString::fromStdString(source.url.filename().string()));
    // The marked tile is the output the preview is of: the chosen one, else the source's first.
    std::optional<std::string> marked = selectedOutputID;
    const bool known = marked && std::any_of(outputs.begin(), outputs.end(),
                                             [&](const PlannedOutput& output) { return output.id == *marked; });
    if (!known) {
        marked = outputs.empty() ? std::nullopt : std::optional<std::string>(outputs.front().id.str());
    }
    strip_->setTiles(OutputTileContent::strip(outputs, marked));
}

} // namespace veltrane::direct
