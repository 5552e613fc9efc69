#include "VeltraneDirect/app/VeltraneApp.h"

#include <algorithm>
#include <thread>

#include <QApplication>

#include "VeltraneDirect/platform/Appearance.h"
#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/platform/QtScheduler.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

VeltraneApp::VeltraneApp(int& argc, char** argv) : application_(std::make_unique<QApplication>(argc, argv))
{
    QApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrane"));
    WorkspaceModel::Environment environment;
    environment.mainQueue = std::make_shared<QtMainQueue>();
    environment.scheduler = std::make_shared<QtScheduler>();
    // Reading sources is mostly waiting on files and decoding headers: a few threads keep an import moving.
    environment.workers = std::make_shared<WorkerPool>(std::clamp(std::thread::hardware_concurrency() / 2, 2U, 4U));
    environment.preferences = Preferences::shared();
    model_ = WorkspaceModel::create(std::move(environment));
    window_ = std::make_unique<WorkspaceView>(model_);
}

VeltraneApp::~VeltraneApp() = default;

int VeltraneApp::run()
{
    // A stored value that names no appearance changes nothing.
    if (const std::optional<AppearanceSetting> appearance = storedAppearance(*Preferences::shared())) {
        applyAppearance(*appearance);
    }
    window_->show();
    return application_->exec();
}

} // namespace veltrane::direct
