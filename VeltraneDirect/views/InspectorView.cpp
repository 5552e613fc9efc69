#include "VeltraneDirect/views/InspectorView.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

InspectorView::InspectorView(std::shared_ptr<WorkspaceModel> model, std::function<void()> onShowRecipes,
                             std::shared_ptr<FilePanels> filePanels, QWidget* parent)
    : PlaceholderPanel("Inspector", parent), model_(std::move(model)), onShowRecipes_(std::move(onShowRecipes)),
      filePanels_(std::move(filePanels))
{
    auto* recipes = new QPushButton(QStringLiteral("Recipes…"), this);
    connect(recipes, &QPushButton::clicked, this, [this] {
        if (onShowRecipes_) {
            onShowRecipes_();
        }
    });
    body()->addWidget(recipes, 0, Qt::AlignLeft);
}

} // namespace veltrane::direct
