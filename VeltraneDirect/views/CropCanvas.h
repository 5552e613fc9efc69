#pragma once
// The crop editor's canvas: the source's picture over the matte, the shade
// around the crop and the crop's outline, with the subject's suggested crop and
// the strips of it the crop cuts. It edits the crop by drag, keys and the
// accessibility adjustment, and tells the sheet after each change; it writes
// nothing to the workspace.

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "VeltraneDirect/presentation/CropEditorPresentation.h"

namespace veltrane::direct {

class CropCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int canvasHeight = 380;

    // The state outlives the canvas (the sheet holds both).
    explicit CropCanvas(CropEditorState& state, QWidget* parent = nullptr);

    // The picture of the source, upright, at any size: it is stretched over the
    // source's rectangle. A null image shows the matte.
    void setPicture(QImage picture);
    [[nodiscard]] bool hasPicture() const noexcept { return !picture_.isNull(); }

    cropEditor::CanvasMapping mapping() const;
    CropEditorState& state() const noexcept { return state_; }

    // The accessibility adjustment: zoom out (increase) or in by one step.
    void adjust(bool increase);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The crop changed by a drag, a key or the adjustment.
    void editingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void changed();
    // The picture at the device size of the source's rectangle, made again only
    // when that size changes, so a drag repaints without rescaling.
    const QImage& scaledPicture(const QRectF& target);

    CropEditorState& state_;
    QImage picture_;
    QImage scaled_;
    // Where the pointer went down on the crop; none when no press may drag.
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

} // namespace veltrane::direct
