/*
 * Assembles the application: it fills in services the caller left empty, makes the model, window
 * and settings window on first use, and turns launch paths into imports. The constructor only
 * queues the paths in the delegate. run() then either forwards them to an instance already running
 * and returns, or listens, shows the window and enters the event loop. The window's show event
 * attaches the model, which releases the queue, and its first paint leads to the subject-analysis
 * check.
 */
#include "VeltraneDirect/app/VeltraneApp.h"

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "VeltraneDirect/app/WorkspaceCommands.h"
#include "VeltraneDirect/platform/Appearance.h"
#include "VeltraneDirect/platform/ApplicationBundle.h"
#include "VeltraneDirect/platform/ClipboardPasteboard.h"
#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/platform/QtScheduler.h"
#include "VeltraneDirect/platform/SingleInstance.h"
#include "VeltraneDirect/views/SettingsView.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/UpdatesCommands.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "VeltraneDirect/workspace/WorkerPool.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace {

std::shared_ptr<WorkspaceModel> systemModel(std::shared_ptr<PreferenceStore> preferences)
{
    WorkspaceModel::Environment environment;
    environment.mainQueue = std::make_shared<QtMainQueue>();
    environment.scheduler = std::make_shared<QtScheduler>();
    // hardware_concurrency() may return 0 when the count is unknown; the maximum keeps at least
    // one worker.
    environment.workers = std::make_shared<WorkerPool>(std::max(1U, std::thread::hardware_concurrency()));
    environment.preferences = std::move(preferences);
    // The request comes from windowPainted(), through checkSubjectAnalysis().
    environment.subjectAnalysisCheckedOnRequest = true;
    return WorkspaceModel::create(std::move(environment));
}

} // namespace

VeltraneApp::VeltraneApp(int& argc, char** argv, AppServices services) : services_(std::move(services))
{
    // An application object that already exists is used without being owned, and keeps its
    // organization and application names; only the display name below is set in both cases.
    if (!QApplication::instance()) {
        application_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("Veltrane"));
        QApplication::setApplicationName(QStringLiteral("Veltrane"));
    }
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrane"));
    // Must be filled before model() or windowShown() runs: the first hands the store to the model
    // and the second dereferences it. The updates service is left empty until window() or
    // showPreferences() needs it.
    if (!services_.preferences) {
        services_.preferences = Preferences::shared();
    }
    if (!services_.applyAppearance) {
        services_.applyAppearance = [](AppearanceSetting setting) { applyAppearance(setting); };
    }
    if (!services_.panels) {
        services_.panels = FilePanels::system();
    }
    // Qt has taken its own options out of argv by now.
    delegate_.openURLs(launchPaths(argc, argv));
}

VeltraneApp::~VeltraneApp()
{
    // Everything Qt made goes before the QApplication this may own.
    delete instance_;
    // showPreferences() makes this window without a parent, so it is deleted by hand. If it was
    // never opened the pointer is null, which delete accepts.
    delete settings_.data();
    window_.reset();
    model_.reset();
}

std::vector<std::filesystem::path> VeltraneApp::launchPaths(int argc, char** argv)
{
    std::vector<std::filesystem::path> paths;
    for (int index = 1; index < argc; ++index) {
        const std::filesystem::path given(argv[index]);
        if (!given.empty()) {
            // Relative paths are resolved here, against this process's working directory, because
            // run() may forward them to an instance started elsewhere. From /srv/pictures,
            // "../a.png" becomes /srv/a.png. Normalizing works on the text alone, so a file that
            // does not exist is passed on too.
            paths.push_back(std::filesystem::absolute(given).lexically_normal());
        }
    }
    return paths;
}

const std::shared_ptr<WorkspaceModel>& VeltraneApp::model()
{
    if (!model_) {
        // A factory supplied by the caller takes precedence over the system model. Later calls
        // return the same object, so the window, its commands and the delegate share one model.
        model_ = services_.makeModel ? services_.makeModel() : systemModel(services_.preferences);
    }
    return model_;
}

WorkspaceView* VeltraneApp::window()
{
    if (window_) {
        return window_.get();
    }
    // The window's panels and sheets choose files with the application's panels.
    window_ = std::make_unique<WorkspaceView>(model(), std::make_shared<SheetFactory>(services_.panels));
    // Installed before the window can be shown, so that the first show event reaches windowShown()
    // and releases the queued paths.
    window_->installEventFilter(this);

    // showPreferences() fills the same field in the same way; whichever runs first makes the
    // object that both use.
    if (!services_.updates) {
        services_.updates = applicationBundle::updates();
    }
    CommandServices commandServices;
    commandServices.model = model();
    commandServices.pasteboard = std::make_shared<ClipboardPasteboard>();
    commandServices.openPreferences = [this] { showPreferences(); };
    commandServices.openAbout = [this] { showPreferences(QStringLiteral("about")); };
    commandServices.checkForUpdates = new UpdatesCommands(services_.updates, window_.get());
    // The window asks first while an export runs.
    commandServices.quit = [window = QPointer<WorkspaceView>(window_.get())] {
        // The QPointer turns null when the window is destroyed, and the command then quits
        // directly instead of calling into a deleted object.
        if (window)
            window->requestQuit();
        else
            QApplication::quit();
    };
    WindowActions actions;
    actions.importAction = window_->importAction();
    actions.exportAction = window_->exportAction();
    actions.recipesAction = window_->recipesAction();
    actions.pasteAction = window_->pasteAction();
    actions.deleteAction = window_->deleteAction();
    commands_ = new WorkspaceCommands(window_.get(), actions, std::move(commandServices));
    return window_.get();
}

SettingsView* VeltraneApp::settings() const
{
    return settings_.data();
}

void VeltraneApp::showWindow()
{
    auto* shown = window();
    shown->show();
    // show() alone does nothing for a window that is already visible, so these two calls bring it
    // forward when a second launch hands over files.
    shown->raise();
    shown->activateWindow();
}

void VeltraneApp::showPreferences(const QString& tab)
{
    // The window is made once and reused, so it keeps the services it was given at the first
    // opening.
    if (!settings_) {
        if (!services_.updates) {
            services_.updates = applicationBundle::updates();
        }
        SettingsServices settings;
        settings.preferences = services_.preferences;
        settings.updates = services_.updates;
        settings.applyAppearance = services_.applyAppearance;
        settings.panels = services_.panels;
        settings.versionEntry = applicationBundle::shortVersionString();
        settings.resourceFolder = applicationBundle::resourceFolder();
        settings_ = new SettingsView(std::move(settings));
        settings_->setModal(false);
    }
    // An empty name, as from the plain preferences command, leaves the current tab as it is.
    if (!tab.isEmpty()) {
        settings_->setCurrentTab(tab);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

int VeltraneApp::run()
{
    const QString socket =
        services_.instanceSocket.isEmpty() ? SingleInstance::defaultSocketPath() : services_.instanceSocket;
    // The next condition forwards, then tries to listen, then forwards again, stopping at the
    // first success. If all three fail, this launch carries on with its own window rather than
    // losing its paths.
    instance_ = new SingleInstance(socket, this);
    // A launch that lost the race to listen hands its paths over all the same.
    if (instance_->forward(delegate_.pending()) || (!instance_->listen() && instance_->forward(delegate_.pending()))) {
        // Another instance has taken the paths, so this process ends without having made a model
        // or a window.
        return 0;
    }
    connect(instance_, &SingleInstance::opened, this, [this](const std::vector<std::filesystem::path>& paths) {
        // This works whether or not the model is attached: an attached one imports at once, and
        // otherwise the show event that follows releases the queue.
        delegate_.openURLs(paths);
        showWindow();
    });
    showWindow();
    return QApplication::exec();
}

bool VeltraneApp::eventFilter(QObject* watched, QEvent* event)
{
    // window_.reset() clears the pointer before it destroys the window, so events sent during
    // destruction fail this test and do not reach the model.
    if (window_ && watched == window_.get() && event->type() == QEvent::Show) {
        windowShown();
    }
    // painted_ lets this happen for the first paint only, while the show branch above runs each
    // time the window is shown.
    if (window_ && watched == window_.get() && event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        // After this paint has run.
        QTimer::singleShot(0, this, [this] { windowPainted(); });
    }
    // The base class returns false, so the window still handles the show and paint events itself.
    return QObject::eventFilter(watched, event);
}

void VeltraneApp::windowShown()
{
    // A stored text that names no appearance changes nothing.
    if (const auto setting = storedAppearance(*services_.preferences)) {
        services_.applyAppearance(*setting);
    }
    // Attaching comes after the stored appearance is applied, so the waiting files are imported
    // with it already in effect.
    delegate_.attach(model());
}

void VeltraneApp::windowPainted()
{
    // The engine's self-test loads OpenCV's analysis and runs it on a worker.
    model()->checkSubjectAnalysis();
}

} // namespace veltrane::direct
