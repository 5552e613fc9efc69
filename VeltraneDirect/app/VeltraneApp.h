#pragma once
#include <memory>

class QApplication;

namespace veltrane::direct {

class WorkspaceView;

// The application entry: owns the Qt application and the workspace window.
class VeltraneApp {
public:
    VeltraneApp(int& argc, char** argv);
    ~VeltraneApp();
    int run();

private:
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<WorkspaceView> window_;
};

} // namespace veltrane::direct
