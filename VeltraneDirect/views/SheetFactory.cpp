#include "VeltraneDirect/views/SheetFactory.h"

#include <QDialog>

#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/views/BackgroundRemovalSheet.h"
#include "VeltraneDirect/views/CropEditor.h"
#include "VeltraneDirect/views/DestinationPicker.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/MetadataPanel.h"
#include "VeltraneDirect/views/RecipesSheet.h"

namespace veltrane::direct {

SheetFactory::SheetFactory(std::shared_ptr<FilePanels> filePanels) : filePanels_(std::move(filePanels)) { }

SheetFactory::~SheetFactory() = default;

std::shared_ptr<SheetFactory> SheetFactory::standard() { return std::make_shared<SheetFactory>(FilePanels::system()); }

QWidget* SheetFactory::makeInspector(const Model& model, std::function<void()> onShowRecipes, QWidget* parent) const
{
    return new InspectorView(model, std::move(onShowRecipes), shared_from_this(), parent);
}

QWidget* SheetFactory::makeMetadataPanel(const Model& model, QWidget* parent) const
{
    return new MetadataPanel(model, parent);
}

QDialog* SheetFactory::makeExportSheet(const Model& model, QWidget* parent) const
{
    return new ExportSheet(model, filePanels_, parent);
}

QDialog* SheetFactory::makeRecipesSheet(const Model& model, QWidget* parent) const
{
    return new RecipesSheet(model, filePanels_, parent);
}

QDialog* SheetFactory::makeCropEditor(const Model& model, const PlannedOutput& output, QWidget* parent) const
{
    return new CropEditor(model, output, parent);
}

QDialog* SheetFactory::makeBackgroundRemovalSheet(const Model& model, const ReviewTarget& target, QWidget* parent) const
{
    return new BackgroundRemovalSheet(model, target.id, parent);
}

QDialog* SheetFactory::makeDestinationPicker(const Model& model, QWidget* parent) const
{
    return new DestinationPicker(model, parent);
}

void SheetFactory::present(QDialog* sheet, std::function<void()> onClosed)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    QObject::connect(sheet, &QDialog::finished, sheet, [onClosed = std::move(onClosed)](int) {
        if (onClosed) {
            onClosed();
        }
    });
    sheet->open();
}

} // namespace veltrane::direct
