// The whole window as an X server shows it: run by the CTest entry that starts
// this binary under xvfb-run on the xcb platform (skipped anywhere else).
// Twelve real JPEG files are imported and read; screens of the window, empty
// and with the twelve, in light and dark, land in screens/window/. And the
// window manager's close request while the export sheet blocks the window.
// And the window's keys after each menu was opened and closed; and, in a
// window of 1280 × 800 in light and dark, the recipes sheet and the inspector
// holding still while a refusal, a message or a blocked output appears, and
// while the inspector's Source box and its note under Fit come and go.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

#include <xcb/xcb.h>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/app/WorkspaceCommands.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/FormSection.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "tests/VeltraneDirect/support/ChosenFolder.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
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

namespace {

// Qt's warnings while it lives, kept for the test to read.
QStringList warningsHeard;
QtMessageHandler previousHandler = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg)
        warningsHeard << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

struct HeardWarnings {
    HeardWarnings()
    {
        warningsHeard.clear();
        previousHandler = qInstallMessageHandler(keepWarnings);
    }
    ~HeardWarnings() { qInstallMessageHandler(previousHandler); }
    HeardWarnings(const HeardWarnings&) = delete;
    HeardWarnings& operator=(const HeardWarnings&) = delete;
};

} // namespace

// A menu opened with the pointer and closed with Escape leaves the menu bar
// holding the focus: the window's Ctrl+E and Ctrl+Shift+R still open their
// sheets, and no key is ambiguous between the window's action and the menu's item.
TEST(WorkspaceWindowUnderX, TheWindowsKeysWorkAfterEachMenuWasOpenedAndClosed)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server: the xvfb-run CTest entry runs it";
    }
    const HeardWarnings heard;
    WorkspaceFixture fixture;
    fixture.useDestinations({originalSize("web")});
    fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    veltrane::testing::TemporaryDirectory folder;
    ASSERT_TRUE(chooseExportFolder(*fixture.model, *fixture.queue, folder.path()));
    auto sheets = std::make_shared<RecordingSheetFactory>();
    WorkspaceView view(fixture.model, sheets, std::make_shared<RecordingFileManager>());
    WindowActions actions;
    actions.importAction = view.importAction();
    actions.exportAction = view.exportAction();
    actions.recipesAction = view.recipesAction();
    actions.pasteAction = view.pasteAction();
    actions.deleteAction = view.deleteAction();
    CommandServices services;
    services.model = fixture.model;
    auto* commands = new WorkspaceCommands(&view, actions, std::move(services));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(view.exportAction()->isEnabled());

    struct Key {
        const char* name;
        QKeyCombination key;
        const char* sheet;
    };
    const Key keys[] = {{"Ctrl+E", Qt::CTRL | Qt::Key_E, "export"},
                        {"Ctrl+Shift+R", Qt::CTRL | Qt::SHIFT | Qt::Key_R, "recipes"}};
    QMenuBar* bar = view.menuBar();
    for (QMenu* menu : {commands->fileMenu(), commands->editMenu(), commands->workflowMenu(), commands->helpMenu()}) {
        for (const Key& key : keys) {
            SCOPED_TRACE(menu->title().toStdString() + ", then " + key.name);
            // Opened with the pointer, closed with Escape.
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
            ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
            QTest::keyClick(menu, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000));
            QTest::qWait(50);

            const std::size_t made = sheets->made.size();
            QTest::keyClick(view.windowHandle(), key.key.key(), key.key.keyboardModifiers());
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheets->made.size() == made + 1; }, 5000));
            EXPECT_EQ(sheets->made.back(), key.sheet);
            ASSERT_TRUE(sheets->lastSheet);
            sheets->lastSheet->reject();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !view.exporting() && !view.managingRecipes(); }, 5000));
            // No window manager hands the activation back under Xvfb.
            view.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        }
    }
    // And with the batch table holding the focus.
    fixture.model->setContentMode(ContentMode::batch);
    QTest::qWait(50);
    auto* table = view.findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    table->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([table] { return table->hasFocus(); }, 5000));
    for (const Key& key : keys) {
        SCOPED_TRACE(std::string("the batch table, then ") + key.name);
        const std::size_t made = sheets->made.size();
        QTest::keyClick(view.windowHandle(), key.key.key(), key.key.keyboardModifiers());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheets->made.size() == made + 1; }, 5000));
        EXPECT_EQ(sheets->made.back(), key.sheet);
        sheets->lastSheet->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.exporting() && !view.managingRecipes(); }, 5000));
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        table->setFocus();
    }
    EXPECT_EQ(warningsHeard.filter(QStringLiteral("Ambiguous")), QStringList{});
}

namespace {

// Where a widget is on the screen, and how large.
QRect onScreen(const QWidget& widget) { return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()); }

void settle()
{
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    QTest::qWait(100);
}

void saveGrab(QWidget& widget, const QString& name)
{
    settle();
    const QPixmap shot = widget.screen()->grabWindow(widget.winId());
    const QString path = QStringLiteral(VELTRANE_SCREENS_DIR "/window/") + name + QStringLiteral(".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

} // namespace

// The recipes sheet over a window of 1280 × 800: a refused name under the
// field, a command's message and a refused name in the save form each appear
// in room kept for them, so neither the sheet nor its buttons move.
TEST(WorkspaceWindowUnderX, TheRecipesSheetHoldsStillAsRefusalsAndMessagesComeAndGo)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server: the xvfb-run CTest entry runs it";
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeScope theme(ThemeVariant{dark, false});
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        WorkspaceFixture fixture;
        veltrane::testing::TemporaryDirectory folder;
        const fs::path recipes = folder.path() / "Recipes";
        ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
        RecipeStore(recipes).save(ProductionRecipe(Uuid::random(), "Summer", ProductionRecipe::Workflow::optimise,
                                                   ProductionRecipe::Origin::user(), configuration));
        QWidget window;
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto panels = std::make_shared<ScriptedFilePanels>();
        QPointer<RecipesSheet> sheet =
            new RecipesSheet(fixture.model, panels, recipes, [](const fs::path&) {}, &window);
        SheetFactory::present(sheet, {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->state().loading; }, 5000));
        settle();
        auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("name"));
        auto* refusal = sheet->findChild<ThemedText*>(QStringLiteral("nameRefusal"));
        auto* saveCurrent = sheet->findChild<QPushButton*>(QStringLiteral("saveCurrentSettings"));
        auto* use = sheet->findChild<QPushButton*>(QStringLiteral("use"));
        auto* replace = sheet->findChild<QPushButton*>(QStringLiteral("replace"));
        auto* settings = sheet->findChild<QWidget*>(QStringLiteral("settings"));
        ASSERT_TRUE(name && refusal && saveCurrent && use && replace && settings);
        ASSERT_TRUE(name->isVisible()) << "the one recipe is selected";
        const QWidget* settingsView = settings->parentWidget();
        const QRect sheetBefore = sheet->frameGeometry();
        const QRect saveBefore = onScreen(*saveCurrent);
        const QRect useBefore = onScreen(*use);
        const QRect replaceBefore = onScreen(*replace);
        const QRect settingsBefore = onScreen(*settingsView);
        saveGrab(*sheet, QStringLiteral("recipes-before-refusal-") + suffix);

        // Names the store refuses, typed into the field: said under it, the
        // longest over the top of the settings, whose list and Replace button
        // stay where they were.
        for (const QString& refused : {QString::fromUtf8("Summer\u202Esale"),
                                       QString::fromUtf8("Summer sale for the whole shop, the terrace, the garden "
                                                         "and the long gallery by the river\u202E")}) {
            name->setFocus();
            name->selectAll();
            name->insert(refused);
            settle();
            ASSERT_TRUE(refusal->isVisible());
            EXPECT_EQ(sheet->frameGeometry(), sheetBefore);
            EXPECT_EQ(onScreen(*saveCurrent), saveBefore);
            EXPECT_EQ(onScreen(*use), useBefore);
            EXPECT_EQ(onScreen(*replace), replaceBefore);
            EXPECT_EQ(onScreen(*settingsView), settingsBefore);
            EXPECT_GE(onScreen(*refusal).bottom(), onScreen(*name).bottom()) << "said under the field";
        }
        saveGrab(*sheet, QStringLiteral("recipes-after-refusal-") + suffix);
        name->selectAll();
        name->insert(QStringLiteral("Summer"));
        settle();
        EXPECT_FALSE(refusal->isVisible());
        EXPECT_EQ(onScreen(*replace), replaceBefore);

        // A command's message under the band: an import of a file that is no recipe.
        const fs::path notARecipe = folder.path() / "notes.json";
        std::ofstream(notARecipe) << "{\"shopping\": [\"milk\"]}";
        panels->openJsonAnswers.push_back(notARecipe);
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("import")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state().message.has_value(); }, 5000));
        settle();
        ASSERT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("message"))->isVisible());
        EXPECT_EQ(sheet->frameGeometry(), sheetBefore);
        EXPECT_EQ(onScreen(*use), useBefore);
        saveGrab(*sheet, QStringLiteral("recipes-with-message-") + suffix);

        // The save form: its Save button stays where it was as a refusal appears.
        QTest::mouseClick(saveCurrent, Qt::LeftButton);
        QDialog* form = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            form = sheet->findChild<QDialog*>(QStringLiteral("saveForm"));
            return form && form->isVisible();
        }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        settle();
        auto* field = form->findChild<QLineEdit*>(QStringLiteral("recipeName"));
        auto* save = form->findChild<QPushButton*>(QStringLiteral("save"));
        auto* why = form->findChild<ThemedText*>(QStringLiteral("recipeNameRefusal"));
        ASSERT_TRUE(field && save && why);
        const QRect formBefore = form->frameGeometry();
        const QRect formSaveBefore = onScreen(*save);
        saveGrab(*form, QStringLiteral("recipes-save-form-before-refusal-") + suffix);
        field->selectAll();
        field->insert(QStringLiteral("Summer\tsale"));
        settle();
        ASSERT_TRUE(why->isVisible());
        EXPECT_EQ(form->frameGeometry(), formBefore);
        EXPECT_EQ(onScreen(*save), formSaveBefore);
        saveGrab(*form, QStringLiteral("recipes-save-form-after-refusal-") + suffix);
        form->reject();
        sheet->reject();
        settle();
    }
}

// The inspector in the window at 1280 × 800: a plan that gains a blocked
// output fills the Plan section's kept room, and the Format picker below it
// stays where it was.
TEST(WorkspaceWindowUnderX, TheInspectorsFormatPickerStaysPutAsThePlanGainsABlockedRow)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server: the xvfb-run CTest entry runs it";
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeScope theme(ThemeVariant{dark, false});
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        WorkspaceFixture fixture;
        // A poster smaller than the first photograph: nothing blocked yet.
        fixture.useDestinations({poster("poster")});
        fixture.setSources({readSource(1, "harbour", {9000, 9000})});
        WorkspaceView view(fixture.model, std::make_shared<RecordingSheetFactory>(),
                           std::make_shared<RecordingFileManager>());
        view.resize(1280, 800);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto* inspector = view.findChild<InspectorView*>();
        ASSERT_NE(inspector, nullptr);
        ASSERT_TRUE(fixture.queue->runUntil([&] { return !fixture.model->planning(); }));
        settle();
        QComboBox* format = inspector->picker(inspectorControls::format);
        ASSERT_TRUE(format->isVisible());
        const auto rowsShown = [inspector] {
            QStringList labels;
            for (const auto& [label, value] : inspector->planTexts())
                labels << label;
            return labels;
        };
        ASSERT_FALSE(rowsShown().contains(QStringLiteral("Blocked")));
        const QRect before = onScreen(*format);
        saveGrab(view, QStringLiteral("inspector-before-blocked-") + suffix);

        // A photograph smaller than the poster: its output is blocked, and only the plan changes.
        fixture.setSources({readSource(1, "harbour", {9000, 9000}), readSource(2, "market", {1200, 900})});
        ASSERT_TRUE(fixture.queue->runUntil([&] { return !fixture.model->planning(); }));
        settle();
        ASSERT_TRUE(rowsShown().contains(QStringLiteral("Blocked")));
        EXPECT_EQ(onScreen(*format), before);
        saveGrab(view, QStringLiteral("inspector-after-blocked-") + suffix);

        // And back: the row goes and the picker stays.
        fixture.setSources({readSource(1, "harbour", {9000, 9000})});
        ASSERT_TRUE(fixture.queue->runUntil([&] { return !fixture.model->planning(); }));
        settle();
        ASSERT_FALSE(rowsShown().contains(QStringLiteral("Blocked")));
        EXPECT_EQ(onScreen(*format), before);
    }
}

// The inspector in the window at 1280 × 800, while a source that could not be
// read is selected after one that reads well, and while a Fit that a preset
// overrules is chosen: the Source box and the note under Fit appear in room
// kept for them, and the controls below stay where they were.
TEST(WorkspaceWindowUnderX, TheInspectorHoldsStillAsTheSourceBoxAndTheFitNoteComeAndGo)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server: the xvfb-run CTest entry runs it";
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeScope theme(ThemeVariant{dark, false});
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        WorkspaceFixture fixture;
        fixture.model->setWorkflow(ProductionRecipe::Workflow::social);
        std::int64_t squareVersion = 0;
        for (const DestinationPreset& preset : fixture.model->presets().presets)
            if (preset.id == "instagram.post.square" && !preset.retired)
                squareVersion = preset.version;
        ASSERT_GT(squareVersion, 0);
        fixture.useDestinations({DestinationReference::preset("instagram.post.square", squareVersion),
                                 poster("square")});
        QueuedSource damaged = unreadSource(2, "forest-truncated");
        damaged.status = QueuedSource::Status::failed("PNG chunk extends past the end of the file.");
        fixture.setSources({readSource(1, "harbour", {720, 360}), damaged});
        WorkspaceView view(fixture.model, std::make_shared<RecordingSheetFactory>(),
                           std::make_shared<RecordingFileManager>());
        view.resize(1280, 800);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto* inspector = view.findChild<InspectorView*>();
        ASSERT_NE(inspector, nullptr);
        fixture.model->setSelection({"s1"});
        ASSERT_TRUE(fixture.queue->runUntil([&] { return !fixture.model->planning(); }));
        settle();
        QComboBox* format = inspector->picker(inspectorControls::format);
        QComboBox* fit = inspector->picker(inspectorControls::fit);
        QComboBox* transparency = inspector->picker(inspectorControls::transparency);
        ASSERT_TRUE(format->isVisible() && fit->isVisible() && transparency->isVisible());
        ASSERT_TRUE(inspector->sourceSection()->isHidden());
        const QRect formatBefore = onScreen(*format);
        const QRect transparencyBefore = onScreen(*transparency);
        saveGrab(view, QStringLiteral("inspector-good-source-") + suffix);

        // The damaged source: its box fills the room kept above the settings.
        fixture.model->setSelection({"s2"});
        settle();
        ASSERT_FALSE(inspector->sourceSection()->isHidden());
        EXPECT_EQ(inspector->sourceSentence()->text(),
                  QStringLiteral("Could not be read: PNG chunk extends past the end of the file."));
        EXPECT_EQ(onScreen(*format), formatBefore);
        EXPECT_EQ(onScreen(*transparency), transparencyBefore);
        saveGrab(view, QStringLiteral("inspector-damaged-source-") + suffix);

        // And back to the good one.
        fixture.model->setSelection({"s1"});
        settle();
        ASSERT_TRUE(inspector->sourceSection()->isHidden());
        EXPECT_EQ(onScreen(*format), formatBefore);

        // Fit (letterbox), which the square post overrules: said under Fit, in its kept room.
        EXPECT_EQ(inspector->fitNote()->text(), QString());
        fit->setCurrentIndex(1);
        emit fit->activated(1);
        ASSERT_TRUE(fixture.queue->runUntil([&] { return !fixture.model->planning(); }));
        settle();
        ASSERT_EQ(fixture.model->configuration().fit, FitMode::fit);
        EXPECT_EQ(inspector->fitNote()->text(),
                  QString::fromUtf8("Instagram · Post, square uses Fill (crop), its own fit; Adjust Crop… frames one "
                                    "output."));
        EXPECT_TRUE(inspector->fitNote()->isVisible());
        EXPECT_EQ(onScreen(*format), formatBefore);
        EXPECT_EQ(onScreen(*transparency), transparencyBefore);
        saveGrab(view, QStringLiteral("inspector-fit-note-") + suffix);

        fit->setCurrentIndex(0);
        emit fit->activated(0);
        ASSERT_TRUE(fixture.queue->runUntil([&] { return !fixture.model->planning(); }));
        settle();
        EXPECT_EQ(inspector->fitNote()->text(), QString());
        EXPECT_EQ(onScreen(*transparency), transparencyBefore);
    }
}
