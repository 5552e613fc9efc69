#pragma once
// The row of output tiles under the comparison viewer's panes: one tile per
// planned output of the selected source, the selected one outlined in the
// accent colour. Choosing a tile only reports its id; what is drawn as
// selected is whatever the caller passes back in.

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QScrollArea>

#include "VeltraneDirect/presentation/OutputTileContent.h"

namespace veltrane::direct {

class StateLabel;
class ThemedText;

class OutputTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit OutputTile(QWidget* parent = nullptr);

    void setContent(const OutputTileContent& content);
    const OutputTileContent& content() const noexcept { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The tile is marked selected by the caller, never by the click itself.
    void nextCheckState() override { }

private:
    OutputTileContent content_;
    ThemedText* name_;
    ThemedText* sizeAndFormat_;
    StateLabel* state_;
};

class OutputStrip : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int height = 96;

    explicit OutputStrip(QWidget* parent = nullptr);

    // Tiles are kept by output id, so a rebuild with the same outputs keeps focus.
    void setTiles(const std::vector<OutputTileContent>& tiles);
    const std::vector<OutputTile*>& tiles() const noexcept { return tiles_; }

signals:
    void outputChosen(const QString& outputID);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* row_;
    std::vector<OutputTile*> tiles_;
};

} // namespace veltrane::direct
