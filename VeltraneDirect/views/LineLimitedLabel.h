#pragma once
// Text wrapped onto at most a given number of lines; what does not fit is cut
// at the end of the last line with an ellipsis, and the whole text becomes the
// tooltip. Optionally the shown text can be selected with the mouse and copied.

#include <string_view>

#include <QLabel>

namespace veltrane::direct {

class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    enum class Selection { off, on };

    LineLimitedLabel(const QFont& font, std::string_view colour, int maximumLines, Selection selection = Selection::off,
                     QWidget* parent = nullptr);

    // An equal text changes nothing.
    void setFullText(const QString& text);
    const QString& fullText() const noexcept { return fullText_; }
    void setColour(std::string_view colour);
    int maximumLines() const noexcept { return maximumLines_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text laid out in width, cut after the last allowed line.
    QString fitted(int width) const;
    void refit();
    void applyColour();

    QString fullText_;
    // The full text with its white space simplified, made once per text: a
    // text of thousands of lines is refitted on every resize.
    std::string_view colour_;
    int maximumLines_;
};

} // namespace veltrane::direct
