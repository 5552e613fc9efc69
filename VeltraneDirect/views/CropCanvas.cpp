#include "VeltraneDirect/views/CropCanvas.h"

#include <cmath>
#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

QColor withOpacity(std::string_view colour, double opacity)
{
    QColor result = ThemeColours::colour(colour);
    result.setAlphaF(static_cast<float>(result.alphaF() * opacity));
    return result;
}

// A border of the given width lying inside the rectangle's edge.
QRectF insetForBorder(const QRectF& rect, double width)
{
    const double half = width / 2;
    return rect.adjusted(half, half, -half, -half);
}

QPen borderPen(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

// One adjustable element: the crop, its size as the value, zoom as the steps.
// The outlines and strips drawn on it are no elements of their own.
class CropCanvasAccessible : public QAccessibleWidget {
public:
    explicit CropCanvasAccessible(CropCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Slider) { }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return veltrane::direct::text(cropEditor::canvasLabel);
        case QAccessible::Value: {
            const auto& editing = canvas()->state().editing;
            return editing ? QString::fromStdString(cropEditor::accessibleValue(editing->crop)) : QString();
        }
        case QAccessible::Description:
        case QAccessible::Help:
            return veltrane::direct::text(cropEditor::canvasHint);
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }

    void doAction(const QString& name) override
    {
        if (name == QAccessibleActionInterface::increaseAction())
            canvas()->adjust(true);
        else if (name == QAccessibleActionInterface::decreaseAction())
            canvas()->adjust(false);
    }

private:
    CropCanvas* canvas() const { return static_cast<CropCanvas*>(widget()); }
};

QAccessibleInterface* accessibleCanvas(const QString& className, QObject* object)
{
    if (className == QLatin1String(CropCanvas::staticMetaObject.className()) && object && object->isWidgetType())
        return new CropCanvasAccessible(static_cast<CropCanvas*>(object));
    return nullptr;
}

} // namespace

CropCanvas::CropCanvas(CropEditorState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(accessibleCanvas); });
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(canvasHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize CropCanvas::sizeHint() const { return {672, canvasHeight}; }

void CropCanvas::setPicture(QImage picture)
{
    picture_ = std::move(picture);
    scaled_ = QImage();
    update();
}

cropEditor::CanvasMapping CropCanvas::mapping() const
{
    const auto& editing = state_.editing;
    return cropEditor::CanvasMapping::of(QSizeF(size()), editing ? editing->sourceSize : PixelSize{0, 0});
}

void CropCanvas::adjust(bool increase)
{
    if (!state_.editing)
        return;
    state_.editing->zoom(increase ? cropEditor::accessibilityZoomStep : 1 / cropEditor::accessibilityZoomStep);
    changed();
}

void CropCanvas::changed()
{
    update();
    emit editingChanged();
}

const QImage& CropCanvas::scaledPicture(const QRectF& target)
{
    const qreal ratio = devicePixelRatioF();
    const QSize device(std::max(1, static_cast<int>(std::lround(target.width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(target.height() * ratio))));
    if (scaled_.size() != device || scaled_.devicePixelRatio() != ratio) {
        scaled_ = picture_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        scaled_.setDevicePixelRatio(ratio);
    }
    return scaled_;
}

void CropCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColours::colour(colourName::previewMatte));
    if (!state_.editing)
        return;
    const CropEditing& editing = *state_.editing;
    const cropEditor::CanvasMapping map = mapping();
    const QRectF source = map.sourceRect();
    if (!picture_.isNull())
        painter.drawImage(source, scaledPicture(source));

    const QRectF crop = map.toView(editing.crop);
    QPainterPath shade;
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(source);
    shade.addRect(crop);
    // Unsmoothed, the two rectangles fill as plain spans: a drag frame then
    // costs little more than the picture, and the outline covers the crop's edge.
    painter.fillPath(shade, withOpacity(colourName::viewerDark, 0.6));

    painter.setRenderHint(QPainter::Antialiasing);

    painter.setBrush(Qt::NoBrush);
    if (const std::optional<SmartCropSuggestion> suggested = state_.suggestion()) {
        // 6 on and 4 off at 1.5 points, which Qt counts in pen widths.
        QPen dashed(ThemeColours::colour(colourName::textPrimary), 1.5);
        dashed.setDashPattern({4, 2.6667});
        dashed.setCapStyle(Qt::FlatCap);
        dashed.setJoinStyle(Qt::MiterJoin);
        dashed.setMiterLimit(10);
        painter.setPen(dashed);
        painter.drawRect(map.toView(suggested->crop));
    }
    const QColor warning = ThemeColours::colour(colourName::warning);
    for (const PixelRect& region : state_.cutRegions()) {
        const QRectF strip = map.toView(region);
        painter.fillRect(strip, withOpacity(colourName::warning, 0.35));
        painter.setPen(borderPen(warning, 1));
        painter.drawRect(insetForBorder(strip, 1));
    }

    painter.setPen(borderPen(ThemeColours::colour(hasFocus() ? colourName::focus : colourName::accent), 2));
    painter.drawRect(insetForBorder(crop, 2));
}

void CropCanvas::keyPressEvent(QKeyEvent* event)
{
    const cropEditor::KeyAction action =
        cropEditor::keyAction(event->key(), event->text().toStdString(),
                              event->modifiers().testFlag(Qt::ShiftModifier), event->isAutoRepeat());
    if (!action.handled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const auto before = state_.editing;
    cropEditor::perform(action, state_.editing);
    if (state_.editing != before)
        changed();
}

void CropCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !state_.editing) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The outline lies inside the crop's edge, so a press on it or inside the crop may drag.
    if (mapping().toView(state_.editing->crop).contains(event->position()))
        pressedAt_ = event->position();
    event->accept();
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressedAt_)
        return;
    const QPointF translation = event->position() - *pressedAt_;
    if (!dragging_ && !cropEditor::dragBegins(translation))
        return;
    dragging_ = true;
    state_.dragBy(mapping(), translation);
    changed();
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressedAt_.reset();
    dragging_ = false;
    state_.endDrag();
}

void CropCanvas::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void CropCanvas::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace veltrane::direct
