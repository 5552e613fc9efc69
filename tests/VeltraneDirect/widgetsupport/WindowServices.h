#pragma once
// Stand-ins for the window's services in widget tests: a sheet factory over
// scripted file panels that records the sheets it makes, and a file manager
// that records what it was asked to show.

#include <filesystem>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "VeltraneDirect/platform/FileManagerReveal.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"

namespace veltrane::direct::testing {

class RecordingFileManager final : public FileManagerReveal {
public:
    std::vector<std::filesystem::path> shown;
    void showItems(const std::vector<std::filesystem::path>& items) override
    {
        shown.insert(shown.end(), items.begin(), items.end());
    }
};

class RecordingSheetFactory final : public SheetFactory {
public:
    RecordingSheetFactory();

    ScriptedFilePanels& panels() const { return *panels_; }

    // "export" or "recipes", in the order made.
    mutable std::vector<std::string> made;
    mutable QPointer<QDialog> lastSheet;

    QDialog* makeExportSheet(const Model& model, QWidget* parent) const override;
    QDialog* makeRecipesSheet(const Model& model, QWidget* parent) const override;

private:
    RecordingSheetFactory(std::shared_ptr<ScriptedFilePanels> panels);
    std::shared_ptr<ScriptedFilePanels> panels_;
};

} // namespace veltrane::direct::testing
