#pragma once
// One workflow in the sidebar: a flat button of the workflow's symbol and
// title, in the accent colour while it is the current workflow. It is a
// button, not a list row: it acts on every click and takes no selection.

#include <QAbstractButton>

#include "VeltraneDirect/presentation/SidebarContent.h"

namespace veltrane::direct {

class WorkflowRowButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int symbolSide = 16;
    static constexpr int minimumHeight = 28;

    explicit WorkflowRowButton(const WorkflowRowContent& content, QWidget* parent = nullptr);

    void setContent(const WorkflowRowContent& content);
    const WorkflowRowContent& content() const noexcept { return content_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click never changes the mark: only the model's workflow does.
    void nextCheckState() override { }

private:
    WorkflowRowContent content_;
};

} // namespace veltrane::direct
