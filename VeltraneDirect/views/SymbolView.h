#pragma once
// One painted symbol in a theme colour, at a fixed side; hidden from
// accessibility, as the symbols beside texts are.

#include <string_view>

#include <QWidget>

namespace veltrane::direct {

class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(std::string_view symbol, int side, std::string_view colour, QWidget* parent = nullptr);

    void setSymbol(std::string_view symbol);
    std::string_view symbol() const noexcept { return symbol_; }
    void setColour(std::string_view colour);

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string_view symbol_;
    int side_;
    std::string_view colour_;
};

} // namespace veltrane::direct
