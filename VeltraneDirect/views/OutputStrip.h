#pragma once
// The row of output tiles under the comparison viewer's panes: one tile per
// planned output of the selected source, the selected one outlined in the
// accent colour. Choosing a tile only reports its id; what is drawn as
// selected is whatever the caller passes back in. A list view whose tiles are
// painted from their contents: a source with tens of thousands of outputs
// costs one list, not a widget per tile.

#include <optional>
#include <string>
#include <vector>

#include <QListView>

#include "VeltraneDirect/presentation/OutputTileContent.h"

namespace veltrane::direct {

class OutputStrip : public QListView {
    Q_OBJECT
public:
    static constexpr int height = 96;

    explicit OutputStrip(QWidget* parent = nullptr);

    // The same outputs in the same order only repaint, so the keyboard's place stays.
    void setTiles(OutputTiles tiles);
    // Marks the tile whose id is outputID as selected and no other, repainting
    // only the tiles whose mark changed.
    void selectTile(const std::optional<std::string>& outputID);
    const OutputTiles& tiles() const noexcept;
    // Where a tile is drawn, in the viewport's coordinates (empty while out of view).
    QRect tileRect(int row) const;

signals:
    void outputChosen(const QString& outputID);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Space chooses the current tile, as it pressed a tile's button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Tiles;
    Tiles* tiles_;
};

} // namespace veltrane::direct
