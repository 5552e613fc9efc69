#include "VeltraneDirect/views/SheetScrollArea.h"

#include <algorithm>

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QStyle>

namespace veltrane::direct {

namespace {

// The scrolled widget: the scroll area makes it as tall as its height for the
// viewport's width, which here is its least height for that width. Parts that
// can give up height (a list, a table that scrolls on its own) then do, and
// only what cannot scrolls.
class Body : public QWidget {
public:
    int heightForWidth(int width) const override
    {
        return layout() ? layout()->totalMinimumHeightForWidth(width) : QWidget::heightForWidth(width);
    }
};

} // namespace

SheetScrollArea::SheetScrollArea(QLayout* contentsLayout, QSize room, QSize wanted, QWidget* parent)
    : QScrollArea(parent), room_(room), wanted_(wanted)
{
    auto* contents = new Body;
    contents->setLayout(contentsLayout);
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
    const QLayout* layout = contents->layout();
    const int wanted = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                              : contents->sizeHint().height();
    return std::max(minimum, wanted);
}

QSize SheetScrollArea::sizeHint() const
{
    const QWidget* contents = widget();
    if (!contents)
        return QScrollArea::sizeHint();
    // A width the sheet fixed is its width, unless the contents cannot be laid out in it.
    const int least = std::max(contents->minimumSizeHint().width(), contents->minimumWidth());
    int width = std::max(wanted_.width() > 0 ? wanted_.width() : contents->sizeHint().width(), least);
    width = std::min(width, contents->maximumWidth());
    // Laid out in the room's width at most, as it will be shown.
    const int height = contentsHeight(std::min(width, room_.width()));
    // A vertical scroll bar takes its width beside the contents, not from them.
    if (height > room_.height())
        width += scrollBarExtent();
    return QSize(width, std::max(height, wanted_.height())).boundedTo(room_);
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
    return std::min(std::max(contentsHeight(width), wanted_.height()), room_.height());
}

} // namespace veltrane::direct
