#include "VeltraneDirect/views/SheetFactory.h"

#include <algorithm>

#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/presentation/WindowGeometry.h"
#include "VeltraneDirect/views/BackgroundRemovalSheet.h"
#include "VeltraneDirect/views/CropEditor.h"
#include "VeltraneDirect/views/DestinationPicker.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/MetadataPanel.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/views/SheetScrollArea.h"

namespace veltrane::direct {

namespace {

// The frame the window manager drew around a shown window; an assumed one
// before it has drawn any.
QMargins frameOf(const QWidget* window)
{
    if (window && window->isVisible()) {
        const QRect inner = window->geometry();
        const QRect outer = window->frameGeometry();
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
        if (!frame.isNull())
            return frame;
    }
    return windowGeometry::assumedFrame;
}

// Takes the sheet's last row, its buttons, out of its layout into a widget of
// its own, with the sheet's side and bottom margins; the sheet's bottom margin
// becomes the spacing that stood between that row and the rest.
QWidget* takeButtonRow(QBoxLayout& contents)
{
    if (contents.count() == 0)
        return nullptr;
    QLayoutItem* last = contents.itemAt(contents.count() - 1);
    if (!last->layout() && !last->widget())
        return nullptr;
    contents.takeAt(contents.count() - 1);
    const QMargins margins = contents.contentsMargins();
    auto* row = new QWidget;
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
    if (QLayout* inner = last->layout()) {
        rowLayout->addLayout(inner);
    } else {
        rowLayout->addWidget(last->widget());
        delete last;
    }
    contents.setContentsMargins(margins.left(), margins.top(), margins.right(), std::max(contents.spacing(), 0));
    return row;
}

// Keeps a sheet centred over its window and within the available area, at
// whatever size its contents give it.
class Placement : public QObject {
public:
    Placement(QDialog& sheet, const QRect& available, const QMargins& frame)
        : QObject(&sheet), sheet_(sheet), available_(available), frame_(frame)
    {
        sheet.installEventFilter(this);
    }

    void place()
    {
        const QWidget* over = sheet_.parentWidget() ? sheet_.parentWidget()->window() : nullptr;
        const QRect parentFrame = over ? over->frameGeometry() : available_;
        sheet_.move(windowGeometry::framePosition(sheet_.size(), frame_, parentFrame, available_));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &sheet_ && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    QDialog& sheet_;
    QRect available_;
    QMargins frame_;
};

} // namespace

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
    const QWidget* over = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    if (const QScreen* screen = over ? over->screen() : sheet->screen())
        fitWithin(*sheet, screen->availableGeometry());
    sheet->open();
}

void SheetFactory::fitWithin(QDialog& sheet, const QRect& available)
{
    const QWidget* over = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    const QMargins frame = frameOf(over);
    const QSize room = windowGeometry::room(available, frame);

    if (auto* contents = qobject_cast<QBoxLayout*>(sheet.layout())) {
        // What the sheet fixed for itself is what it wants, no longer its least:
        // where the room is smaller, its contents are laid out smaller.
        const QSize minimum = sheet.minimumSize();
        const QSize maximum = sheet.maximumSize();
        const QSize wanted(minimum.width() == maximum.width() ? minimum.width() : 0,
                           minimum.height() == maximum.height() ? minimum.height() : 0);
        sheet.setMinimumSize(0, 0);
        sheet.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        contents->setSizeConstraint(QLayout::SetDefaultConstraint);

        // The row of buttons that ends the sheet stays in view below the part that scrolls.
        QWidget* buttons = takeButtonRow(*contents);
        const int buttonsHeight = buttons ? buttons->sizeHint().height() : 0;
        auto* scroll = new SheetScrollArea(contents, QSize(room.width(), std::max(0, room.height() - buttonsHeight)),
                                           QSize(wanted.width(), std::max(0, wanted.height() - buttonsHeight)),
                                           &sheet);
        auto* frameLayout = new QVBoxLayout(&sheet);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->setSpacing(0);
        frameLayout->addWidget(scroll, 1);
        if (buttons)
            frameLayout->addWidget(buttons);
        // The sheet is as large as its contents, up to the room, and follows
        // them as they change; a window manager offers no resizing of it.
        frameLayout->setSizeConstraint(QLayout::SetFixedSize);
        frameLayout->activate();
    } else {
        QSize size = sheet.testAttribute(Qt::WA_Resized) ? sheet.size() : sheet.sizeHint();
        sheet.resize(windowGeometry::fitted(size.expandedTo(sheet.minimumSize()).boundedTo(sheet.maximumSize()), room));
    }

    // A sheet learns much of what it shows as it appears, and more later:
    // it stays centred over its window, and on the screen, as its size follows.
    (new Placement(sheet, available, frame))->place();
}

} // namespace veltrane::direct
