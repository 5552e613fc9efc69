#include "VeltraneDirect/views/SheetScrollArea.h"

#include <algorithm>

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QStyle>

namespace veltrane::direct {

SheetScrollArea::SheetScrollArea(QWidget* contents, QSize room, QWidget* parent) : QScrollArea(parent), room_(room)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The sheet's own background shows through, as it did before it scrolled.
    viewport()->setAutoFillBackground(false);
    contents->setAutoFillBackground(false);
    setWidget(contents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int SheetScrollArea::scrollBarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

int SheetScrollArea::contentsHeight(int width) const
{
    const QWidget* contents = widget();
    const int minimum = std::max(contents->minimumSizeHint().height(), contents->minimumHeight());
    const int wanted = contents->hasHeightForWidth() ? contents->heightForWidth(width) : contents->sizeHint().height();
    return std::max(minimum, wanted);
}

QSize SheetScrollArea::sizeHint() const
{
    const QWidget* contents = widget();
    if (!contents)
        return QScrollArea::sizeHint();
    int width = std::max({contents->sizeHint().width(), contents->minimumSizeHint().width(), contents->minimumWidth()});
    width = std::min(width, contents->maximumWidth());
    const int height = contentsHeight(width);
    // A vertical scroll bar takes its width beside the contents, not from them.
    if (height > room_.height())
        width += scrollBarExtent();
    return QSize(width, height).boundedTo(room_);
}

QSize SheetScrollArea::minimumSizeHint() const
{
    const QWidget* contents = widget();
    if (!contents)
        return QScrollArea::minimumSizeHint();
    const QSize minimum = contents->minimumSizeHint().expandedTo(contents->minimumSize());
    return minimum.boundedTo(room_);
}

bool SheetScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // The contents' sizes changed: the sheet lays itself out again around them.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

int SheetScrollArea::heightForWidth(int width) const
{
    if (!widget())
        return QScrollArea::heightForWidth(width);
    const int height = contentsHeight(width);
    return std::min(height, room_.height());
}

} // namespace veltrane::direct
