#include "VeltraneDirect/views/OutputStrip.h"

#include <map>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/StateLabel.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"

namespace veltrane::direct {

namespace {

constexpr int tilePadding = 8;
constexpr int tileSpacing = 8;
constexpr int stripPadding = 12;
constexpr qreal tileRadius = 6;
constexpr qreal selectionWidth = 1.5;
// Tiles share one width so the row reads as a row; long names elide.
constexpr int tileWidth = 200;

} // namespace

OutputTile::OutputTile(QWidget* parent)
    : QAbstractButton(parent), name_(new ThemedText(textStyle::callout(QFont::Medium), colourName::textPrimary)),
      sizeAndFormat_(new ThemedText(textStyle::caption(), colourName::textSecondary)), state_(new StateLabel)
{
    setCheckable(true); // exposes the selected trait to accessibility
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(tilePadding, tilePadding, tilePadding, tilePadding);
    column->setSpacing(2);
    column->addWidget(name_);
    column->addWidget(sizeAndFormat_);
    column->addWidget(state_);
    // The children only paint; presses and releases reach the tile.
    for (QWidget* child :
         {static_cast<QWidget*>(name_), static_cast<QWidget*>(sizeAndFormat_), static_cast<QWidget*>(state_)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void OutputTile::setContent(const OutputTileContent& content)
{
    content_ = content;
    name_->setText(QString::fromStdString(content.name));
    sizeAndFormat_->setText(QString::fromStdString(content.sizeAndFormat));
    state_->setContent(content.state);
    setChecked(content.selected);
    setToolTip(QString::fromStdString(content.state.tooltip));
    // One accessible element combining the tile's texts.
    setAccessibleName(QString::fromStdString(content.name + ", " + content.sizeAndFormat + ", " + content.state.title));
    update();
}

QSize OutputTile::sizeHint() const { return {tileWidth, layout()->sizeHint().height()}; }

void OutputTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF outer = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(outer, tileRadius, tileRadius);
    painter.fillPath(shape, ThemeColours::colour(colourName::panel));
    if (content_.selected) {
        // The border lies inside the tile's rounded rectangle.
        const qreal half = selectionWidth / 2;
        painter.setPen(QPen(ThemeColours::colour(colourName::accent), selectionWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outer.adjusted(half, half, -half, -half), tileRadius - half, tileRadius - half);
    }
    // Focus is drawn only once the keyboard moved it, as Qt's own controls do.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(ThemeColours::colour(colourName::focus), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outer.adjusted(3, 3, -3, -3), tileRadius - 2, tileRadius - 2);
    }
}

OutputStrip::OutputStrip(QWidget* parent) : QScrollArea(parent), row_(new QWidget)
{
    setFixedHeight(height);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(stripPadding, stripPadding, stripPadding, stripPadding);
    layout->setSpacing(tileSpacing);
    layout->addStretch();
    setWidget(row_);
    // setWidget fills the row with the window colour; the strip paints its own surface.
    row_->setAutoFillBackground(false);
}

void OutputStrip::setTiles(const std::vector<OutputTileContent>& tiles)
{
    auto* layout = static_cast<QHBoxLayout*>(row_->layout());
    std::map<std::string, OutputTile*> previous;
    for (OutputTile* tile : tiles_) {
        previous.emplace(tile->content().id, tile);
        layout->removeWidget(tile);
    }
    std::vector<OutputTile*> next;
    next.reserve(tiles.size());
    for (const OutputTileContent& content : tiles) {
        OutputTile* tile = nullptr;
        if (const auto found = previous.find(content.id); found != previous.end()) {
            tile = found->second;
            previous.erase(found);
        } else {
            tile = new OutputTile(row_);
            connect(tile, &QAbstractButton::clicked, this,
                    [this, tile] { emit outputChosen(QString::fromStdString(tile->content().id)); });
        }
        tile->setContent(content);
        layout->insertWidget(static_cast<int>(next.size()), tile, 0, Qt::AlignVCenter);
        tile->show();
        next.push_back(tile);
    }
    for (auto& [id, tile] : previous) {
        delete tile;
    }
    tiles_ = std::move(next);
}

void OutputStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), ThemeColours::colour(colourName::surface));
}

} // namespace veltrane::direct
