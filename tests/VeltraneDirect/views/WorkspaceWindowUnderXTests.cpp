// The whole window as an X server shows it: run by the CTest entry that starts
// this binary under xvfb-run on the xcb platform (skipped anywhere else).
// Twelve real JPEG files are imported and read; screens of the window, empty
// and with the twelve, in light and dark, land in screens/window/. And the
// window manager's close request while the export sheet blocks the window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>

#include <xcb/xcb.h>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "tests/VeltraneDirect/support/ChosenFolder.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/WindowServices.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
namespace fs = std::filesystem;

namespace {

// A landscape of the given size with a band of colour, so each thumbnail differs.
fs::path writePhoto(const fs::path& path, QSize size, int hue)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromHsv(hue, 90, 200));
    painter.fillRect(QRect(0, size.height() * 2 / 3, size.width(), size.height() / 3), QColor::fromHsv(hue, 160, 110));
    painter.end();
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG", 85));
    return path;
}

void saveWindow(WorkspaceView& view, const QString& name)
{
    QCoreApplication::processEvents();
    QTest::qWait(200);
    const QPixmap shot = view.screen()->grabWindow(view.winId());
    const QString path = QStringLiteral(VELTRANE_SCREENS_DIR "/window/") + name + QStringLiteral(".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

} // namespace

TEST(WorkspaceWindowUnderX, EmptyAndWithTwelveFilesInLightAndDark)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server: the xvfb-run CTest entry runs it";
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    veltrane::testing::TemporaryDirectory folder;
    std::vector<fs::path> photos;
    const char* names[] = {"harbour-at-dawn", "market-stalls", "lighthouse", "portrait-studio",
                           "dunes",           "old-town",      "night-ferry", "orchard",
                           "glacier",         "cafe-corner",   "station",     "meadow-in-june"};
    for (int index = 0; index < 12; ++index) {
        const QSize size = index % 3 == 0 ? QSize(1200, 800) : index % 3 == 1 ? QSize(800, 1000) : QSize(1024, 1024);
        photos.push_back(writePhoto(folder.path() / (std::string(names[index]) + ".jpg"), size, index * 30));
    }

    for (const bool dark : {false, true}) {
        const ThemeVariant variant{dark, false};
        ThemeColours::setCurrentVariant(variant);
        QApplication::setPalette(ThemeColours::palette(variant));
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");

        WorkspaceFixture fixture;
        WorkspaceView view(fixture.model, std::make_shared<RecordingSheetFactory>(),
                           std::make_shared<RecordingFileManager>());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        saveWindow(view, QStringLiteral("empty-") + suffix);

        fixture.model->importURLs(photos);
        ASSERT_TRUE(fixture.queue->runUntil([&] {
            QCoreApplication::processEvents();
            return fixture.model->sources().size() == 12 &&
                   std::none_of(fixture.model->sources().begin(), fixture.model->sources().end(),
                                [](const QueuedSource& source) {
                                    return source.status.kind == QueuedSource::Status::Kind::importing;
                                });
        }));
        fixture.model->setSelection({"s1", "s2"});
        saveWindow(view, QStringLiteral("twelve-") + suffix);
        fixture.model->setContentMode(ContentMode::batch);
        saveWindow(view, QStringLiteral("twelve-batch-") + suffix);
    }
    ThemeColours::setCurrentVariant({});
}

// The window manager's close request for the window while the export sheet
// blocks it (its close button, Alt+F4): Qt alone drops it without a word; the
// window hears it and, an export running, asks whether to stop it.
TEST(WorkspaceWindowUnderX, TheCloseButtonWhileTheExportSheetShowsAsksToStopTheExport)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server: the xvfb-run CTest entry runs it";
    }
    WorkspaceFixture fixture;
    fixture.useDestinations({originalSize("web")});
    fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900})});
    veltrane::testing::TemporaryDirectory folder;
    ASSERT_TRUE(chooseExportFolder(*fixture.model, *fixture.queue, folder.path()));
    WorkspaceView view(fixture.model, std::make_shared<SheetFactory>(std::make_shared<ScriptedFilePanels>()),
                       std::make_shared<RecordingFileManager>());
    int quits = 0;
    view.setQuit([&quits] { ++quits; });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.openExportSheet();
    auto* sheet = view.findChild<ExportSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->startExport();
    ASSERT_TRUE(fixture.model->exportRunning());

    // As a window manager sends it: WM_DELETE_WINDOW in a WM_PROTOCOLS message to the window.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{0};
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(view.winId());
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    ASSERT_TRUE(QTest::qWaitFor([&view] { return view.quitQuestion() != nullptr; }, 5000));
    EXPECT_EQ(view.quitQuestion()->text(), "An export is running. Stop it and quit?");
    EXPECT_EQ(quits, 0);
    QTest::mouseClick(view.quitQuestion()->findChild<QPushButton*>(QStringLiteral("stopAndQuit")), Qt::LeftButton);
    ASSERT_TRUE(fixture.queue->runUntil([&] {
        QCoreApplication::processEvents();
        return quits == 1;
    }));
    EXPECT_FALSE(fixture.model->exportRunning());
}
