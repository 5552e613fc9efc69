#pragma once
// A rounded ground in one of the theme's colours behind the widgets laid on it,
// with or without a hairline edge in the separator colour: the inspector's
// sections, the destination picker's lists, the recipes sheet's settings table
// and the metadata panel's credentials note.

#include <string_view>

#include <QWidget>

namespace veltrane::direct {

class RoundedGround : public QWidget {
public:
    enum class Edge { none, hairline };

    RoundedGround(std::string_view colourName, qreal radius, Edge edge, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string_view colourName_;
    qreal radius_;
    Edge edge_;
};

} // namespace veltrane::direct
