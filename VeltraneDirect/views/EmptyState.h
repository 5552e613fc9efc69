#pragma once
// What the content area shows before anything is imported: a drop zone that
// lights up while files are dragged over the window, the invitation to drop
// images or folders, and the Import button, which asks the window for the
// import panel. The window handles the drop itself.

#include <QWidget>

class QPushButton;

namespace veltrane::direct {

class EmptyState : public QWidget {
    Q_OBJECT
public:
    // Around the zone, and between its edge and what it holds.
    static constexpr int outerPadding = 32;
    static constexpr int innerPadding = 48;
    static constexpr qreal cornerRadius = 8;

    explicit EmptyState(QWidget* parent = nullptr);

    void setDropTargeted(bool targeted);
    bool dropTargeted() const noexcept { return dropTargeted_; }
    QPushButton* importButton() const noexcept { return importButton_; }
    // The zone's rectangle in this widget.
    QRectF dropZone() const;

signals:
    void importRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool dropTargeted_ = false;
    QPushButton* importButton_;
};

} // namespace veltrane::direct
