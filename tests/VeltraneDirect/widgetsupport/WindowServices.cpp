/*
 * Lets the base factory build the real sheets while noting each one, with the base and the test
 * sharing one set of scripted panels.
 */
#include "tests/VeltraneDirect/widgetsupport/WindowServices.h"

namespace veltrane::direct::testing {

RecordingSheetFactory::RecordingSheetFactory() : RecordingSheetFactory(std::make_shared<ScriptedFilePanels>()) { }

// The base is initialised before panels_, so it receives the pointer before the move empties the
// parameter.
RecordingSheetFactory::RecordingSheetFactory(std::shared_ptr<ScriptedFilePanels> panels)
    : SheetFactory(panels), panels_(std::move(panels))
{
}

QDialog* RecordingSheetFactory::makeExportSheet(const Model& model, QWidget* parent) const
{
    made.push_back("export");
    lastSheet = SheetFactory::makeExportSheet(model, parent);
    return lastSheet;
}

QDialog* RecordingSheetFactory::makeRecipesSheet(const Model& model, QWidget* parent) const
{
    made.push_back("recipes");
    lastSheet = SheetFactory::makeRecipesSheet(model, parent);
    return lastSheet;
}

} // namespace veltrane::direct::testing
