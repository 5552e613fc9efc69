// The application over a test model and preferences: the window's size, paths
// given at launch imported once it shows, the stored appearance applied on
// every show (a text naming none changes nothing), and one non-modal settings
// window during which the window's commands are off and Paste Images is not.

#include <algorithm>
#include <fstream>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/WindowGeometry.h"
#include "VeltraneDirect/app/VeltraneApp.h"
#include "VeltraneDirect/app/WorkspaceCommands.h"
#include "VeltraneDirect/views/SettingsView.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

namespace fs = std::filesystem;
using namespace veltrane::direct;
namespace vt = veltrane::direct::testing;

namespace {

struct Launch {
    vt::WorkspaceFixture fixture;
    std::shared_ptr<vt::MemoryPreferenceStore> preferences = std::make_shared<vt::MemoryPreferenceStore>();
    std::vector<AppearanceSetting> applied;
    int modelsMade = 0;
    // Declared last so that it is destroyed first, while the model, the preferences and the lists
    // its callbacks write to still exist.
    std::unique_ptr<VeltraneApp> app;

    void start(std::vector<std::string> arguments)
    {
        // The program's name takes place zero, so start({"b.jpg"}) passes {"veltrane", "b.jpg"}.
        // The insertion comes before any pointer is taken because it may move the strings.
        arguments.insert(arguments.begin(), "veltrane");
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            // The pointer aims into the string's own buffer, which is why the loop goes by
            // reference: with a copy per turn it would dangle at once.
            argv.push_back(argument.data());
        }
        int argc = static_cast<int>(argv.size());
        AppServices services;
        services.preferences = preferences;
        // Captures this, so a Launch has to stay where it is for as long as its app can call back.
        services.applyAppearance = [this](AppearanceSetting setting) { applied.push_back(setting); };
        services.panels = std::make_shared<vt::ScriptedFilePanels>();
        services.updates = UpdatesModel::create({QVariant(), nullptr}, std::make_shared<vt::ManualMainQueue>());
        services.makeModel = [this] {
            // The same model is returned on each call, so this count is the only sign of a second
            // request.
            ++modelsMade;
            return fixture.model;
        };
        app = std::make_unique<VeltraneApp>(argc, argv.data(), std::move(services));
    }
};

} // namespace

TEST(VeltraneApp, PathsGivenAtLaunchAreImportedInOrderOnceTheWindowShows)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The temporary folder may be reached through a symbolic link. Resolving it first makes the
    // expected paths comparable with ones built from the current directory.
    const fs::path root = fs::canonical(folder.path().toStdString());
    fs::create_directory(root / "sub");
    for (const char* name : {"b.jpg", "a.png", "sub/c.webp"}) {
        std::ofstream(root / name) << "x";
    }
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root.string())));
    Launch launch;
    // One plain relative path, one with a parent step and one absolute path: "sub/../a.png" has to
    // come out as root / "a.png".
    launch.start({"b.jpg", "sub/../a.png", (root / "sub/c.webp").string()});
    // Put back before anything is checked, so the absolute paths expected below show that the
    // arguments were resolved during start().
    QDir::setCurrent(before);

    EXPECT_EQ(launch.modelsMade, 0) << "the model waits for its first use";
    EXPECT_EQ(launch.app->delegate().pending(),
              (std::vector<fs::path>{root / "b.jpg", root / "a.png", root / "sub/c.webp"}));

    launch.app->showWindow();
    auto* window = launch.app->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Veltrane"));
    // 1280 × 820 where the screen has room; this platform's screen is smaller.
    const QSize room = windowGeometry::room(window->screen()->availableGeometry(), windowGeometry::assumedFrame);
    // Both steps work per dimension, and the minimum wins over the room: a room of 1200 × 700
    // gives 1200 × 700, while one of 800 × 600 gives 960 × 640.
    EXPECT_EQ(window->size(), QSize(1280, 820).boundedTo(room).expandedTo(QSize(960, 640)));
    EXPECT_EQ(window->minimumSize(), QSize(960, 640));
    EXPECT_EQ(launch.modelsMade, 1);
    // The import is not finished when showWindow() returns, so the queue is run until all three
    // sources have arrived.
    ASSERT_TRUE(launch.fixture.queue->runUntil([&] { return launch.fixture.model->sources().size() == 3; }));
    std::vector<fs::path> imported;
    for (const auto& source : launch.fixture.model->sources()) {
        imported.push_back(source.url);
    }
    // Delivered in one batch, which the model orders by name.
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported, (std::vector<fs::path>{root / "a.png", root / "b.jpg", root / "sub/c.webp"}));
    vt::saveScreen(*window, "app/launched");
    window->hide();
}

TEST(VeltraneApp, EveryShowAppliesTheStoredAppearanceAndOtherTextChangesNothing)
{
    struct Case {
        const char* stored;
        // Two equal entries where something is applied, because the window is shown twice.
        std::vector<AppearanceSetting> applied;
    };
    for (const Case& c : {Case{nullptr, {AppearanceSetting::system, AppearanceSetting::system}},
                          Case{"dark", {AppearanceSetting::dark, AppearanceSetting::dark}},
                          Case{"light", {AppearanceSetting::light, AppearanceSetting::light}},
                          Case{"sepia", {}}}) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        Launch launch;
        // Null leaves the key unset, which must still apply the system setting. "sepia" is stored
        // but names no setting, and must apply nothing instead of falling back to system.
        if (c.stored) {
            launch.preferences->setString(QStringLiteral("appearance"), QString::fromUtf8(c.stored));
        }
        launch.start({});
        launch.app->showWindow();
        launch.app->window()->hide();
        launch.app->showWindow();
        EXPECT_EQ(launch.applied, c.applied);
        // The second show must reuse the model made for the first.
        EXPECT_EQ(launch.modelsMade, 1);
        launch.app->window()->hide();
    }
}

TEST(VeltraneApp, PreferencesIsOneNonModalWindowThatTakesTheWindowCommandsAway)
{
    Launch launch;
    launch.start({});
    launch.app->showWindow();
    auto* window = launch.app->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The commands depend on which window is active, so that is set directly and not left to the
    // desktop.
    QApplication::setActiveWindow(window);

    auto* commands = launch.app->commands();
    commands->preferencesItem()->trigger();
    SettingsView* settings = launch.app->settings();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->isModal());
    EXPECT_TRUE(settings->isVisible());
    QApplication::setActiveWindow(settings);
    // Brings the items up to date with the settings window now being the active one.
    commands->refresh();
    EXPECT_FALSE(commands->importItem()->isEnabled());
    EXPECT_FALSE(commands->exportItem()->isEnabled());
    EXPECT_FALSE(commands->recipesItem()->isEnabled());
    EXPECT_TRUE(commands->pasteImagesItem()->isEnabled());

    // About must reuse the open settings window and only switch its tab, hence the comparison with
    // the pointer fetched earlier.
    commands->aboutItem()->trigger();
    EXPECT_EQ(launch.app->settings(), settings) << "one settings window";
    EXPECT_EQ(settings->currentTab(), QStringLiteral("about"));
    settings->hide();
    window->hide();
}
