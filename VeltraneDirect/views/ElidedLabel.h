#pragma once
// One line of text in a theme colour, cut in the middle when it is too wide,
// so both the start and the end of a long title or path stay readable. The
// whole text is the tooltip while it is cut, and always the accessible name.

#include <string_view>

#include <QString>
#include <QWidget>

namespace veltrane::direct {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QFont& font, std::string_view colour, QWidget* parent = nullptr);

    // An equal text changes nothing, not even a repaint.
    void setText(const QString& text);
    const QString& text() const noexcept { return text_; }
    void setColour(std::string_view colour);
    // What fits in the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();

    QString text_;
    std::string_view colour_;
};

} // namespace veltrane::direct
