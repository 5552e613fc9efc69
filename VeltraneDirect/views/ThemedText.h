#pragma once
// A line or paragraph of text painted in a theme colour, so a change of
// appearance needs only a repaint. One line elides at the end; a paragraph
// wraps and centres its lines, or starts them at the leading edge.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include <QString>
#include <QStringList>
#include <QWidget>

namespace veltrane::direct {

class ThemedText : public QWidget {
    Q_OBJECT
public:
    enum class Lines { one, wrapping, wrappingLeading };

    ThemedText(const QFont& font, std::string_view colour, Lines lines = Lines::one, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const noexcept { return text_; }
    // A paragraph keeps the height of the tallest of these texts too, its own
    // drawn from the top: a text that comes and goes, or changes, moves nothing below.
    void setRoomFor(const QStringList& texts);
    const QStringList& roomFor() const noexcept { return roomFor_; }
    void setColour(std::string_view colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return lines_ != Lines::one; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int wrapFlags() const noexcept;
    // Keeps a paragraph's least height at its lines' height for its width.
    void holdLines();

    QString text_;
    QStringList roomFor_;
    // The heights for the widths last asked, and the size hint: a layout asks
    // again and again, for a few widths, and each answer lays the text out.
    // Forgotten when the text or the font changes.
    mutable std::array<std::pair<int, int>, 4> measuredHeights_{};
    mutable std::size_t nextMeasure_ = 0;
    mutable QSize measuredHint_;
    void forgetMeasures() const noexcept;
    std::string_view colour_;
    Lines lines_;
};

} // namespace veltrane::direct
