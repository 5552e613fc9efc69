/*
 * Draws the crop over the picture and turns pointer, key and accessibility input into edits of the
 * CropEditorState it shares with its owner. An edit goes through changed(), which asks for a
 * repaint and emits editingChanged(). Painting converts source pixels to view coordinates with
 * mapping(), takes ready-made layers from backdrop() and copies them region by region, then draws
 * the outlines. A drag lasts from press to release and lives in pressedAt_ and dragging_. While
 * the state holds no crop, only the matte is painted.
 */
#include "VeltraneDirect/views/CropCanvas.h"

#include <array>
#include <cmath>
#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

namespace veltrane::direct {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Scales the colour's own alpha instead of replacing it: a theme colour at alpha 0.5 with an
// opacity of 0.6 comes out at 0.3.
QColor withOpacity(std::string_view colour, double opacity)
{
    QColor result = ThemeColours::colour(colour);
    result.setAlphaF(static_cast<float>(result.alphaF() * opacity));
    return result;
}

// A border of the given width lying inside the rectangle's edge.
QRectF insetForBorder(const QRectF& rect, double width)
{
    // A pen is centred on its path, so half its width would fall outside. With width 2, an edge
    // from 0 to 100 is drawn from 1 to 99 and the stroke covers 0 to 2 and 98 to 100.
    const double half = width / 2;
    return rect.adjusted(half, half, -half, -half);
}

QPen borderPen(const QColor& colour, double width)
{
    // The miter join gives square corners; Qt's default join would bevel them.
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
            // Qualified because this method's own name hides the file's text() helper.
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
    // The cast holds because the constructor accepts nothing but a CropCanvas.
    CropCanvas* canvas() const { return static_cast<CropCanvas*>(widget()); }
};

// Qt offers widgets of other classes here too. The class name is checked before the cast, and a
// null result lets Qt go on looking elsewhere.
QAccessibleInterface* accessibleCanvas(const QString& className, QObject* object)
{
    if (className == QLatin1String(CropCanvas::staticMetaObject.className()) && object && object->isWidgetType())
        return new CropCanvasAccessible(static_cast<CropCanvas*>(object));
    return nullptr;
}

} // namespace

CropCanvas::CropCanvas(CropEditorState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    // The factory list belongs to the whole process, so one installation serves every canvas.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(accessibleCanvas); });
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(canvasHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt no longer clears the background first, so paintEvent() has to cover the whole rectangle
    // itself, with or without a crop.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize CropCanvas::sizeHint() const { return {672, canvasHeight}; }

void CropCanvas::setPicture(QImage picture)
{
    picture_ = std::move(picture);
    update();
}

cropEditor::CanvasMapping CropCanvas::mapping() const
{
    const auto& editing = state_.editing;
    // Worked out afresh from the current size on each call, so a resize leaves no old mapping
    // behind.
    return cropEditor::CanvasMapping::of(QSizeF(size()), editing ? editing->sourceSize : PixelSize{0, 0});
}

void CropCanvas::adjust(bool increase)
{
    if (!state_.editing)
        return;
    // The decrease uses the reciprocal, so one step each way multiplies out to 1: a step of 1.25,
    // for example, would be paired with 0.8.
    state_.editing->zoom(increase ? cropEditor::accessibilityZoomStep : 1 / cropEditor::accessibilityZoomStep);
    changed();
}

void CropCanvas::changed()
{
    update();
    emit editingChanged();
}

const CropCanvas::Backdrop& CropCanvas::backdrop(const QRectF& source,
                                                const std::optional<SmartCropSuggestion>& suggestion, bool withStrips)
{
    // The values follow the order of Key's fields, where the last four are all colours and could
    // be swapped unnoticed. Having the colours in the key repaints the layers when the theme
    // changes, and cacheKey() stands for the picture without comparing its pixels.
    Backdrop::Key key{size(),
                      devicePixelRatioF(),
                      source,
                      picture_.cacheKey(),
                      suggestion ? std::optional(suggestion->crop) : std::nullopt,
                      ThemeColours::colour(colourName::previewMatte),
                      withOpacity(colourName::viewerDark, 0.6),
                      ThemeColours::colour(colourName::textPrimary),
                      withOpacity(colourName::warning, 0.35)};
    const auto layer = [&key] {
        // Allocated in device pixels: 672 by 380 points at a ratio of 2 makes 1344 by 760. Setting
        // the ratio then lets painters keep working in points. The format has no alpha, so drawing
        // a layer is a plain copy.
        QImage image(key.size * key.ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(key.ratio);
        return image;
    };
    const auto tinted = [&key](QImage image) {
        QPainter painter(&image);
        painter.fillRect(QRectF(QPointF(), QSizeF(key.size)), key.tint);
        return image;
    };
    // The null test covers the first paint, when there is no layer yet whatever the key holds.
    if (key != backdrop_.key || backdrop_.clear.isNull()) {
        // Replacing the whole struct also drops the tinted layers, which would otherwise still
        // show the old picture or colours.
        backdrop_ = Backdrop{key, layer(), QImage(), QImage(), QImage()};
        const auto suggestionOutline = [&](QPainter& painter) {
            if (!suggestion)
                return;
            // 6 on and 4 off at 1.5 points, which Qt counts in pen widths.
            QPen dashed(key.suggestionLine, 1.5);
            dashed.setDashPattern({4, 2.6667});
            // Qt's default square cap would add 0.75 to both ends of each dash, turning 6 on and 4
            // off into 7.5 on and 2.5 off.
            dashed.setCapStyle(Qt::FlatCap);
            dashed.setJoinStyle(Qt::MiterJoin);
            dashed.setMiterLimit(10);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(dashed);
            painter.drawRect(mapping().toView(suggestion->crop));
        };
        QPainter clear(&backdrop_.clear);
        clear.fillRect(rect(), key.matte);
        if (!picture_.isNull()) {
            // Scaled once to device pixels, so that later frames need no scaling. A side shorter
            // than half a pixel would round to 0 and yield no image, hence the minimum of 1 by 1.
            QImage scaled = picture_
                                .scaled((source.size() * key.ratio).toSize().expandedTo(QSize(1, 1)),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            scaled.setDevicePixelRatio(key.ratio);
            clear.drawImage(source, scaled);
        }
        // Copied before the suggestion's outline is drawn, so that the outline goes on top of the
        // shade and looks the same in both layers.
        backdrop_.shaded = backdrop_.clear.copy();
        QPainter shaded(&backdrop_.shaded);
        shaded.fillRect(source, key.shade);
        suggestionOutline(clear);
        suggestionOutline(shaded);
    }
    // Made only once a strip is to be drawn; a crop that cuts nothing is spared two more images of
    // the canvas's full size.
    if (withStrips && backdrop_.tintedClear.isNull()) {
        backdrop_.tintedClear = tinted(backdrop_.clear.copy());
        backdrop_.tintedShaded = tinted(backdrop_.shaded.copy());
    }
    return backdrop_;
}

void CropCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!state_.editing) {
        painter.fillRect(rect(), ThemeColours::colour(colourName::previewMatte));
        return;
    }
    const CropEditing& editing = *state_.editing;
    const cropEditor::CanvasMapping map = mapping();
    const QRectF crop = map.toView(editing.crop);
    const std::vector<PixelRect> cuts = state_.cutRegions();
    const Backdrop& layers = backdrop(map.sourceRect(), state_.suggestion(), !cuts.empty());

    // The shade lies outside the crop: the shaded layer above, below and
    // beside the crop, the clear one inside it, each pixel copied once.
    const QRectF whole(rect());
    // The bands above and below take the full width and those beside only the crop's height, so
    // they do not overlap. On a 672 by 380 canvas with a crop from (100, 50) to (500, 300) they
    // measure 672 by 50, 672 by 80, 100 by 250 and 172 by 250.
    const std::array<QRectF, 4> around{
        QRectF(whole.topLeft(), QPointF(whole.right(), crop.top())),
        QRectF(QPointF(whole.left(), crop.bottom()), whole.bottomRight()),
        QRectF(QPointF(whole.left(), crop.top()), crop.bottomLeft()),
        QRectF(crop.topRight(), QPointF(whole.right(), crop.bottom())),
    };
    for (const QRectF& band : around) {
        painter.setClipRect(band);
        painter.drawImage(QPointF(), layers.shaded);
    }
    painter.setClipRect(crop);
    painter.drawImage(QPointF(), layers.clear);
    painter.setClipping(false);

    // The strips' tint over whatever each covers, the shade or the clear crop;
    // then their borders, so that no strip's tint covers a neighbour's border.
    std::vector<QRectF> strips;
    for (const PixelRect& region : cuts) {
        strips.push_back(map.toView(region));
        painter.setClipRect(strips.back());
        painter.drawImage(QPointF(), layers.tintedShaded);
        // Intersecting keeps the strip's own clip as well; replacing it would tint the entire
        // crop.
        painter.setClipRect(crop, Qt::IntersectClip);
        painter.drawImage(QPointF(), layers.tintedClear);
        painter.setClipping(false);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(borderPen(ThemeColours::colour(colourName::warning), 1));
    for (const QRectF& strip : strips)
        painter.drawRect(insetForBorder(strip, 1));

    // Drawn last, so that the crop's outline lies over the strips' borders. Its colour depends on
    // the focus, which is why both focus events ask for a repaint.
    painter.setPen(borderPen(ThemeColours::colour(hasFocus() ? colourName::focus : colourName::accent), 2));
    painter.drawRect(insetForBorder(crop, 2));
}

void CropCanvas::keyPressEvent(QKeyEvent* event)
{
    const cropEditor::KeyAction action =
        cropEditor::keyAction(event->key(), event->text().toStdString(),
                              event->modifiers().testFlag(Qt::ShiftModifier), event->isAutoRepeat());
    // Passing on a key the canvas has no use for lets it travel up to the dialog.
    if (!action.handled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Compared afterwards, so that a handled key which leaves the crop as it was causes no repaint
    // and no signal.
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
    // A press outside the crop is accepted too, but leaves pressedAt_ unset, so the moves that
    // follow it do nothing.
    event->accept();
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressedAt_)
        return;
    // Measured from the press and not from the last move: a press at x 100 followed by moves to
    // 110 and 130 gives 10 and then 30.
    const QPointF translation = event->position() - *pressedAt_;
    // The threshold counts only until the drag begins; after that the crop also follows the
    // pointer back to where it started.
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
    // Also reached after a click that never became a drag.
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
