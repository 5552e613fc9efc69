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
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {tileWidth, fonts_.height()};
    }

private:
    TileFonts fonts_;
};

} // namespace

// The tiles as an item model, held as values.
class OutputStrip::Tiles final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    std::vector<OutputTileContent> contents;

    const OutputTileContent* at(const QModelIndex& index) const
    {
        if (!index.isValid() || index.model() != this || index.row() >= static_cast<int>(contents.size()))
            return nullptr;
        return &contents[static_cast<std::size_t>(index.row())];
    }

    // The rows whose contents changed, the same ids in the same order; none when the ids differ.
    std::optional<std::vector<int>> changedRows(const std::vector<OutputTileContent>& next) const
    {
        if (next.size() != contents.size())
            return std::nullopt;
        std::vector<int> changed;
        for (std::size_t row = 0; row < next.size(); ++row) {
            if (next[row].id != contents[row].id)
                return std::nullopt;
            if (next[row] != contents[row])
                changed.push_back(static_cast<int>(row));
        }
        return changed;
    }

    void replace(std::vector<OutputTileContent> next)
    {
        if (const std::optional<std::vector<int>> changed = changedRows(next)) {
            for (const int row : *changed) {
                contents[static_cast<std::size_t>(row)] = std::move(next[static_cast<std::size_t>(row)]);
                emit dataChanged(index(row), index(row));
            }
            return;
        }
        beginResetModel();
        contents = std::move(next);
        endResetModel();
    }

    void select(const std::optional<std::string>& outputID)
    {
        for (std::size_t row = 0; row < contents.size(); ++row) {
            OutputTileContent& tile = contents[row];
            const bool selected = outputID && tile.id == *outputID;
            if (tile.selected == selected)
                continue;
            tile.selected = selected;
            emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(contents.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const OutputTileContent* tile = at(index);
        if (tile == nullptr)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(tile->name);
        case Qt::AccessibleTextRole:
            // One accessible element combining the tile's texts.
            return QString::fromStdString(tile->name + ", " + tile->sizeAndFormat + ", " + tile->state.title);
        case Qt::ToolTipRole:
            return QString::fromStdString(tile->state.tooltip);
        case Qt::CheckStateRole:
            // The selected trait, for accessibility.
            return tile->selected ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
        }
    }
};

namespace {

void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString name = index.data(Qt::DisplayRole).toString();
    const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const auto* view = qobject_cast<const OutputStrip*>(option.widget);
    const OutputTileContent* tile =
        view != nullptr && index.row() < static_cast<int>(view->tiles().size())
            ? &view->tiles()[static_cast<std::size_t>(index.row())]
            : nullptr;
    if (tile == nullptr)
        return;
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
    line = QRect(inner.left(), line.bottom() + 1 + lineSpacing, inner.width(), detailMetrics.height());
    painter->setFont(fonts_.detail);
    painter->setPen(ThemeColours::colour(colourName::textSecondary));
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                      detailMetrics.elidedText(QString::fromStdString(tile->sizeAndFormat), Qt::ElideRight,
                                               line.width()));
    line = QRect(inner.left(), line.bottom() + 1 + lineSpacing, inner.width(), detailMetrics.height());
    StateLabel::paint(*painter, line, fonts_.detail, tile->state);
    painter->restore();
}

} // namespace

OutputStrip::OutputStrip(QWidget* parent) : QListView(parent), tiles_(new Tiles(this))
{
    setFixedHeight(height);
    setFrameShape(QFrame::NoFrame);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(stripPadding - tileSpacing / 2, 0, stripPadding - tileSpacing / 2, 0);
    setSpacing(tileSpacing / 2);
    viewport()->setAutoFillBackground(false);
    setModel(tiles_);
    setItemDelegate(new TileDelegate(this));
    // A click or the keyboard's default action (Return, Enter or Space) chooses the tile.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (const OutputTileContent* tile = tiles_->at(index))
            emit outputChosen(QString::fromStdString(tile->id));
    });
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (const OutputTileContent* tile = tiles_->at(index))
            emit outputChosen(QString::fromStdString(tile->id));
    });
}

void OutputStrip::setTiles(std::vector<OutputTileContent> tiles) { tiles_->replace(std::move(tiles)); }

void OutputStrip::selectTile(const std::optional<std::string>& outputID) { tiles_->select(outputID); }

const std::vector<OutputTileContent>& OutputStrip::tiles() const noexcept { return tiles_->contents; }

QRect OutputStrip::tileRect(int row) const { return visualRect(tiles_->index(row)); }

void OutputStrip::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (const OutputTileContent* tile = tiles_->at(currentIndex()))
            emit outputChosen(QString::fromStdString(tile->id));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void OutputStrip::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), ThemeColours::colour(colourName::surface));
    }
    QListView::paintEvent(event);
}

} // namespace veltrane::direct
