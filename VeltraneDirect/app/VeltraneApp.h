#pragma once
#include <memory>

class QApplication;

namespace veltrane::direct {

class WorkspaceModel;
class WorkspaceView;

// The application entry: owns the Qt application, the window's workspace
// model and the workspace window.
class VeltraneApp {
public:
    VeltraneApp(int& argc, char** argv);
    ~VeltraneApp();
    int run();

private:
    std::unique_ptr<QApplication> application_;
    std::shared_ptr<WorkspaceModel> model_;
    std::unique_ptr<WorkspaceView> window_;
};

} // namespace veltrane::direct
