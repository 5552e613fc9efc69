#pragma once
// The body of a presented sheet: its contents at the size they want, up
// to the room the screen leaves for the body, scrolling beyond it. The wanted
// size is what the sheet fixed for itself (a side left 0 was not fixed); the
// contents may be laid out smaller, down to their own least size, where the
// room is smaller. Its size hint and height for a width are the contents' own,
// cut to the room, so a sheet that fits its height to its contents keeps doing
// so and never grows off the screen. A vertical scroll bar takes its width
// beside the contents where the room allows, so they never scroll sideways
// while their least width fits; where the room is short, the parts that can be
// shorter are, before anything scrolls.

#include <QScrollArea>

namespace veltrane::direct {

class SheetScrollArea : public QScrollArea {
    Q_OBJECT
public:
    // Lays contentsLayout out in a widget of its own, which it scrolls.
    SheetScrollArea(QLayout* contentsLayout, QSize room, QSize wanted, QWidget* parent = nullptr);

    QSize room() const noexcept { return room_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The contents' whole height when laid out at the width.
    int contentsHeight(int width) const;
    int scrollBarExtent() const;

    QSize room_;
    QSize wanted_;
};

} // namespace veltrane::direct
