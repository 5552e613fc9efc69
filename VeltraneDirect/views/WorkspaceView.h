#pragma once
// The main window of one workspace: the sidebar of workflows and sources, the
// content area over the status bar, and the inspector, side by side in one
// splitter; a toolbar with Import, the View segments, the inspector toggle and
// the export button. It owns the window's entry points: the import panel, drops
// of files, Edit › Paste, the export sheet and the recipes sheet.
//
// The window keeps no data beyond its presentation flags; every change is a
// call on the WorkspaceModel or the opening of a panel or sheet. It owns the
// QActions the application's menus use (import, export, recipes, paste,
// delete); each carries its shortcut and is also added to the window, so its
// key works whether or not a menu shows it. The export action is enabled only
// while an export can start, as the export button is.
//
// Quitting goes through the window (requestQuit): Ctrl+Q, the window's close
// button and the export sheet's. While an export runs it asks whether to stop
// it (QuitFlow); stopped, the run ends as Cancel ends it, and the window
// quits once it has, the event loop running meanwhile.

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include "VeltraneDirect/presentation/QuitFlow.h"

class QAction;
class QClipboard;
class QSplitter;
class QToolButton;

namespace veltrane::direct {

class ContentArea;
class ExportButton;
class WindowCloseRequests;
class FileManagerReveal;
class SegmentedPicker;
class SheetFactory;
class SidebarView;
class StatusBar;
class WorkspaceModel;
class WorkspaceModelSignals;

class WorkspaceView : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 640;

    // The system's services where none is given.
    WorkspaceView(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<const SheetFactory> sheets = nullptr,
                  std::shared_ptr<FileManagerReveal> fileManager = nullptr, QWidget* parent = nullptr);
    ~WorkspaceView() override;

    const std::shared_ptr<WorkspaceModel>& model() const noexcept { return model_; }

    // The actions the menus use. Import… (Ctrl+O) opens the import panel;
    // Export… (Ctrl+E) the export sheet; Recipes… (Ctrl+Shift+R) the recipes
    // sheet; Paste (Ctrl+V) imports what the clipboard offers and is enabled
    // only while it offers files or PNG or TIFF data; Delete removes the
    // selected sources while their list has focus.
    QAction* importAction() const noexcept { return importAction_; }
    QAction* exportAction() const noexcept { return exportAction_; }
    QAction* recipesAction() const noexcept { return recipesAction_; }
    QAction* pasteAction() const noexcept { return pasteAction_; }
    QAction* deleteAction() const;

    // The presentation flags.
    bool showsInspector() const noexcept { return showsInspector_; }
    void setShowsInspector(bool shown);
    bool importing() const noexcept { return importing_; }
    bool exporting() const noexcept { return exporting_; }
    bool managingRecipes() const noexcept { return managingRecipes_; }
    bool dropTargeted() const noexcept { return dropTargeted_; }

    // What the flags' actions do: open the import panel, the export sheet or
    // the recipes sheet; each does nothing while its panel or sheet is open.
    void openImportPanel();
    void openExportSheet();
    void openRecipesSheet();

    // The user asks to quit: at once while no export runs; else the question,
    // and once stopped, the quit when the run has ended.
    void requestQuit();
    // What quitting does; QCoreApplication::quit unless set.
    void setQuit(std::function<void()> quit);
    // The question while it is open; none otherwise.
    QMessageBox* quitQuestion() const noexcept { return quitQuestion_; }

    // The parts, for tests.
    QSplitter* splitter() const noexcept { return splitter_; }
    SidebarView* sidebar() const noexcept { return sidebar_; }
    ContentArea* contentArea() const noexcept { return contentArea_; }
    StatusBar* statusBar() const noexcept { return statusBar_; }
    QWidget* inspector() const noexcept { return inspector_; }
    QToolButton* importButton() const noexcept { return importButton_; }
    QAction* pasteImagesAction() const noexcept { return pasteImagesAction_; }
    SegmentedPicker* viewPicker() const noexcept { return viewPicker_; }
    QToolButton* inspectorButton() const noexcept { return inspectorButton_; }
    ExportButton* exportButton() const noexcept { return exportButton_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildToolbar();
    void refreshExport();
    void refreshPaste();
    void refreshIcons();
    void setDropTargeted(bool targeted);
    void take(QuitFlow::Step step);
    // The side columns as wide as the window's width gives them, until the user drags them.
    void fitSideColumns();
    void askToStopExport();

    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<const SheetFactory> sheets_;
    std::shared_ptr<FileManagerReveal> fileManager_;
    WorkspaceModelSignals* signals_;

    bool showsInspector_ = true;
    bool importing_ = false;
    bool exporting_ = false;
    bool managingRecipes_ = false;
    bool dropTargeted_ = false;

    QSplitter* splitter_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    ContentArea* contentArea_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    QWidget* inspector_ = nullptr;
    QToolButton* importButton_ = nullptr;
    SegmentedPicker* viewPicker_ = nullptr;
    QToolButton* inspectorButton_ = nullptr;
    ExportButton* exportButton_ = nullptr;

    QAction* importAction_;
    QAction* exportAction_;
    QAction* recipesAction_;
    QAction* pasteAction_;
    QAction* importItemsAction_;
    QAction* pasteImagesAction_;

    // The user dragged a splitter handle: the columns keep the widths given.
    bool sideColumnsDragged_ = false;
    QuitFlow quitFlow_;
    std::function<void()> quit_;
    QPointer<QMessageBox> quitQuestion_;
    // The export sheet while it is open: the question shows over it.
    QPointer<QWidget> exportSheet_;
    std::unique_ptr<WindowCloseRequests> closeRequests_;
};

} // namespace veltrane::direct
