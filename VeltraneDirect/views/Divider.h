#pragma once
// A one-pixel line in the separator colour, across its layout's width.

#include <QWidget>

namespace veltrane::direct {

class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace veltrane::direct
