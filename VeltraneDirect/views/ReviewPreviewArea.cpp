/*
 * Paints a matte with rounded corners and the current preview centred on it. setImage and
 * resizeEvent merely drop the scaled copy; the next paintEvent makes it again, so several changes
 * before a repaint cost one scaling.
 */
#include "VeltraneDirect/views/ReviewPreviewArea.h"

#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

ReviewPreviewArea::ReviewPreviewArea(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(areaHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ReviewPreviewArea::setImage(QImage image)
{
    image_ = std::move(image);
    scaled_ = QImage();
    update();
}

void ReviewPreviewArea::resizeEvent(QResizeEvent*) { scaled_ = QImage(); }

void ReviewPreviewArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.fillRect(rect(), ThemeColours::colour(colourName::previewMatte));
    if (image_.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    // Fitted in device pixels to stay sharp on dense screens: at 712 x 380 and ratio 2 the room is
    // 1424 x 760, so a 3000 x 2000 image becomes 1140 x 760, shown as 570 x 380 from x = 71.
    const QSize fitted = image_.size().scaled(size() * ratio, Qt::KeepAspectRatio);
    // The size test also catches a changed pixel ratio, which need not come with a resize.
    if (scaled_.isNull() || scaled_.size() != fitted) {
        // High-quality interpolation, done once for this image and size.
        scaled_ = image_.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(ratio);
    }
    const QSizeF shown = QSizeF(scaled_.size()) / ratio;
    const QPointF origin((width() - shown.width()) / 2, (height() - shown.height()) / 2);
    painter.drawImage(origin, scaled_);
}

} // namespace veltrane::direct
