#pragma once
// One decoded image as the panes paint it: wrapped for Qt without copying its
// pixels, and scaled once for the size it is shown at, so a redraw at the same
// size only copies a pixmap.

#include <memory>

#include <QImage>
#include <QPixmap>

#include "VeltraneDirect/workspace/DisplayImage.h"

namespace veltrane::direct {

class ScaledImage {
public:
    void setImage(std::shared_ptr<const DisplayImage> image);
    bool isNull() const noexcept { return !image_; }
    const std::shared_ptr<const DisplayImage>& image() const noexcept { return image_; }
    QSize size() const noexcept { return wrapped_.size(); }

    // The whole image scaled to size device pixels (smoothly), kept until the
    // image or the size changes.
    const QPixmap& scaledTo(QSize size);

    // A QImage over the image's own pixels; it keeps them alive.
    static QImage wrap(std::shared_ptr<const DisplayImage> image);

private:
    std::shared_ptr<const DisplayImage> image_;
    QImage wrapped_;
    QPixmap scaled_;
};

} // namespace veltrane::direct
