/*
 * The main window: it lays out sidebar, content and inspector in a splitter under a toolbar, and
 * turns actions, buttons, drops and pastes into calls on the workspace model. Changes come back
 * through the model's signals, which refresh the view picker and the export controls. Sheets and
 * panels open without blocking, and a flag for each keeps a second one from opening until the
 * first reports its end. Quitting during an export runs through quitFlow_, whose steps take()
 * carries out one at a time as the user's answer and the end of the run arrive.
 */
#include "VeltraneDirect/views/WorkspaceView.h"

#include <vector>

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/platform/ClipboardPasteboard.h"
#include "VeltraneDirect/platform/FileDrop.h"
#include "VeltraneDirect/platform/FileManagerReveal.h"
#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/platform/WindowCloseRequests.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/WindowGeometry.h"
#include "VeltraneDirect/presentation/WorkspaceViewContent.h"
#include "VeltraneDirect/views/ContentArea.h"
#include "VeltraneDirect/views/ExportButton.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/SegmentedPicker.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/SidebarView.h"
#include "VeltraneDirect/views/StatusBar.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Holds the symbol at 16 px for normal and for double pixel density. The colour is fixed in the
// pixmaps, so an icon doesn't follow a change of theme and must be built again.
QIcon symbolIcon(std::string_view symbol)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(SymbolIcons::pixmap(symbol, 16, ThemeColours::colour(colourName::textPrimary), ratio));
    }
    return icon;
}

} // namespace

// A null sheets or fileManager falls back to the standard one; the model has no fallback and must
// not be null, since the constructor reads it. The model parameter is moved from here, so
// everything after uses model_.
WorkspaceView::WorkspaceView(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<const SheetFactory> sheets,
                             std::shared_ptr<FileManagerReveal> fileManager, QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)),
      sheets_(sheets ? std::move(sheets) : SheetFactory::standard()),
      fileManager_(fileManager ? std::move(fileManager) : FileManagerReveal::system()),
      signals_(new WorkspaceModelSignals(model_, this)), importAction_(new QAction(QStringLiteral("Import…"), this)),
      exportAction_(new QAction(QStringLiteral("Export…"), this)),
      recipesAction_(new QAction(QStringLiteral("Recipes…"), this)),
      pasteAction_(new QAction(QStringLiteral("Paste"), this)),
      importItemsAction_(new QAction(textOf(WorkspaceViewContent::importItemsTitle), this)),
      pasteImagesAction_(new QAction(textOf(WorkspaceViewContent::pasteImagesTitle), this))
{
    setWindowTitle(QStringLiteral("Veltrane"));
    setMinimumSize(minimumWidth, minimumHeight);
    // The default size where the screen has room for it, else the room it has.
    QSize first(defaultWidth, defaultHeight);
    // Without a screen the default size stands. The frame has to be assumed because a window not
    // yet shown has none to measure.
    if (const QScreen* shownOn = screen()) {
        const QSize room = windowGeometry::room(shownOn->availableGeometry(), windowGeometry::assumedFrame);
        first = windowGeometry::fitted(first, room);
    }
    // The minimum size wins over a screen with less room. The window is still hidden, so Qt holds
    // the resize event back until it is shown; resizeEvent() needs splitter_, which doesn't exist
    // yet.
    resize(first.expandedTo(minimumSize()));
    setAcceptDrops(true);

    importAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    recipesAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    pasteAction_->setShortcut(QKeySequence::Paste);
    // A shortcut works only once its action belongs to a widget. The two actions of the import
    // menu have no shortcut and are left out.
    for (QAction* action : {importAction_, exportAction_, recipesAction_, pasteAction_}) {
        addAction(action);
    }
    connect(importAction_, &QAction::triggered, this, &WorkspaceView::openImportPanel);
    connect(importItemsAction_, &QAction::triggered, this, &WorkspaceView::openImportPanel);
    connect(exportAction_, &QAction::triggered, this, &WorkspaceView::openExportSheet);
    connect(recipesAction_, &QAction::triggered, this, &WorkspaceView::openRecipesSheet);
    // Both pastes let the model read the clipboard itself.
    const auto paste = [this] { model_->paste(ClipboardPasteboard()); };
    connect(pasteAction_, &QAction::triggered, this, paste);
    connect(pasteImagesAction_, &QAction::triggered, this, paste);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);

    sidebar_ = new SidebarView(model_, fileManager_, splitter_);
    sidebar_->setMinimumWidth(WorkspaceViewContent::sidebarWidths.minimum);
    sidebar_->setMaximumWidth(WorkspaceViewContent::sidebarWidths.maximum);

    auto* detail = new QWidget(splitter_);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    contentArea_ = new ContentArea(model_, sheets_, detail);
    contentArea_->setMinimumWidth(WorkspaceViewContent::contentMinimumWidth);
    connect(contentArea_, &ContentArea::importRequested, this, &WorkspaceView::openImportPanel);
    statusBar_ = new StatusBar(model_, detail);
    detailLayout->addWidget(contentArea_, 1);
    detailLayout->addWidget(statusBar_, 0);

    // The inspector keeps this callback, so it holds a guarded pointer: a call after the window is
    // gone does nothing.
    inspector_ = sheets_->makeInspector(
        model_, [window = QPointer<WorkspaceView>(this)] {
            if (window) {
                window->openRecipesSheet();
            }
        },
        splitter_);
    inspector_->setMinimumWidth(WorkspaceViewContent::inspectorWidths.minimum);
    inspector_->setMaximumWidth(WorkspaceViewContent::inspectorWidths.maximum);

    // Adding them in this order fixes the indices 0, 1 and 2, on which the stretch factors and
    // every setSizes() list rely.
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail);
    splitter_->addWidget(inspector_);
    // The content takes what the window gains or loses; the side columns keep their width.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    // Starting widths for a window of the default width; fitSideColumns() replaces them when the
    // window is resized.
    const int ideals = WorkspaceViewContent::sidebarWidths.ideal + WorkspaceViewContent::inspectorWidths.ideal;
    splitter_->setSizes({WorkspaceViewContent::sidebarWidths.ideal, defaultWidth - ideals,
                         WorkspaceViewContent::inspectorWidths.ideal});
    // Qt emits splitterMoved for a dragged handle, not for setSizes(), so the window's own fitting
    // doesn't set the flag. From the first drag on, fitSideColumns() leaves the widths to the
    // user.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { sideColumnsDragged_ = true; });
    setCentralWidget(splitter_);

    // Must come before the connections and refreshes below, which use the view picker, the export
    // button and its action.
    buildToolbar();

    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        // Tested apart from the switch, because a field handled there may also be one the export
        // button depends on.
        if (reads(ExportButtonContent::fieldsRead, field)) {
            refreshExport();
        }
        switch (field) {
        case Field::contentMode:
            viewPicker_->setCurrentIndex(model_->contentMode() == ContentMode::batch ? 1 : 0);
            break;
        // Only the end of a run matters here. The flow answers with the step that is now due, such
        // as the quit that waited for the run to stop.
        case Field::exportRunning:
            if (!model_->exportRunning())
                take(quitFlow_.exportEnded());
            break;
        default:
            break;
        }
    });
    // The close button while the export sheet blocks the window reaches it only through this.
    closeRequests_ = std::make_unique<WindowCloseRequests>(this, [this] {
        // Without a run there is nothing to ask, and the request is passed over.
        if (model_->exportRunning())
            requestQuit();
    });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &WorkspaceView::refreshPaste);
    refreshExport();
    refreshPaste();
}

WorkspaceView::~WorkspaceView() = default;

// An empty function brings back the default, QCoreApplication::quit().
void WorkspaceView::setQuit(std::function<void()> quit) { quit_ = std::move(quit); }

// The common way in for the close button, the close requests and the export sheet. The flow
// decides from whether a run is under way.
void WorkspaceView::requestQuit() { take(quitFlow_.requested(model_->exportRunning())); }

// Carries out one step and returns at once; it doesn't wait for an outcome. After ask, the next
// step comes from the question's finished signal; after stopRun, from the change of exportRunning
// that marks the end of the run.
void WorkspaceView::take(QuitFlow::Step step)
{
    switch (step) {
    case QuitFlow::Step::none:
        break;
    case QuitFlow::Step::quit:
        if (quit_)
            quit_();
        else
            QCoreApplication::quit();
        break;
    case QuitFlow::Step::ask:
        askToStopExport();
        break;
    // Stopping doesn't quit by itself: that is left to the step exportEnded() returns. The run may
    // already be gone, and then there is nothing to cancel.
    case QuitFlow::Step::stopRun:
        // As Cancel stops it: the outputs not yet started are cancelled, and
        // those under way end without leaving a staging file.
        if (const std::shared_ptr<ExportRun>& run = model_->exports().run())
            run->cancel();
        break;
    }
}

// Shows the question without blocking, so the export and its signals go on behind it. The answer
// is handled in the finished handler.
void WorkspaceView::askToStopExport()
{
    // Over the export sheet when it is open, so the question is seen where the run is.
    QWidget* over = exportSheet_ && exportSheet_->isVisible() ? exportSheet_.data() : this;
    auto* question = new QMessageBox(over);
    question->setObjectName(QStringLiteral("quitQuestion"));
    // The box deletes itself once closed, so it is made anew for each question.
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    question->setWindowTitle(QStringLiteral("Veltrane"));
    question->setIcon(QMessageBox::Warning);
    question->setText(textOf(quitText::question));
    QPushButton* stop = question->addButton(textOf(quitText::stopAndQuit), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("stopAndQuit"));
    QPushButton* keepOn = question->addButton(textOf(quitText::continueExporting), QMessageBox::RejectRole);
    keepOn->setObjectName(QStringLiteral("continueExporting"));
    // Escape and Return both keep the run: stopping it takes a deliberate choice.
    question->setEscapeButton(keepOn);
    question->setDefaultButton(keepOn);
    // Any way of closing the box other than the stop button counts as carrying on. The run may
    // have ended while the question was open, so its state is read again here, not captured when
    // the question was asked.
    connect(question, &QMessageBox::finished, this, [this, question, stop] {
        const bool stopping = question->clickedButton() == stop;
        take(quitFlow_.answered(stopping ? QuitFlow::Answer::stopAndQuit : QuitFlow::Answer::continueExporting,
                                model_->exportRunning()));
    });
    quitQuestion_ = question;
    question->open();
}

void WorkspaceView::closeEvent(QCloseEvent* event)
{
    // A run keeps the window: closing it is quitting, which asks first.
    if (model_->exportRunning()) {
        // The answer comes long after this event has returned, so the close is refused now; if the
        // user chooses to stop, the quit follows later through take().
        event->ignore();
        requestQuit();
        return;
    }
    QMainWindow::closeEvent(event);
}

QAction* WorkspaceView::deleteAction() const { return sidebar_->deleteAction(); }

void WorkspaceView::buildToolbar()
{
    auto* toolbar = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Takes the toolbar out of the window's context menu, where it could otherwise be hidden.
    toolbar->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, toolbar);

    // Import: the button itself opens the panel; its menu adds Paste Images.
    importButton_ = new QToolButton(toolbar);
    importButton_->setText(textOf(WorkspaceViewContent::importTitle));
    importButton_->setToolTip(textOf(WorkspaceViewContent::importTooltip));
    importButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    importButton_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* importMenu = new QMenu(importButton_);
    importMenu->addAction(importItemsAction_);
    importMenu->addAction(pasteImagesAction_);
    importButton_->setMenu(importMenu);
    connect(importButton_, &QToolButton::clicked, this, &WorkspaceView::openImportPanel);
    toolbar->addWidget(importButton_);

    // An expanding blank. One on each side of the view picker shares the spare width equally,
    // which keeps the picker midway between the import button and the buttons on the right.
    const auto spacer = [toolbar] {
        auto* space = new QWidget(toolbar);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(space);
    };
    spacer();

    std::vector<QString> segments;
    for (ContentMode mode : WorkspaceViewContent::viewSegments) {
        segments.push_back(textOf(rawValue(mode)));
    }
    viewPicker_ = new SegmentedPicker(textOf(WorkspaceViewContent::viewPickerTitle), segments,
                                      WorkspaceViewContent::viewPickerWidth, toolbar);
    viewPicker_->setToolTip(textOf(WorkspaceViewContent::viewPickerTooltip));
    // Batch is taken to be index 1 here and in the fieldChanged handler, while a click looks its
    // index up in viewSegments. The two agree only as long as batch is the second segment.
    viewPicker_->setCurrentIndex(model_->contentMode() == ContentMode::batch ? 1 : 0);
    connect(viewPicker_, &SegmentedPicker::activated, this, [this](int index) {
        model_->setContentMode(WorkspaceViewContent::viewSegments[static_cast<std::size_t>(index)]);
    });
    toolbar->addWidget(viewPicker_);
    spacer();

    inspectorButton_ = new QToolButton(toolbar);
    inspectorButton_->setText(textOf(WorkspaceViewContent::inspectorTitle));
    inspectorButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    inspectorButton_->setCheckable(true);
    inspectorButton_->setChecked(showsInspector_);
    inspectorButton_->setToolTip(textOf(WorkspaceViewContent::inspectorTooltip(showsInspector_)));
    // Connected to clicked, not toggled: setShowsInspector() calls setChecked(), which would emit
    // toggled and come back here.
    connect(inspectorButton_, &QToolButton::clicked, this, [this] { setShowsInspector(!showsInspector_); });
    toolbar->addWidget(inspectorButton_);

    exportButton_ = new ExportButton(toolbar);
    connect(exportButton_, &QPushButton::clicked, this, &WorkspaceView::openExportSheet);
    toolbar->addWidget(exportButton_);
    // Needs both the import and the inspector button, so it comes last.
    refreshIcons();
}

void WorkspaceView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitSideColumns();
}

// Shares the splitter's width among the columns: the side widths come from sideWidths(), and the
// content takes the rest, never less than 0. A hidden inspector takes its handle with it. For
// example, a splitter 1200 wide with the inspector shown has two 1 px handles and 1198 to share;
// sides of 220 and 280 would leave the content 698.
void WorkspaceView::fitSideColumns()
{
    if (sideColumnsDragged_)
        return;
    const int handles = splitter_->handleWidth() * (showsInspector_ ? 2 : 1);
    const int width = splitter_->width() - handles;
    const WorkspaceViewContent::SideWidths sides = WorkspaceViewContent::sideWidths(width, showsInspector_);
    splitter_->setSizes({sides.sidebar, std::max(0, width - sides.sidebar - sides.inspector), sides.inspector});
}

void WorkspaceView::setShowsInspector(bool shown)
{
    // Set first, because fitSideColumns() reads it to count the handles and choose the widths.
    // Once the user has dragged a handle that call does nothing, and the splitter itself shares
    // out the room.
    showsInspector_ = shown;
    inspector_->setVisible(shown);
    fitSideColumns();
    inspectorButton_->setChecked(shown);
    inspectorButton_->setToolTip(textOf(WorkspaceViewContent::inspectorTooltip(shown)));
}

// Reached from the shortcut, the toolbar button, its menu and the content area, so importing_
// keeps a second panel from opening over the first.
void WorkspaceView::openImportPanel()
{
    if (importing_) {
        return;
    }
    importing_ = true;
    // The answer may come after the window is gone, hence the guarded pointer. The flag is cleared
    // before the paths are looked at, so a cancelled panel can be opened again.
    sheets_->filePanels()->chooseImportItems(this, [window = QPointer<WorkspaceView>(this)](FilePanels::Paths paths) {
        if (!window) {
            return;
        }
        window->importing_ = false;
        // A cancelled panel answers nothing chosen, and nothing happens.
        if (!paths.empty()) {
            window->model_->importURLs(paths);
        }
    });
}

void WorkspaceView::openExportSheet()
{
    // The menu's key reaches here even while the button is disabled.
    if (exporting_ || !model_->exportAvailability().isAvailable()) {
        return;
    }
    // Stays set until present() reports that the sheet is done; until then further requests are
    // dropped.
    exporting_ = true;
    QDialog* sheet = sheets_->makeExportSheet(model_, this);
    exportSheet_ = sheet;
    // The factory returns a plain QDialog; one that isn't an ExportSheet has no quitRequested
    // signal and is shown without the connection.
    if (auto* exportSheet = qobject_cast<ExportSheet*>(sheet))
        connect(exportSheet, &ExportSheet::quitRequested, this, &WorkspaceView::requestQuit);
    SheetFactory::present(sheet, [window = QPointer<WorkspaceView>(this)] {
        if (window) {
            window->exporting_ = false;
        }
    });
}

// Reached from the shortcut and from the inspector; managingRecipes_ lets through one sheet at a
// time, as exporting_ does for exports.
void WorkspaceView::openRecipesSheet()
{
    if (managingRecipes_) {
        return;
    }
    managingRecipes_ = true;
    SheetFactory::present(sheets_->makeRecipesSheet(model_, this), [window = QPointer<WorkspaceView>(this)] {
        if (window) {
            window->managingRecipes_ = false;
        }
    });
}

// The button and the action take the same availability value, so they can't disagree about whether
// an export is possible.
void WorkspaceView::refreshExport()
{
    const ExportAvailability availability = model_->exportAvailability();
    exportButton_->setContent(ExportButtonContent::of(model_->plan().counts, availability));
    exportAction_->setEnabled(availability.isAvailable());
}

// Looks at the clipboard afresh, once at construction and then on each change to it. Both paste
// actions go together, as they do the same thing.
void WorkspaceView::refreshPaste()
{
    const bool offered = WorkspaceModel::canPasteImages(ClipboardPasteboard());
    pasteAction_->setEnabled(offered);
    pasteImagesAction_->setEnabled(offered);
}

void WorkspaceView::refreshIcons()
{
    importButton_->setIcon(symbolIcon(WorkspaceViewContent::importSymbol));
    inspectorButton_->setIcon(symbolIcon(WorkspaceViewContent::inspectorSymbol));
}

void WorkspaceView::setDropTargeted(bool targeted)
{
    dropTargeted_ = targeted;
    contentArea_->setDropTargeted(targeted);
}

void WorkspaceView::dragEnterEvent(QDragEnterEvent* event)
{
    // Ignoring the enter event tells Qt this window doesn't want the drag, so the highlight isn't
    // turned on for it.
    if (!fileDrop::carriesURLs(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void WorkspaceView::dragMoveEvent(QDragMoveEvent* event)
{
    if (fileDrop::carriesURLs(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void WorkspaceView::dragLeaveEvent(QDragLeaveEvent* event)
{
    // A drag that leaves brings no drop, so the highlight has to be cleared here.
    setDropTargeted(false);
    event->accept();
}

void WorkspaceView::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight is cleared here as well.
    setDropTargeted(false);
    event->acceptProposedAction();
    // Even a drop without one local file goes to the model, which then imports nothing.
    model_->importURLs(fileDrop::localFiles(event->mimeData()));
}

void WorkspaceView::changeEvent(QEvent* event)
{
    // The icons hold their colour in pixmaps and must be drawn again when the palette changes.
    if (event->type() == QEvent::PaletteChange) {
        refreshIcons();
    }
    QMainWindow::changeEvent(event);
}

} // namespace veltrane::direct
