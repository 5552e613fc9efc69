#pragma once
// The line under the content area: what the window is doing or what stands in
// the way of an export, the duplicate imports skipped, and the current
// workflow's title at the far end; 28 points high on the surface colour with a
// divider along its top. Read out as one element.

#include <memory>

#include <QWidget>

#include "VeltraneDirect/presentation/StatusBarContent.h"

namespace veltrane::direct {

class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);

    // Recomputes the line from the model and the export run under way.
    void refresh();
    const StatusBarContent& content() const noexcept { return content_; }

    ThemedText* message() const noexcept { return message_; }
    ThemedText* duplicateNote() const noexcept { return duplicateNote_; }
    ThemedText* workflowTitle() const noexcept { return workflowTitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<WorkspaceModel> model_;
    WorkspaceModelSignals* signals_;
    // The run under way, whose progress the line follows.
    std::shared_ptr<ExportRun> followed_;
    Subscription following_;
    StatusBarContent content_;
    ThemedText* message_;
    ThemedText* duplicateNote_;
    ThemedText* workflowTitle_;
};

} // namespace veltrane::direct
