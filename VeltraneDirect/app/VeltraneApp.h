#pragma once
// The application entry: owns the Qt application (unless one exists, as in the
// widget tests), the one workspace model, made on first need, and the one
// workspace window with its menus. Paths given on the command line are opened
// through the delegate before the window exists and imported once it shows;
// every show of the window applies the stored appearance first. Preferences
// are one non-modal settings window, opened again rather than made twice.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "VeltraneDirect/app/AppDelegate.h"
#include "VeltraneDirect/workspace/AppearanceSetting.h"

class QApplication;

namespace veltrane::direct {

class FilePanels;
class PreferenceStore;
class SettingsView;
class SingleInstance;
class UpdatesModel;
class WorkspaceCommands;
class WorkspaceModel;
class WorkspaceView;

// The system's services where a field is empty; tests replace them.
struct AppServices {
    std::shared_ptr<PreferenceStore> preferences;
    std::function<void(AppearanceSetting)> applyAppearance;
    std::shared_ptr<FilePanels> panels;
    std::shared_ptr<UpdatesModel> updates;
    std::function<std::shared_ptr<WorkspaceModel>()> makeModel;
    // Where launches meet; empty: SingleInstance::defaultSocketPath().
    QString instanceSocket;
};

class VeltraneApp : public QObject {
    Q_OBJECT
public:
    // Every argument after the program's name is a file to open, relative to
    // the working folder.
    VeltraneApp(int& argc, char** argv, AppServices services = {});
    ~VeltraneApp() override;

    // The absolute paths the arguments name, in order.
    static std::vector<std::filesystem::path> launchPaths(int argc, char** argv);

    const std::shared_ptr<WorkspaceModel>& model();
    AppDelegate& delegate() noexcept { return delegate_; }
    WorkspaceView* window();
    WorkspaceCommands* commands() const noexcept { return commands_; }
    // While it exists.
    SettingsView* settings() const;

    // Shows, raises and activates the window.
    void showWindow();
    // Opens the settings window at a tab ("general", …, "about").
    void showPreferences(const QString& tab = {});

    // Hands the launch's paths to a running first launch and returns 0 at
    // once; otherwise listens for later launches, shows the window and runs the
    // event loop until the application quits.
    int run();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowShown();
    // What the first paint does not need, started once it has painted.
    void windowPainted();

    std::unique_ptr<QApplication> application_;
    AppServices services_;
    AppDelegate delegate_;
    std::shared_ptr<WorkspaceModel> model_;
    std::unique_ptr<WorkspaceView> window_;
    WorkspaceCommands* commands_ = nullptr;
    QPointer<SettingsView> settings_;
    SingleInstance* instance_ = nullptr;
    bool painted_ = false;
};

} // namespace veltrane::direct
