#pragma once
// The review sheet's preview: the matte colour filling a rounded area, and over
// it the last rendered preview scaled to fit, centred, with its aspect kept.
// Without an image only the matte shows.

#include <QImage>
#include <QWidget>

namespace veltrane::direct {

class ReviewPreviewArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int areaHeight = 380;
    static constexpr qreal cornerRadius = 4;

    explicit ReviewPreviewArea(QWidget* parent = nullptr);

    // A null image leaves the matte alone.
    void setImage(QImage image);
    const QImage& image() const noexcept { return image_; }

    QSize sizeHint() const override { return {712, areaHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    // The image at the size it is drawn, made once per image and size: a
    // repaint only copies it.
    QImage scaled_;
};

} // namespace veltrane::direct
