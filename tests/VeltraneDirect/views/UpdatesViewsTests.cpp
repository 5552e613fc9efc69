// The update views: an off build's pane and disabled command; with a fake
// backend, the toggle writing the backend before the view changes, and a
// can-check change sent from another thread enabling both "Check for
// Updates…" controls on the GUI thread.

#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/views/ThemedLabel.h"
#include "VeltraneDirect/views/UpdatesCommands.h"
#include "VeltraneDirect/views/UpdatesSettingsPane.h"
#include "tests/VeltraneDirect/support/FakeUpdaterBackend.h"

using namespace veltrane::direct;
using veltrane::direct::testing::FakeUpdaterBackend;

namespace {

// Checks the update command and the settings pane as two views on one model, with the real main
// queue between threads. A click runs from the view through the model to the fake backend, whose
// shared state logs the calls for the test to read. A can-check change runs the other way, from
// the backend through the model to both controls, and needs the GUI event loop to turn before it
// shows.
const QString validKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

} // namespace

TEST(UpdatesViews, AnOffBuildShowsTheDisabledCommandAndNotAvailable)
{
    // An invalid key and a null backend factory together make the off build; the pane then has
    // neither toggle nor button, only its note and the unavailable value.
    const auto model = UpdatesModel::create({QVariant(), nullptr}, std::make_shared<QtMainQueue>());
    UpdatesCommands command(model);
    EXPECT_EQ(command.text(), QStringLiteral("Check for Updates…"));
    EXPECT_TRUE(command.shortcut().isEmpty());
    EXPECT_FALSE(command.isEnabled());
    command.trigger(); // nothing to ask

    UpdatesSettingsPane pane(model);
    EXPECT_EQ(pane.toggle(), nullptr);
    EXPECT_EQ(pane.checkButton(), nullptr);
    ASSERT_NE(pane.unavailableValue(), nullptr);
    EXPECT_EQ(pane.unavailableValue()->text(), QStringLiteral("Not available in this build"));
    EXPECT_EQ(
        pane.note()->text(),
        QStringLiteral("This build does not check for updates; Veltrane is updated with your system’s packages."));
}

TEST(UpdatesViews, TheToggleWritesTheBackendAndShowsTheNewValueAtOnce)
{
    auto backend = std::make_shared<FakeUpdaterBackend::State>();
    // Set before the model is made, since the toggle is expected to start from the backend's own
    // value.
    backend->automaticallyChecks = true;
    const auto model =
        UpdatesModel::create({validKey, FakeUpdaterBackend::factory(backend)}, std::make_shared<QtMainQueue>());
    UpdatesSettingsPane pane(model);
    ASSERT_NE(pane.toggle(), nullptr);
    EXPECT_EQ(pane.toggle()->text(), QStringLiteral("Check for updates automatically"));
    EXPECT_TRUE(pane.toggle()->isChecked());
    EXPECT_TRUE(pane.note()->text().startsWith(QStringLiteral("Update checks contact updates.example.org only when")));

    pane.toggle()->click();
    EXPECT_FALSE(pane.toggle()->isChecked());
    EXPECT_FALSE(backend->automaticallyChecks);
    EXPECT_FALSE(model->automaticallyChecks());
    // The last entry of the log, so no other backend call followed the write.
    EXPECT_EQ(backend->calls.back(), "set automaticallyChecks false");
}

TEST(UpdatesViews, ACanCheckChangeFromAnotherThreadEnablesBothButtonsOnTheGuiThread)
{
    auto backend = std::make_shared<FakeUpdaterBackend::State>();
    const auto model =
        UpdatesModel::create({validKey, FakeUpdaterBackend::factory(backend)}, std::make_shared<QtMainQueue>());
    UpdatesCommands command(model);
    UpdatesSettingsPane pane(model);
    EXPECT_FALSE(command.isEnabled());
    EXPECT_FALSE(pane.checkButton()->isEnabled());

    bool changedOffTheGuiThread = false;
    // The flag is gathered with |=, so one change seen on a wrong thread stays recorded whatever
    // later changes report.
    const Subscription watch = model->canCheckNow().observe(
        [&] { changedOffTheGuiThread |= QThread::currentThread() != QApplication::instance()->thread(); });
    // Joining proves only that the notification was sent. Its effect waits for this thread's event
    // loop, which stands still during the join, hence the wait that follows.
    std::thread([&] { backend->notifyCanCheck(true); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.isEnabled(); }, 5000));
    EXPECT_TRUE(pane.checkButton()->isEnabled());
    EXPECT_FALSE(changedOffTheGuiThread);

    pane.checkButton()->click();
    command.trigger();
    // One request from the pane's button and one from the command: both reach the same backend.
    EXPECT_EQ(std::count(backend->calls.begin(), backend->calls.end(), "check"), 2);

    std::thread([&] { backend->notifyCanCheck(false); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !command.isEnabled(); }, 5000));
    EXPECT_FALSE(pane.checkButton()->isEnabled());
}
