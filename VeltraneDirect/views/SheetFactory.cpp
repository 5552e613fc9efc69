#include "VeltraneDirect/views/SheetFactory.h"

#include <algorithm>

#include <QDialog>
#include <QScreen>
#include <QStyle>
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

    // The contents move into a scrolling body; the sizes the sheet set for itself
    // are cut to the room, and the width it asked for stays the contents' least.
    if (QLayout* contents = sheet.layout()) {
        const QSize minimum = sheet.minimumSize();
        const QSize maximum = sheet.maximumSize();
        auto* body = new QWidget;
        body->setLayout(contents);
        body->setMinimumWidth(minimum.width());
        auto* scroll = new SheetScrollArea(body, room, &sheet);
        auto* frameLayout = new QVBoxLayout(&sheet);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addWidget(scroll);
        const int scrollBar = sheet.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
        const int widest = maximum.width() >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : maximum.width() + scrollBar;
        // Only the sheet's own least width, or a height it fixed, stays set: a
        // least height its contents gave it follows them as they change.
        sheet.setMinimumWidth(std::min(minimum.width(), room.width()));
        if (minimum.height() == maximum.height())
            sheet.setMinimumHeight(std::min(minimum.height(), room.height()));
        sheet.setMaximumSize(QSize(widest, maximum.height()).boundedTo(room));
        frameLayout->activate();
    }

    QSize size = sheet.testAttribute(Qt::WA_Resized) ? sheet.size() : sheet.sizeHint();
    const QLayout* layout = sheet.layout();
    if (layout && layout->hasHeightForWidth() && !sheet.testAttribute(Qt::WA_Resized))
        size.setHeight(layout->totalHeightForWidth(size.width()));
    size = windowGeometry::fitted(size.expandedTo(sheet.minimumSize()).boundedTo(sheet.maximumSize()), room);
    sheet.resize(size);
    const QRect parentFrame = over ? over->frameGeometry() : available;
    sheet.move(windowGeometry::framePosition(size, frame, parentFrame, available));
}

} // namespace veltrane::direct
