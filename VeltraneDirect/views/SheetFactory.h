#pragma once
// The one place the window makes the views that other parts of the application
// supply: the inspector, the metadata panel, and the export, recipes, crop,
// background-removal and destination sheets. Callers (the workspace view, the content area, the
// batch overview, the inspector) ask the factory and present what it returns;
// they never name the view classes. A view that replaces its placeholder keeps the constructor
// the placeholder has, and only the factory's one line for it (if anything)
// changes. Tests subclass the factory to see what was asked for. A factory is
// always held by a shared_ptr: the inspector it makes keeps it, to make the
// sheets the inspector presents.
//
// Sheets are window-modal dialogs over the window: present() opens one without
// waiting (never exec()), deletes it once closed and runs the caller's
// onClosed, which clears the flag or item that presented it. A sheet closes
// itself: its own buttons and Escape end it with accept() or reject().

#include <functional>
#include <memory>
#include <string>

#include "VeltraneApplicationServices/planning/ExportPlan.h"

class QDialog;
class QRect;
class QWidget;

namespace veltrane::direct {

class FilePanels;
class WorkspaceModel;

// The source whose background-removal review the batch overview presents.
struct ReviewTarget {
    std::string id;

    friend bool operator==(const ReviewTarget&, const ReviewTarget&) = default;
};

class SheetFactory : public std::enable_shared_from_this<SheetFactory> {
public:
    using Model = std::shared_ptr<WorkspaceModel>;

    explicit SheetFactory(std::shared_ptr<FilePanels> filePanels);
    virtual ~SheetFactory();
    SheetFactory(const SheetFactory&) = delete;
    SheetFactory& operator=(const SheetFactory&) = delete;

    // The factory of the application's own views, over the system's file panels.
    static std::shared_ptr<SheetFactory> standard();

    // The panels the views made here choose files and folders with.
    const std::shared_ptr<FilePanels>& filePanels() const noexcept { return filePanels_; }

    // The trailing inspector; it calls onShowRecipes when the user asks for the recipe library.
    virtual QWidget* makeInspector(const Model& model, std::function<void()> onShowRecipes, QWidget* parent) const;
    // The content area's panel in the Metadata workflow.
    virtual QWidget* makeMetadataPanel(const Model& model, QWidget* parent) const;

    virtual QDialog* makeExportSheet(const Model& model, QWidget* parent) const;
    virtual QDialog* makeRecipesSheet(const Model& model, QWidget* parent) const;
    virtual QDialog* makeCropEditor(const Model& model, const PlannedOutput& output, QWidget* parent) const;
    virtual QDialog* makeBackgroundRemovalSheet(const Model& model, const ReviewTarget& target, QWidget* parent) const;
    // The inspector's picker of the workflow's destinations.
    virtual QDialog* makeDestinationPicker(const Model& model, QWidget* parent) const;

    // Opens the sheet window-modal over its parent and returns at once. When it
    // closes, however it closes, onClosed runs once and the sheet is deleted.
    // The sheet goes within the available area of its parent's screen, centred
    // over the parent where it can be, and scrolls where its contents cannot fit;
    // the last row of its layout, its buttons, stays in view below what scrolls.
    static void present(QDialog* sheet, std::function<void()> onClosed);
    // What present does to the sheet's size and place, for the available area of
    // a screen; public for tests.
    static void fitWithin(QDialog& sheet, const QRect& available);

private:
    std::shared_ptr<FilePanels> filePanels_;
};

} // namespace veltrane::direct
