/*
 * Keeps a shared decoded image, a QImage laid over its pixels and a pixmap of the last size asked
 * for. setImage replaces the first two and clears the pixmap, which scaledTo fills again on
 * demand.
 */
#include "VeltraneDirect/views/ScaledImage.h"

#include <QPainter>

namespace veltrane::direct {

namespace {

QImage::Format formatOf(const DisplayImage& image)
{
    // 24 bits means packed RGB without alpha; anything else is read as four bytes a pixel.
    if (image.image.bitsPerPixel() == 24) {
        return QImage::Format_RGB888;
    }
    return image.hasAlpha() ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888;
}

} // namespace

QImage ScaledImage::wrap(std::shared_ptr<const DisplayImage> image)
{
    if (!image) {
        return {};
    }
    const platform::PlatformImage& pixels = image->image;
    // The QImage's clean-up drops this extra owner of the pixels.
    auto* owner = new std::shared_ptr<const DisplayImage>(image);
    // Qt runs the clean-up when the last QImage sharing these pixels goes, so copies of the result
    // are covered too.
    return QImage(
        pixels.row(0), static_cast<int>(pixels.width()), static_cast<int>(pixels.height()),
        static_cast<qsizetype>(pixels.bytesPerRow()), formatOf(*image),
        [](void* info) { delete static_cast<std::shared_ptr<const DisplayImage>*>(info); }, owner);
}

void ScaledImage::setImage(std::shared_ptr<const DisplayImage> image)
{
    // Setting the same image again keeps the scaled pixmap.
    if (image == image_) {
        return;
    }
    image_ = std::move(image);
    wrapped_ = wrap(image_);
    scaled_ = QPixmap();
}

// The reference is to scaled_ itself, so a later call or setImage changes what it shows.
const QPixmap& ScaledImage::scaledTo(QSize size)
{
    if (wrapped_.isNull() || size.isEmpty()) {
        scaled_ = QPixmap();
        return scaled_;
    }
    if (scaled_.size() != size) {
        // Drawn rather than QImage::scaled: that is many times slower for packed R G B.
        QImage target(size, wrapped_.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        // A new QImage has undefined pixels, and a source with alpha is blended over them.
        target.fill(Qt::transparent);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(QPoint(0, 0), size), wrapped_);
        painter.end();
        scaled_ = QPixmap::fromImage(std::move(target));
    }
    return scaled_;
}

} // namespace veltrane::direct
