/*
 * Paints images fitted into a pane, either one under its title or two laid over each other and
 * divided by a movable line. Setters store what is to be shown and ask for a repaint; painting
 * then works out the frame from the pane's size, font and aspect, and scales the images to the
 * screen's real pixels. Both panes share the same frame geometry. In the split pane, pointer,
 * arrow keys and accessibility actions all end in setFraction, which stores, repaints and
 * announces the change.
 */
#include "VeltraneDirect/views/ImagePane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/ComparisonViewerContent.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

// Used both to reserve room above the frame and to place the text there, so the two must stay the
// same value.
constexpr int titleSpacing = 4;
constexpr qreal frameRadius = 4;
constexpr int textPadding = 8;
constexpr qreal splitLineWidth = 2;

// The length is passed along because a string_view need not end in a null character.
QString qText(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

// The image's own size fitted, centred, inside frame.
QRectF fitted(const QRectF& frame, QSize image) { return canvasFrame(frame, PixelSize{image.width(), image.height()}); }

void paintImage(QPainter& painter, ScaledImage& image, const QRectF& target, qreal devicePixelRatio)
{
    const QRectF place = fitted(target, image.size());
    // Scaled in device pixels but drawn in logical ones: at a ratio of 2, a 300 by 200 place asks
    // for 600 by 400, which keeps the image sharp.
    const QSize device = (place.size() * devicePixelRatio).toSize();
    const QPixmap& scaled = image.scaledTo(device);
    if (!scaled.isNull()) {
        painter.drawPixmap(place, scaled, QRectF(QPointF(0, 0), QSizeF(scaled.size())));
    }
}

void paintCentredText(QPainter& painter, const QRectF& area, const QString& message)
{
    painter.setPen(ThemeColours::colour(colourName::textSecondary));
    painter.drawText(area.adjusted(textPadding, textPadding, -textPadding, -textPadding),
                     Qt::AlignCenter | Qt::TextWordWrap, message);
}

// The split canvas as one accessible element: a slider whose value reads
// "N percent reference", adjusted by the increase and decrease actions.
class SplitPaneAccessible : public QAccessibleWidget {
public:
    explicit SplitPaneAccessible(SplitPane* pane)
        : QAccessibleWidget(pane, QAccessible::Slider, qText(ComparisonViewerContent::splitLabel))
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            return pane()->accessibleValue();
        }
        if (kind == QAccessible::Name) {
            return qText(ComparisonViewerContent::splitLabel);
        }
        return QAccessibleWidget::text(kind);
    }
    // The pane is drawn as a whole, so assistive tools are told of no parts inside it.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& action) override
    {
        if (action == QAccessibleActionInterface::increaseAction()) {
            pane()->step(1);
        } else if (action == QAccessibleActionInterface::decreaseAction()) {
            pane()->step(-1);
        }
    }

private:
    // The cast holds because the constructor accepts nothing but a SplitPane.
    SplitPane* pane() const { return static_cast<SplitPane*>(widget()); }
};

// Qt calls this with the class names of an object, from its own class up through its bases. The
// full name with its namespaces must match for the cast to be valid; a null answer lets Qt go on
// looking.
QAccessibleInterface* splitPaneAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("veltrane::direct::SplitPane") && object && object->isWidgetType()) {
        return new SplitPaneAccessible(static_cast<SplitPane*>(object));
    }
    return nullptr;
}

} // namespace

// Fits the largest rectangle of the given aspect, centred. In 400 by 300, a ratio of 2 gives 400
// by 200, set 50 down; a ratio of 1 would need a height of 400, so height rules instead and gives
// 300 by 300, set 50 in. With no aspect the whole area is returned.
QRectF canvasFrame(const QRectF& available, const std::optional<PixelSize>& aspect)
{
    if (!aspect || available.isEmpty()) {
        return available;
    }
    const double ratio = ComparisonViewerContent::aspectRatio(*aspect);
    // Written as a negation so that a NaN ratio is turned away too, which a test for ratio <= 0
    // would let through.
    if (!(ratio > 0)) {
        return available;
    }
    QSizeF size(available.width(), available.width() / ratio);
    if (size.height() > available.height()) {
        size = QSizeF(available.height() * ratio, available.height());
    }
    return QRectF(available.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

ImagePane::ImagePane(QWidget* parent) : QWidget(parent)
{
    // frameRect and paintEvent both measure the title with this font, so the room reserved matches
    // the text drawn.
    setFont(textStyle::caption(QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImagePane::setTitle(const QString& title)
{
    title_ = title;
    setAccessibleName(title);
    update();
}

void ImagePane::setImage(PaneImage image)
{
    image_.setImage(std::move(image.image));
    loading_ = image.loading;
    // The description follows the image and the loading flag as well as the empty text, so it is
    // worked out again when either changes.
    setAccessibleDescription(shownText());
    update();
}

void ImagePane::setAspect(std::optional<PixelSize> aspect)
{
    aspect_ = aspect;
    update();
}

void ImagePane::setEmptyText(const QString& text)
{
    emptyText_ = text;
    setAccessibleDescription(shownText());
    update();
}

void ImagePane::setOpacity(double opacity)
{
    opacity_ = opacity;
    update();
}

// While loading there is no message, so the empty text does not flash up before an image arrives.
QString ImagePane::shownText() const { return showsImage() || loading_ ? QString() : emptyText_; }

namespace {

// The title and the frame stack as one block, centred in the pane, the title
// directly above the frame and starting where it starts.
QRectF stackedFrame(const QRectF& bounds, int titleHeight, const std::optional<PixelSize>& aspect)
{
    // With bounds of 400 by 300, a title 16 high and a ratio of 2, 20 is reserved above and the
    // frame is 400 by 200. Its top lands at 20 + (280 - 200) / 2 = 60, and the title runs from 40
    // to 56.
    const qreal above = titleHeight + titleSpacing;
    QRectF frame = canvasFrame(bounds.adjusted(0, above, 0, 0), aspect);
    frame.moveTop(bounds.top() + above + (bounds.height() - above - frame.height()) / 2);
    return frame;
}

} // namespace

QRectF ImagePane::frameRect() const { return stackedFrame(QRectF(rect()), QFontMetrics(font()).height(), aspect_); }

void ImagePane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(opacity_);
    painter.setPen(ThemeColours::colour(colourName::textSecondary));
    const QFontMetrics metrics(font());
    const QRectF frame = frameRect();
    const QRectF title(frame.left(), frame.top() - titleSpacing - metrics.height(), frame.width(), metrics.height());
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(title_, Qt::ElideRight, static_cast<int>(title.width())));

    if (showsImage()) {
        // The image is fitted again by its own size, so one whose shape differs from aspect_ is
        // centred in the frame, not stretched.
        paintImage(painter, image_, frame, devicePixelRatioF());
        return;
    }
    QPainterPath surface;
    surface.addRoundedRect(frame, frameRadius, frameRadius);
    painter.fillPath(surface, ThemeColours::colour(colourName::surface));
    painter.setFont(textStyle::caption());
    paintCentredText(painter, frame, shownText());
}

SplitPane::SplitPane(QWidget* parent) : QWidget(parent)
{
    // A static's initialiser runs once, so the factory is installed with the first pane made and
    // not again for later ones.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(splitPaneAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    setFont(textStyle::caption(QFont::Medium));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(qText(ComparisonViewerContent::splitLabel));
}

void SplitPane::setImages(PaneImage reference, PaneImage encoded, std::optional<PixelSize> aspect)
{
    reference_.setImage(std::move(reference.image));
    encoded_.setImage(std::move(encoded.image));
    // One image still loading is enough to hold back the empty text, since the canvas needs both.
    // fraction_ is not touched, so the line stays where the user left it.
    loading_ = reference.loading || encoded.loading;
    aspect_ = aspect;
    update();
}

void SplitPane::setEmptyText(const QString& text)
{
    emptyText_ = text;
    update();
}

void SplitPane::setOpacity(double opacity)
{
    opacity_ = opacity;
    update();
}

void SplitPane::setFraction(double fraction)
{
    const double pinned = ComparisonViewerContent::adjustedSplit(fraction, 0);
    // The comparison uses the adjusted value, so a request that changes nothing causes no repaint,
    // announcement or signal. This also ends the loop if a listener sets the same fraction back.
    if (pinned == fraction_) {
        return;
    }
    // Stored before the announcement and the signal, since accessibleValue reads it and listeners
    // may too.
    fraction_ = pinned;
    update();
    QAccessibleValueChangeEvent changed(this, accessibleValue());
    QAccessible::updateAccessibility(&changed);
    emit fractionChanged(fraction_);
}

void SplitPane::step(int steps) { setFraction(ComparisonViewerContent::adjustedSplit(fraction_, steps)); }

QString SplitPane::accessibleValue() const
{
    return QString::fromStdString(ComparisonViewerContent::splitValue(fraction_));
}

bool SplitPane::showsCanvas() const { return !reference_.isNull() && !encoded_.isNull() && aspect_.has_value(); }

QString SplitPane::shownText() const { return showsCanvas() || loading_ ? QString() : emptyText_; }

QRectF SplitPane::canvasRect() const
{
    if (!showsCanvas()) {
        // An empty rectangle contains no point, so a press cannot start a drag while there is no
        // canvas.
        return {};
    }
    return stackedFrame(QRectF(rect()), QFontMetrics(font()).height(), aspect_);
}

void SplitPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(opacity_);
    if (!showsCanvas()) {
        painter.setFont(textStyle::caption());
        paintCentredText(painter, QRectF(rect()), shownText());
        return;
    }
    const QRectF canvas = canvasRect();
    const QFontMetrics metrics(font());
    // The label row spans the canvas, its two names at either end.
    const QRectF labels(canvas.left(), canvas.top() - titleSpacing - metrics.height(), canvas.width(),
                        metrics.height());
    painter.setPen(ThemeColours::colour(colourName::textSecondary));
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, qText(ComparisonViewerContent::referenceTitle));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, qText(ComparisonViewerContent::encodedTitle));

    const qreal ratio = devicePixelRatioF();
    // Both images are asked for at the same device size and drawn into the same rectangle, so
    // their details line up across the line.
    const QSize device = (canvas.size() * ratio).toSize();
    const QPixmap& encoded = encoded_.scaledTo(device);
    painter.drawPixmap(canvas, encoded, QRectF(QPointF(0, 0), QSizeF(encoded.size())));
    const qreal x = canvas.width() * fraction_;
    painter.save();
    painter.setClipRect(QRectF(canvas.left(), canvas.top(), x, canvas.height()));
    const QPixmap& reference = reference_.scaledTo(device);
    painter.drawPixmap(canvas, reference, QRectF(QPointF(0, 0), QSizeF(reference.size())));
    // Lifts the clip, which would otherwise cut off half the line and most of the focus ring.
    painter.restore();
    painter.fillRect(QRectF(canvas.left() + x - splitLineWidth / 2, canvas.top(), splitLineWidth, canvas.height()),
                     ThemeColours::colour(colourName::accent));
    // Qt sets this attribute when focus moves by keyboard, so a click alone does not bring up the
    // ring.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(ThemeColours::colour(colourName::focus), 1, Qt::DotLine));
        painter.drawRect(canvas.adjusted(-2, -2, 2, 2));
    }
}

void SplitPane::followPointer(double x)
{
    const QRectF canvas = canvasRect();
    // The pointer is in the pane's coordinates, while the fraction is measured from the canvas's
    // left edge.
    setFraction(ComparisonViewerContent::splitFractionAt(x - canvas.left(), canvas.width()));
}

void SplitPane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !canvasRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press counts as a drag of no distance: the line moves to it at once.
    dragging_ = true;
    followPointer(event->position().x());
}

void SplitPane::mouseMoveEvent(QMouseEvent* event)
{
    // Tests the flag and not the position, so a drag goes on when the pointer leaves the canvas.
    if (dragging_) {
        followPointer(event->position().x());
    }
}

void SplitPane::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_ && event->button() == Qt::LeftButton) {
        followPointer(event->position().x());
        dragging_ = false;
    }
}

void SplitPane::keyPressEvent(QKeyEvent* event)
{
    // Without a canvas the arrows have nothing to move, so they are left to the default handling,
    // as other keys are.
    if (!showsCanvas()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        step(-1);
        break;
    case Qt::Key_Right:
        step(1);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace veltrane::direct
