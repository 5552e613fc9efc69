#include "VeltraneDirect/views/WorkspaceView.h"

namespace veltrane::direct {

WorkspaceView::WorkspaceView(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Veltrane"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
}

} // namespace veltrane::direct
