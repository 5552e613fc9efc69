/*
 * Lays out a symbol, title, note and button in a centred column and paints the drop zone's fill
 * and border behind them. setDropTargeted stores the state and asks for a repaint; paintEvent then
 * picks the colours that belong to it. A click on the button leaves as importRequested, with no
 * work done here. The button is a local class that paints itself entirely.
 */
#include "VeltraneDirect/views/EmptyState.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/ContentAreaContent.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"

namespace veltrane::direct {

namespace {

// The length goes along because a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A large button filled with the accent, its text on the accent: the one
// prominent action of the empty window.
class ProminentButton final : public QPushButton {
public:
    ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
    {
        QFont large = font();
        large.setWeight(QFont::DemiBold);
        setFont(large);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Room of 20 on each side and 9 above and below: a text 60 wide and 17 high gives 100 by
        // 35.
        return {metrics.horizontalAdvance(text()) + 2 * 20, metrics.height() + 2 * 9};
    }

protected:
    // The base class is not called, so the pressed look and the focus ring exist only because they
    // are drawn here.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.fillPath(shape, ThemeColours::colour(isDown() ? colourName::accentPressed : colourName::accent));
        // Both are needed: the flag keeps its value after focus has left the button.
        if (hasFocus() && keyboardFocus_) {
            painter.setPen(QPen(ThemeColours::colour(colourName::textPrimary), 1.5));
            painter.drawPath(shape);
        }
        painter.setPen(ThemeColours::colour(colourName::onAccent));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    // The ring shows where the keyboard is, not where the window put focus first.
    void focusInEvent(QFocusEvent* event) override
    {
        // Set at every arrival of focus, so a ring earned with Tab does not return when a click
        // brings the focus later.
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QPushButton::focusInEvent(event);
    }

private:
    bool keyboardFocus_ = false;
};

} // namespace

EmptyState::EmptyState(QWidget* parent)
    : QWidget(parent), importButton_(new ProminentButton(textOf(ContentAreaContent::importTitle), this))
{
    auto* stack = new QVBoxLayout(this);
    // The content keeps 32 + 48 = 80 from the widget's edge, which is 48 inside the zone that
    // dropZone insets by 32.
    const int inset = outerPadding + innerPadding;
    stack->setContentsMargins(inset, inset, inset, inset);
    stack->setSpacing(16);
    // This stretch and its equal at the end share the spare height and hold the column in the
    // middle.
    stack->addStretch(1);
    // Widgets made without a parent get this one when the layout takes them in.
    stack->addWidget(new SymbolView(ContentAreaContent::emptySymbol, 44, colourName::textSecondary), 0,
                     Qt::AlignHCenter);
    auto* title = new ThemedText(textStyle::title2(), colourName::textPrimary, ThemedText::Lines::wrapping);
    title->setText(textOf(ContentAreaContent::emptyTitle));
    stack->addWidget(title);
    auto* note = new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrapping);
    note->setText(textOf(ContentAreaContent::emptyNote));
    stack->addWidget(note);
    stack->addWidget(importButton_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    connect(importButton_, &QPushButton::clicked, this, &EmptyState::importRequested);
    // One element for assistive technology, holding the texts and the button.
    setAccessibleName(textOf(ContentAreaContent::emptyTitle));
    setAccessibleDescription(textOf(ContentAreaContent::emptyNote));
}

void EmptyState::setDropTargeted(bool targeted)
{
    if (targeted == dropTargeted_) {
        return;
    }
    dropTargeted_ = targeted;
    update();
}

QRectF EmptyState::dropZone() const
{
    return QRectF(rect()).adjusted(outerPadding, outerPadding, -outerPadding, -outerPadding);
}

void EmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const DropZoneColours colours = ContentAreaContent::dropZone(dropTargeted_);
    // The border lies inside the zone's edge: half a pixel in from it.
    const QRectF zone = dropZone();
    QPainterPath shape;
    // For a widget 400 wide the zone runs from 32 to 368 and this path from 32.5 to 367.5. The
    // 1-wide pen is centred on the path, so it covers 32 to 33 and stays inside the zone on sharp
    // pixels.
    shape.addRoundedRect(zone.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    // An empty colour name means no fill: only the border is drawn.
    if (!colours.fill.empty()) {
        painter.fillPath(shape, ThemeColours::colour(colours.fill));
    }
    painter.setPen(QPen(ThemeColours::colour(colours.border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace veltrane::direct
