#pragma once
// The toolbar's export button. While an export can start it is the window's
// primary action: its title on an accent capsule (a darker fill while pressed,
// a 1-point border under increased contrast), the capsule alone taking clicks.
// While a reason stands in the way it is an ordinary bordered button, disabled,
// with the reason as its tooltip and accessible description.

#include <QPushButton>

#include "VeltraneDirect/presentation/WorkspaceViewContent.h"

namespace veltrane::direct {

class ExportButton : public QPushButton {
    Q_OBJECT
public:
    explicit ExportButton(QWidget* parent = nullptr);

    void setContent(const ExportButtonContent& content);
    const ExportButtonContent& content() const noexcept { return content_; }

    // The capsule's colours as the button would paint them now.
    PrimaryActionColours primaryColours() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QFont primaryFont() const;
    QRectF capsule() const;

    ExportButtonContent content_;
};

} // namespace veltrane::direct
