#pragma once
// The preview's phase in the viewer's header: a small spinning indicator while
// a render waits or runs, or a symbol, beside the phase's text.

#include <QTimer>
#include <QWidget>

#include "VeltraneDirect/presentation/ComparisonViewerContent.h"

namespace veltrane::direct {

class PreviewPhaseLabel : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPhaseLabel(QWidget* parent = nullptr);

    void setContent(PhaseLabelContent content);
    const PhaseLabelContent& content() const noexcept { return content_; }
    bool showsProgress() const noexcept { return content_.showsProgress; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSpinning();

    PhaseLabelContent content_;
    QTimer spin_;
    int angle_ = 0;
};

} // namespace veltrane::direct
