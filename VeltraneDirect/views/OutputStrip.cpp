/*
 * Shows a source's outputs as one horizontal row of painted tiles. The item model holds the tiles
 * and signals what changed, and the delegate reads each tile back through the view's tiles() to
 * paint it. setTiles and selectTile feed the model. A click, an activation or Space goes the other
 * way, as outputChosen with the tile's id, and moves no outline by itself. The view's own
 * selection is switched off, so the model's contents alone say which tile is selected.
 */
#include "VeltraneDirect/views/OutputStrip.h"

#include <utility>

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/StateLabel.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

constexpr int tilePadding = 8;
constexpr int tileSpacing = 8;
constexpr int stripPadding = 12;
constexpr int lineSpacing = 2;
constexpr qreal tileRadius = 6;
constexpr qreal selectionWidth = 1.5;
// Tiles share one width so the row reads as a row; long names elide.
constexpr int tileWidth = 200;

// The tile's three lines: the name, the size and format, the state label.
struct TileFonts {
    QFont name = textStyle::callout(QFont::Medium);
    QFont detail = textStyle::caption();

    // With a name line of 17 pixels and detail lines of 14 this gives 16 + 17 + 28 + 4 = 65.
    // TileDelegate::paint steps down the tile by the same padding, line heights and gaps, so a
    // change here needs the same change there.
    int height() const
    {
        const int detailLine = QFontMetrics(detail).height();
        return 2 * tilePadding + QFontMetrics(name).height() + 2 * detailLine + 2 * lineSpacing;
    }
};

class TileDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The size is the same for each index, which setUniformItemSizes(true) on the view relies on.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {tileWidth, fonts_.height()};
    }

private:
    // Both measuring and painting use these fonts, so the three lines fit the height that
    // sizeHint() reports.
    TileFonts fonts_;
};

} // namespace

// The tiles as an item model; each tile is made when a role of its row is read.
class OutputStrip::Tiles final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // A model row is a position in this list. Changes go through replace() or select(), because a
    // direct change would leave the view unaware of it.
    OutputTiles contents;

    // Guards the casts and lookups below: an invalid index has row -1, which would become a huge
    // std::size_t, and an index of another model says nothing about these rows.
    bool holds(const QModelIndex& index) const
    {
        return index.isValid() && index.model() == this && index.row() < static_cast<int>(contents.size());
    }

    std::optional<OutputTileContent> at(const QModelIndex& index) const
    {
        return holds(index) ? std::optional(contents[static_cast<std::size_t>(index.row())]) : std::nullopt;
    }

    // The id of the tile at index, without making the tile.
    std::optional<QString> idAt(const QModelIndex& index) const
    {
        if (!holds(index))
            return std::nullopt;
        // The id is a view, so it is copied into a QString. The result then stays usable if a
        // receiver of outputChosen replaces the tiles while it handles the signal.
        const std::string_view id = contents.id(static_cast<std::size_t>(index.row()));
        return QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
    }

    // Takes one of two paths. Unchanged outputs are swapped in and reported with dataChanged,
    // which keeps the view's current index; anything else is a full reset, which clears it.
    void replace(OutputTiles next)
    {
        // The same outputs in the same order: repainted, and the keyboard's place stays.
        if (next.sameOutputs(contents)) {
            // The comparison above has to come before this move, which gives up the contents of
            // next.
            contents = std::move(next);
            if (!contents.empty())
                emit dataChanged(index(0), index(static_cast<int>(contents.size()) - 1));
            return;
        }
        // The swap lies between the two reset calls so that the view drops what it knows of the
        // old rows before it asks about the new ones.
        beginResetModel();
        contents = std::move(next);
        endResetModel();
    }

    // Moving the mark from row 2 to row 5 emits dataChanged for rows 2 and 5 alone. With no
    // previous or no new selection, that side is skipped.
    void select(const std::optional<std::string>& outputID)
    {
        if (outputID == contents.selectedID())
            return;
        // The old row has to be looked up before contents.select() overwrites selectedID().
        const std::optional<std::size_t> before =
            contents.selectedID() ? contents.rowOf(*contents.selectedID()) : std::nullopt;
        contents.select(outputID);
        const std::optional<std::size_t> after = outputID ? contents.rowOf(*outputID) : std::nullopt;
        for (const std::optional<std::size_t>& row : {before, after})
            if (row)
                emit dataChanged(index(static_cast<int>(*row)), index(static_cast<int>(*row)));
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: a valid parent is a tile, and tiles have no children.
        return parent.isValid() ? 0 : static_cast<int>(contents.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Views ask for many other roles, such as fonts and alignment. Turning those away first
        // avoids making a tile just to return nothing.
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole &&
            role != Qt::CheckStateRole)
            return {};
        const std::optional<OutputTileContent> tile = at(index);
        if (!tile)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(tile->name);
        case Qt::AccessibleTextRole:
            // One accessible element combining the tile's texts.
            return QString::fromStdString(tile->name + ", " + tile->sizeAndFormat + ", " + tile->state.title);
        case Qt::ToolTipRole:
            return QString::fromStdString(tile->state.tooltip);
        default:
            // The selected trait, for accessibility.
            return tile->selected ? Qt::Checked : Qt::Unchecked;
        }
    }
};

namespace {

void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The tile comes from the widget being painted, not from the item roles, which do not give the
    // size line and state separately. For another kind of widget, or a row past the end, nothing
    // is drawn.
    const auto* view = qobject_cast<const OutputStrip*>(option.widget);
    if (view == nullptr || index.row() < 0 || index.row() >= static_cast<int>(view->tiles().size()))
        return;
    const OutputTileContent tile = view->tiles()[static_cast<std::size_t>(index.row())];
    const QString name = QString::fromStdString(tile.name);
    const bool selected = tile.selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF outer = QRectF(option.rect);
    QPainterPath shape;
    shape.addRoundedRect(outer, tileRadius, tileRadius);
    painter->fillPath(shape, ThemeColours::colour(colourName::panel));
    if (selected) {
        // The border lies inside the tile's rounded rectangle.
        const qreal half = selectionWidth / 2;
        painter->setPen(QPen(ThemeColours::colour(colourName::accent), selectionWidth));
        painter->setBrush(Qt::NoBrush);
        // A pen is centred on its path, so an inset of 0.75 puts the outer edge of the 1.5-wide
        // stroke on the tile's edge. The radius shrinks by the same amount, to 5.25, to keep the
        // corners parallel.
        painter->drawRoundedRect(outer.adjusted(half, half, -half, -half), tileRadius - half, tileRadius - half);
    }
    // Focus is drawn only once the keyboard moved it, as Qt's own controls do.
    if ((option.state & QStyle::State_HasFocus) && view->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter->setPen(QPen(ThemeColours::colour(colourName::focus), 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(outer.adjusted(3, 3, -3, -3), tileRadius - 2, tileRadius - 2);
    }
    const QRect inner = option.rect.adjusted(tilePadding, tilePadding, -tilePadding, -tilePadding);
    const QFontMetrics nameMetrics(fonts_.name);
    const QFontMetrics detailMetrics(fonts_.detail);
    QRect line(inner.left(), inner.top(), inner.width(), nameMetrics.height());
    painter->setFont(fonts_.name);
    painter->setPen(ThemeColours::colour(colourName::textPrimary));
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, nameMetrics.elidedText(name, Qt::ElideRight, line.width()));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A name line at 8 with
    // height 17 has its bottom at 24, so the next line starts at 27, two pixels below it.
    line = QRect(inner.left(), line.bottom() + 1 + lineSpacing, inner.width(), detailMetrics.height());
    painter->setFont(fonts_.detail);
    painter->setPen(ThemeColours::colour(colourName::textSecondary));
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                      detailMetrics.elidedText(QString::fromStdString(tile.sizeAndFormat), Qt::ElideRight,
                                               line.width()));
    line = QRect(inner.left(), line.bottom() + 1 + lineSpacing, inner.width(), detailMetrics.height());
    StateLabel::paint(*painter, line, fonts_.detail, tile.state);
    painter->restore();
}

} // namespace

OutputStrip::OutputStrip(QWidget* parent) : QListView(parent), tiles_(new Tiles(this))
{
    // height is the class constant 96, which hides QWidget::height() here.
    setFixedHeight(height);
    setFrameShape(QFrame::NoFrame);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setUniformItemSizes(true);
    // The outline comes from the tile's selected flag, so the view keeps no selection of its own.
    // It still has a current index, which the arrow keys move and Space reads.
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // setSpacing() below pads the items by 4, so margins of 12 - 4 = 8 put the first tile 12 from
    // the side.
    setViewportMargins(stripPadding - tileSpacing / 2, 0, stripPadding - tileSpacing / 2, 0);
    setSpacing(tileSpacing / 2);
    // paintEvent() fills the viewport itself.
    viewport()->setAutoFillBackground(false);
    setModel(tiles_);
    setItemDelegate(new TileDelegate(this));
    // A click or the keyboard's default action (Return, Enter or Space) chooses the tile.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (const std::optional<QString> id = tiles_->idAt(index))
            emit outputChosen(*id);
    });
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (const std::optional<QString> id = tiles_->idAt(index))
            emit outputChosen(*id);
    });
}

void OutputStrip::setTiles(OutputTiles tiles) { tiles_->replace(std::move(tiles)); }

void OutputStrip::selectTile(const std::optional<std::string>& outputID) { tiles_->select(outputID); }

const OutputTiles& OutputStrip::tiles() const noexcept { return tiles_->contents; }

// A row outside the list gives an invalid index, and so an empty rectangle.
QRect OutputStrip::tileRect(int row) const { return visualRect(tiles_->index(row)); }

void OutputStrip::keyPressEvent(QKeyEvent* event)
{
    // Space is taken here, before the list view can use it. It is accepted even when there is no
    // current tile, so it does not travel on to the parent widget. Space with a modifier goes to
    // the base class.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (const std::optional<QString> id = tiles_->idAt(currentIndex()))
            emit outputChosen(*id);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void OutputStrip::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before the base class opens its own on the same
        // viewport; two painters cannot be active on one widget at once.
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), ThemeColours::colour(colourName::surface));
    }
    QListView::paintEvent(event);
}

} // namespace veltrane::direct
