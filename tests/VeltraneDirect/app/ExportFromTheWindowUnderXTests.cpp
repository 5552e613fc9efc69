// The application end to end under a real X server: run by the CTest entry that
// starts this binary under xvfb-run on the xcb platform (skipped anywhere else).
// The application is launched with a folder of five files made here (a JPEG
// turned by its EXIF orientation, a PNG with alpha, a WebP, a HEIC and a file
// that is no image); File › Export… opens the sheet, the folder comes from the
// file panel, and the outputs are checked on disk against the plan and the
// report. Then an export cancelled while a staging file is on disk, and the run
// after it; and one cancelled inside an encoder, and the run after that. Each
// step's screen lands in screens/app-export/.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>

#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/app/VeltraneApp.h"
#include "VeltraneDirect/app/WorkspaceCommands.h"
#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/platform/QtScheduler.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"
#include "VeltraneDirect/workspace/UpdatesModel.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/VeltraneDirect/support/StagingFiles.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using veltrane::testing::TemporaryDirectory;
using Phase = ExportSheetState::Phase;
using SheetButton = ExportSheet::SheetButton;
namespace fs = std::filesystem;

namespace {

constexpr int waitMs = 120'000;

// What the whole screen shows, so a sheet over the window is in the picture.
void saveStep(const QString& name)
{
    QCoreApplication::processEvents();
    QTest::qWait(150);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QStringLiteral(VELTRANE_SCREENS_DIR "/app-export/") + name + QStringLiteral(".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

// Holds a conversion, once armed, until its run is cancelled (or the test ends):
// each conversion after the first once its staging file is written and read
// back, or the first JPEG written half-way through its rows, inside the encoder.
struct ConversionHold {
    enum class Where { afterStaging, insideEncoder };
    std::atomic<bool> armed = false;
    std::atomic<Where> where = Where::afterStaging;
    std::atomic<int> started = 0;
    std::atomic<bool> holding = false;
    std::atomic<bool> released = false;
    // The file name of the output held inside its encoder.
    std::string heldInEncoder;

    void hold()
    {
        holding = true;
        while (!Cancellation::isCancelled() && !released)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ExportJob::Conversion conversion()
    {
        return [this](const ConversionService& service, const ConversionRequest& request, MemoryBudgeting* budget) {
            ConversionService held = service;
            if (where == Where::insideEncoder) {
                // This conversion's own JPEG encoder, which holds the run's first write at row 100.
                std::vector<CodecRegistry::Encoder> encoders = service.registry.encoders();
                for (CodecRegistry::Encoder& encoder : encoders)
                    if (encoder->descriptor().id == ImageIOEncoder::jpegIdentifier)
                        encoder = std::make_shared<const ImageIOEncoder>(
                            encoder->descriptor(), [this, name = request.destination.path().filename().string()](
                                                       std::int64_t row) {
                                if (row == 100 && !holding.exchange(true)) {
                                    heldInEncoder = name;
                                    hold();
                                }
                            });
                held.registry = CodecRegistry(std::move(encoders));
                return held.convert(request, budget);
            }
            if (started++ == 0)
                return service.convert(request, budget);
            held.hooks.afterStaging = [this](const FileURL&) { hold(); };
            return held.convert(request, budget);
        };
    }
};

// The application as a user starts it, with the folder as its one argument,
// over a real model (Qt's main queue and timers, a worker pool) whose settings
// live in memory and whose file panels the test scripts.
struct LaunchedApp {
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<ScriptedFilePanels> panels = std::make_shared<ScriptedFilePanels>();
    std::shared_ptr<ConversionHold> hold = std::make_shared<ConversionHold>();
    std::unique_ptr<VeltraneApp> app;

    explicit LaunchedApp(const fs::path& folder)
    {
        std::string program = "veltrane";
        std::string argument = folder.string();
        char* argv[] = {program.data(), argument.data(), nullptr};
        int argc = 2;
        AppServices services;
        services.preferences = preferences;
        services.applyAppearance = [](AppearanceSetting) {};
        services.panels = panels;
        services.updates = UpdatesModel::create({QVariant(), nullptr}, std::make_shared<ManualMainQueue>());
        services.makeModel = [this] {
            WorkspaceModel::Environment environment;
            environment.mainQueue = std::make_shared<QtMainQueue>();
            environment.scheduler = std::make_shared<QtScheduler>();
            environment.workers = std::make_shared<WorkerPool>(4);
            environment.preferences = preferences;
            environment.prepareExportJob = [hold = hold](ExportJob& job) {
                if (hold->armed) {
                    hold->started = 0;
                    job.setConversion(hold->conversion());
                }
            };
            return WorkspaceModel::create(std::move(environment));
        };
        app = std::make_unique<VeltraneApp>(argc, argv, std::move(services));
    }

    ~LaunchedApp()
    {
        // A run still going ends before its folders go.
        if (app && app->model()->exportRunning()) {
            hold->released = true;
            (void)QTest::qWaitFor([this] { return !app->model()->exportRunning(); }, waitMs);
        }
    }

    WorkspaceModel& model() { return *app->model(); }

    // File › Export…, as the menu runs it; the sheet it opened.
    ExportSheet* openExportFromMenu()
    {
        QApplication::setActiveWindow(app->window());
        app->commands()->refresh();
        QAction* item = app->commands()->exportItem();
        EXPECT_TRUE(item->isEnabled()) << "Export… is off";
        item->trigger();
        ExportSheet* sheet = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                sheet = app->window()->findChild<ExportSheet*>();
                return sheet != nullptr && sheet->isVisible();
            },
            5'000));
        return sheet;
    }

    [[nodiscard]] bool pressAndWaitForReport(ExportSheet& sheet)
    {
        QPushButton* press = sheet.button(SheetButton::exportOutputs);
        // A folder just chosen, or the names a run just published, are read first; the plan follows them.
        if (press)
            (void)QTest::qWaitFor([press] { return press->isEnabled(); }, 5'000);
        EXPECT_TRUE(press && press->isEnabled()) << (press ? press->toolTip().toStdString() : "no Export button");
        if (!press || !press->isEnabled())
            return false;
        QTest::mouseClick(press, Qt::LeftButton);
        return QTest::qWaitFor([&] { return sheet.phase() == Phase::finished; }, waitMs);
    }

    void closeFinishedSheet(ExportSheet& sheet)
    {
        QPointer<ExportSheet> guarded(&sheet);
        QTest::mouseClick(sheet.button(SheetButton::done), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return guarded.isNull(); }, 5'000)) << "the sheet stays";
    }
};

// The five files a user might drop in: four pictures and one that is none.
fs::path makeFixtureFolder(const fs::path& folder)
{
    fs::create_directory(folder);
    using veltrane::testing::makeImage;
    // Stored 480 × 320, shown 320 × 480.
    makeImage(folder / "turned.jpg", "-seed 4 -size 480x320 plasma:fractal -blur 0x1 -quality 90");
    veltrane::testing::setOrientation(folder / "turned.jpg", 6);
    makeImage(folder / "badge.png",
              "-size 300x200 xc:none -fill 'rgba(200,40,40,0.6)' -draw 'circle 150,100 150,20' PNG32:");
    makeImage(folder / "meadow.webp", "-seed 7 -size 400x300 plasma:fractal -blur 0x1 -quality 85");
    makeImage(folder / "phone-source.jpg", "-seed 9 -size 360x240 plasma:fractal -blur 0x1 -quality 92");
    veltrane::testing::runTool("heif-enc -q 70 '" + (folder / "phone-source.jpg").string() + "' -o '" +
                               (folder / "phone.heic").string() + "'");
    fs::remove(folder / "phone-source.jpg");
    // A JPEG's first bytes, then nothing any decoder can read.
    veltrane::testing::writeFile(folder / "damaged.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "not a picture");
    return folder;
}

bool everySourceRead(const WorkspaceModel& model, std::size_t expected)
{
    return !model.importsPending() && model.sources().size() == expected &&
           std::none_of(model.sources().begin(), model.sources().end(), [](const QueuedSource& source) {
               return source.status.kind == QueuedSource::Status::Kind::importing;
           });
}

} // namespace

TEST(ExportFromTheWindowUnderX, LaunchWithAFolderThenExportCancelAndSweep)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server: the xvfb-run CTest entry runs it";
    }
    for (const char* tool : {"convert", "exiftool", "heif-enc"})
        if (!veltrane::testing::toolAvailable(tool))
            GTEST_SKIP() << "needs " << tool;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    TemporaryDirectory work;
    const fs::path sources = makeFixtureFolder(work / "to publish");
    const fs::path exported = work / "exported";
    const fs::path interrupted = work / "interrupted";
    fs::create_directory(exported);
    fs::create_directory(interrupted);

    LaunchedApp launch(sources);
    launch.app->showWindow();
    WorkspaceView* window = launch.app->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    saveStep(QStringLiteral("1-launched"));

    // The folder given at launch is imported once the window shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return everySourceRead(launch.model(), 5); }, waitMs));
    std::map<std::string, const QueuedSource*> byName;
    for (const QueuedSource& source : launch.model().sources())
        byName[source.url.filename().string()] = &source;
    for (const char* name : {"turned.jpg", "badge.png", "meadow.webp", "phone.heic"}) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_EQ(byName[name]->status.kind, QueuedSource::Status::Kind::ready) << name << ": " << byName[name]->status.text;
    }
    ASSERT_TRUE(byName.count("damaged.jpg"));
    EXPECT_NE(byName["damaged.jpg"]->status.kind, QueuedSource::Status::Kind::ready);
    const std::string damagedID = byName["damaged.jpg"]->id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.model().plan().counts.exportable >= 4; }, waitMs))
        << "exportable: " << launch.model().plan().counts.exportable;
    saveStep(QStringLiteral("2-imported"));

    // File › Export…; the folder from the panel; Export.
    ExportSheet* sheet = launch.openExportFromMenu();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    saveStep(QStringLiteral("3-export-sheet"));
    launch.panels->folderAnswers = {exported};
    QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.model().exportFolder() == exported; }, 5'000));
    ASSERT_EQ(launch.panels->requests.size(), 1u);
    EXPECT_EQ(launch.panels->requests[0].kind, ScriptedFilePanels::Request::Kind::folder);
    saveStep(QStringLiteral("4-folder-chosen"));

    const ExportPlan plan = launch.model().plan();
    ASSERT_TRUE(launch.pressAndWaitForReport(*sheet));
    saveStep(QStringLiteral("5-export-finished"));
    ASSERT_TRUE(sheet->state().report);
    const ExportReport report = *sheet->state().report;

    // Every exportable output is where the plan put it, in the plan's format and
    // size, and the report's totals count exactly these files; but Optimise writes
    // nothing where no smaller file passes, as for the small HEIC, whose JPEG is larger.
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    std::int64_t exportable = 0;
    std::int64_t unwritten = 0;
    std::int64_t bytes = 0;
    for (const PlannedOutput& output : plan.outputs) {
        EXPECT_NE(output.sourceID.str(), damagedID) << "the damaged file is planned";
        if (!output.isExportable())
            continue;
        const std::string relative(output.relativePath);
        SCOPED_TRACE(relative);
        const fs::path file = exported / relative;
        if (const std::optional<ExportReportEntry> entry = report.entry(output.id.view());
            entry && entry->state == OutputState::alreadyOptimised) {
            EXPECT_EQ(output.sourceID.str(), byName["phone.heic"]->id);
            EXPECT_FALSE(fs::exists(file));
            ++unwritten;
            continue;
        }
        ++exportable;
        ASSERT_TRUE(fs::is_regular_file(file));
        const SourceInspection written = inspector.inspect(file);
        EXPECT_EQ(written.format, output.format);
        ASSERT_TRUE(output.geometry);
        EXPECT_EQ(written.displayPixelSize, output.geometry->canvasSize);
        bytes += static_cast<std::int64_t>(fs::file_size(file));
        const std::optional<ExportReportEntry> entry = report.entry(output.id.view());
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->state, OutputState::exported);
        EXPECT_EQ(entry->relativePath, relative);
    }
    EXPECT_GE(exportable + unwritten, 4);
    EXPECT_EQ(report.totals.unwritten, unwritten);
    EXPECT_EQ(report.totals.planned, static_cast<std::int64_t>(plan.outputs.size()));
    EXPECT_EQ(report.totals.exported, exportable);
    EXPECT_EQ(report.totals.failed, 0);
    EXPECT_EQ(report.totals.cancelled, 0);
    EXPECT_EQ(report.totals.exportedBytes, bytes);
    std::int64_t filesWritten = 0;
    for (const auto& entry : fs::recursive_directory_iterator(exported))
        filesWritten += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(filesWritten, exportable) << "files beside the outputs";
    EXPECT_EQ(stagingFiles(exported), std::vector<fs::path>{});
    // The turned photograph comes out upright.
    for (const PlannedOutput& output : plan.outputs) {
        if (output.sourceID.str() == byName["turned.jpg"]->id && output.geometry) {
            EXPECT_GT(output.geometry->canvasSize.height, output.geometry->canvasSize.width);
        }
    }
    launch.closeFinishedSheet(*sheet);
    saveStep(QStringLiteral("6-exported"));

    // One at a time, each after the first held once its staging file is on disk:
    // the cancel lands after the first progress with a staging file written.
    launch.preferences->setInteger(preferenceKeys::processingLimit, 1);
    launch.hold->armed = true;
    sheet = launch.openExportFromMenu();
    ASSERT_NE(sheet, nullptr);
    launch.panels->folderAnswers = {interrupted};
    QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.model().exportFolder() == interrupted; }, 5'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->button(SheetButton::exportOutputs)->isEnabled(); }, 5'000));
    QTest::mouseClick(sheet->button(SheetButton::exportOutputs), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state().progress.has_value() && launch.hold->holding; }, waitMs));
    EXPECT_FALSE(stagingFiles(interrupted).empty()) << "the held conversion has its staging file";
    saveStep(QStringLiteral("7-running"));
    QTest::mouseClick(sheet->button(SheetButton::cancelRun), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->phase() == Phase::finished; }, waitMs));
    saveStep(QStringLiteral("8-cancelled"));
    EXPECT_GE(sheet->state().report->totals.exported, 1);
    EXPECT_GE(sheet->state().report->totals.cancelled, 1);
    launch.closeFinishedSheet(*sheet);

    // The next run into the same folder sweeps, and no staging file is left.
    launch.hold->armed = false;
    sheet = launch.openExportFromMenu();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(launch.pressAndWaitForReport(*sheet));
    saveStep(QStringLiteral("9-next-run"));
    EXPECT_EQ(sheet->state().report->totals.failed, 0);
    EXPECT_EQ(stagingFiles(interrupted), std::vector<fs::path>{});
    launch.closeFinishedSheet(*sheet);

    // Cancelled inside an encoder: the run's first JPEG is held half-way through
    // its rows, and the cancel ends that write where it stands. The window stays,
    // the sheet reports the held output and those never started as cancelled,
    // no staging file is left, and the next run ends with nothing failed.
    const fs::path insideEncoder = work / "inside the encoder";
    fs::create_directory(insideEncoder);
    launch.hold->where = ConversionHold::Where::insideEncoder;
    launch.hold->holding = false;
    launch.hold->armed = true;
    sheet = launch.openExportFromMenu();
    ASSERT_NE(sheet, nullptr);
    launch.panels->folderAnswers = {insideEncoder};
    QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.model().exportFolder() == insideEncoder; }, 5'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->button(SheetButton::exportOutputs)->isEnabled(); }, 5'000));
    QTest::mouseClick(sheet->button(SheetButton::exportOutputs), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.hold->holding.load(); }, waitMs));
    saveStep(QStringLiteral("10-held-in-the-encoder"));
    QTest::mouseClick(sheet->button(SheetButton::cancelRun), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->phase() == Phase::finished; }, waitMs));
    saveStep(QStringLiteral("11-cancelled-in-the-encoder"));
    ASSERT_TRUE(sheet->state().report);
    const ExportReport cancelled = *sheet->state().report;
    EXPECT_GE(cancelled.totals.cancelled, 1);
    EXPECT_EQ(cancelled.totals.failed, 0);
    const auto heldEntry = std::find_if(cancelled.entries.begin(), cancelled.entries.end(), [&](const auto& entry) {
        return fs::path(std::string(entry.relativePath)).filename() == launch.hold->heldInEncoder;
    });
    ASSERT_NE(heldEntry, cancelled.entries.end()) << launch.hold->heldInEncoder;
    ASSERT_TRUE(heldEntry->result) << "the held conversion ended with a result";
    EXPECT_EQ(heldEntry->result->state, OutputState::cancelled);
    EXPECT_EQ(heldEntry->state, OutputState::cancelled);
    EXPECT_TRUE(window->isVisible());
    launch.closeFinishedSheet(*sheet);
    EXPECT_EQ(stagingFiles(insideEncoder), std::vector<fs::path>{});

    launch.hold->armed = false;
    sheet = launch.openExportFromMenu();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(launch.pressAndWaitForReport(*sheet));
    saveStep(QStringLiteral("12-after-the-encoder-cancel"));
    EXPECT_EQ(sheet->state().report->totals.failed, 0);
    EXPECT_EQ(sheet->state().report->totals.cancelled, 0);
    launch.closeFinishedSheet(*sheet);
    window->hide();
}
