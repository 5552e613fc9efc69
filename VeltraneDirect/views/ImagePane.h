#pragma once
// The comparison viewer's panes: one titled image (ImagePane), and the split
// comparison of the prepared reference and the encoded output (SplitPane).
// Both paint what they are given; where an image is missing they show the
// text the presentation chose, and nothing while the image is still decoding.

#include <memory>
#include <optional>

#include <QWidget>

#include "VeltraneDirect/views/ScaledImage.h"
#include "VeltraneEngine/foundation/PixelSize.h"

namespace veltrane::direct {

// The rectangle a canvas takes inside `available`: all of it without an aspect,
// else the largest centred rectangle of width ÷ max(height, 1).
QRectF canvasFrame(const QRectF& available, const std::optional<PixelSize>& aspect);

// What a pane shows of one image.
struct PaneImage {
    std::shared_ptr<const DisplayImage> image;
    // Still decoding: the pane shows its empty surface without a text.
    bool loading = false;
};

class ImagePane : public QWidget {
    Q_OBJECT
public:
    explicit ImagePane(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setImage(PaneImage image);
    void setAspect(std::optional<PixelSize> aspect);
    void setEmptyText(const QString& text);
    void setOpacity(double opacity);

    const QString& title() const noexcept { return title_; }
    const QString& emptyText() const noexcept { return emptyText_; }
    bool showsImage() const noexcept { return !image_.isNull(); }
    // Where the text stands now: empty while an image shows or decodes.
    QString shownText() const;
    double opacity() const noexcept { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF frameRect() const;

    QString title_;
    ScaledImage image_;
    bool loading_ = false;
    std::optional<PixelSize> aspect_;
    QString emptyText_;
    double opacity_ = 1.0;
};

class SplitPane : public QWidget {
    Q_OBJECT
public:
    explicit SplitPane(QWidget* parent = nullptr);

    void setImages(PaneImage reference, PaneImage encoded, std::optional<PixelSize> aspect);
    void setEmptyText(const QString& text);
    void setOpacity(double opacity);

    // The share of the canvas that shows the prepared reference, 0…1.
    double fraction() const noexcept { return fraction_; }
    void setFraction(double fraction);
    // The adjustable action: steps of 0.05, pinned to 0…1.
    void step(int steps);
    // "55 percent reference".
    QString accessibleValue() const;

    // Whether the split canvas shows; otherwise only the empty text does.
    bool showsCanvas() const;
    QString shownText() const;
    // The split canvas in this widget's coordinates; empty when it does not show.
    QRectF canvasRect() const;

signals:
    void fractionChanged(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void followPointer(double x);

    ScaledImage reference_;
    ScaledImage encoded_;
    bool loading_ = false;
    std::optional<PixelSize> aspect_;
    QString emptyText_;
    double opacity_ = 1.0;
    double fraction_ = 0.5;
    bool dragging_ = false;
};

} // namespace veltrane::direct
