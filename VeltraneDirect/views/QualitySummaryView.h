#pragma once
// The quality verdict laid over the comparison canvas: a tinted badge of the
// verdict's title and symbol, its explanation in at most two lines, and the
// size line when there is one. One accessible element for all of it.

#include <QWidget>

#include "VeltraneDirect/presentation/QualitySummaryContent.h"

namespace veltrane::direct {

class QualitySummaryView : public QWidget {
    Q_OBJECT
public:
    explicit QualitySummaryView(QWidget* parent = nullptr);

    void setContent(QualitySummaryContent content);
    const QualitySummaryContent& content() const noexcept { return content_; }

    // The width the view takes for at most `available` points.
    QSize sizeFor(int available) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF badge;
        QRectF explanation;
        QRectF sizeLine;
        QString explanationText; // wrapped into at most two lines
        QSize size;
    };
    Layout layoutFor(int available) const;

    QualitySummaryContent content_;
};

} // namespace veltrane::direct
