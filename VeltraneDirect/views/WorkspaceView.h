#pragma once
#include <QMainWindow>

namespace veltrane::direct {

// The main window of one workspace. Later work fills the sidebar, content area
// and inspector; for now it is the empty window at its default size.
class WorkspaceView : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 640;

    explicit WorkspaceView(QWidget* parent = nullptr);
};

} // namespace veltrane::direct
