#include "VeltraneDirect/app/VeltraneApp.h"

#include <QApplication>

#include "VeltraneDirect/views/WorkspaceView.h"

namespace veltrane::direct {

VeltraneApp::VeltraneApp(int& argc, char** argv) : application_(std::make_unique<QApplication>(argc, argv))
{
    QApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrane"));
    window_ = std::make_unique<WorkspaceView>();
}

VeltraneApp::~VeltraneApp() = default;

int VeltraneApp::run()
{
    window_->show();
    return application_->exec();
}

} // namespace veltrane::direct
