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
    // What lies under the crop outline and the strips and does not move with
    // the crop: the matte, the picture and the suggestion's outline, painted
    // once clear and once under the shade (and both again under the strips'
    // tint once strips appear). A frame copies the shaded layer around the
    // crop and the clear one inside it, so a drag repaints without blending a
    // shade over the picture. Painted again when anything in the key changes.
    struct Backdrop {
        struct Key {
            QSize size;
            qreal ratio = 1;
            QRectF source;
            qint64 picture = 0;
            std::optional<CropRectangle> suggestion;
            QColor matte, shade, suggestionLine, tint;

            friend bool operator==(const Key&, const Key&) = default;
        };
        Key key;
        QImage clear;
        QImage shaded;
        QImage tintedClear;
        QImage tintedShaded;
    };

    void changed();
    const Backdrop& backdrop(const QRectF& source, const std::optional<SmartCropSuggestion>& suggestion,
                             bool withStrips);

    CropEditorState& state_;
    QImage picture_;
    Backdrop backdrop_;
    // Where the pointer went down on the crop; none when no press may drag.
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

} // namespace veltrane::direct
