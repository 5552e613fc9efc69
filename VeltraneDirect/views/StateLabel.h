#pragma once
// The one-line label of a planned output's state: its symbol and text in the
// state's colour, in the caption font, with the issue as tooltip.

#include <QWidget>

#include "VeltraneDirect/presentation/StateLabelContent.h"

class QPainter;

namespace veltrane::direct {

class StateLabel : public QWidget {
    Q_OBJECT
public:
    explicit StateLabel(QWidget* parent = nullptr);

    void setContent(StateLabelContent content);
    const StateLabelContent& content() const noexcept { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Paints a label's symbol and text into rect, as the widget paints itself;
    // table cells use it without a widget per row.
    static void paint(QPainter& painter, const QRect& rect, const QFont& font, const StateLabelContent& content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StateLabelContent content_;
};

} // namespace veltrane::direct
