#pragma once
// The body of a presented sheet: its contents at the size they want, up to the
// room the screen leaves for the sheet, scrolling beyond it. Its size hint and
// height for a width are the contents' own, cut to the room, so a sheet that
// fits its height to its contents keeps doing so and never grows off the screen.

#include <QScrollArea>

namespace veltrane::direct {

class SheetScrollArea : public QScrollArea {
    Q_OBJECT
public:
    SheetScrollArea(QWidget* contents, QSize room, QWidget* parent = nullptr);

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
};

} // namespace veltrane::direct
