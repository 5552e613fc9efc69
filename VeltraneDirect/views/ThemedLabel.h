#pragma once
// A label in a theme colour that follows the appearance: the colour is looked
// up again whenever it paints. With a symbol, the symbol is painted in the same
// colour at the text's height before the first line. Text wraps by default.

#include <string_view>

#include <QLabel>

namespace veltrane::direct {

class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ThemedLabel(std::string_view colour, QWidget* parent = nullptr);

    void setColour(std::string_view colour);
    std::string_view colour() const noexcept { return colour_; }
    // A system symbol name; empty for none.
    void setSymbol(std::string_view symbol);
    std::string_view symbol() const noexcept { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateIndent();

    std::string_view colour_;
    std::string_view symbol_;
    QColor applied_;
};

} // namespace veltrane::direct
