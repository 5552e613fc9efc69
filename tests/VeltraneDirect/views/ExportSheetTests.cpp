// The export sheet over a real workspace model. Idle: the folder row and its
// chooser, the notice and the Export button following the model. Then real
// conversions of photographs made with ImageMagick into a temporary folder:
// idle → running → finished, a cancelled run, a forced failure retried, the
// reveal of the folder, and a run that outlives its sheet; Escape on a
// finished sheet; the headline after a second export whose names all exist;
// the run shown from the moment Export is pressed, with the status line; the
// quit question while a run lasts; the export folder deleted during a run; an
// Optimise run that wrote nothing for a source no smaller file could replace;
// with screens of the idle, running, held and finished sheet, of the headline,
// of the question and of the sheet after the folder's loss at 1280 × 800.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/jobs/MemoryPressureMonitor.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/platform/FileManagerReveal.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ByteCountText.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/WindowGeometry.h"
#include "VeltraneDirect/views/ElidedLabel.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/ResultSummary.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/StatusBar.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/Disposal.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "tests/VeltraneDirect/support/ChosenFolder.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/VeltraneDirect/support/StagingFiles.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using veltrane::testing::TemporaryDirectory;
using Phase = ExportSheetState::Phase;
using B = exportSheetPresentation::SheetButton;
namespace fs = std::filesystem;

namespace {

class RecordingReveal final : public FileManagerReveal {
public:
    std::vector<std::vector<fs::path>> shown;
    void showItems(const std::vector<fs::path>& items) override { shown.push_back(items); }
};

// Lets the file panels' answers, which come on the event loop, arrive.
void answerPanels() { QCoreApplication::processEvents(); }

// Three photographs queued and read in a model of their own, whose main queue
// the test drains; every export converts for real unless a test's seam says
// otherwise.
struct RealExport {
    TemporaryDirectory work;
    fs::path folder = work / "exports";
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<ScriptedFilePanels> panels = std::make_shared<ScriptedFilePanels>();
    std::shared_ptr<RecordingReveal> reveal = std::make_shared<RecordingReveal>();
    // Replaces the conversion of each new job when set.
    std::function<ExportJob::Conversion(ExportJob::Conversion real)> conversion;
    // Replaces what each output's conversion runs, told of its stages, when set.
    ExportRun::Conversion staged;
    // Makes each run's memory budget when set.
    MemoryBudgetFactory budget;
    std::shared_ptr<WorkspaceModel> model;

    // A source ImageMagick makes: its file name and convert's arguments.
    struct Source {
        std::string name;
        std::string arguments;
    };
    static std::vector<Source> threePhotographs()
    {
        std::vector<Source> sources;
        for (int seed : {3, 5, 8})
            sources.push_back({"photo" + std::to_string(seed) + ".jpg",
                               "-seed " + std::to_string(seed) + " -size 480x360 plasma:fractal -blur 0x1 -quality 90"});
        return sources;
    }

    // Three photographs converted to 320 × 240.
    RealExport() : RealExport(threePhotographs(), ProductionRecipe::Workflow::convert) { }

    // The sources under a workflow's own settings, but Convert's, which go to 320 × 240.
    RealExport(const std::vector<Source>& sources, ProductionRecipe::Workflow workflow)
    {
        fs::create_directory(folder);
        std::vector<fs::path> photos;
        for (const Source& source : sources)
            photos.push_back(veltrane::testing::makeImage(work / source.name, source.arguments));
        preferences->setInteger(preferenceKeys::processingLimit, 1);
        WorkspaceModel::Environment environment;
        environment.mainQueue = queue;
        environment.scheduler = std::make_shared<FakeClock>();
        environment.workers = std::make_shared<WorkerPool>(2);
        environment.preferences = preferences;
        environment.exportConversion = [this](const ConversionService& service, const ConversionRequest& request,
                                              MemoryBudgeting* budget,
                                              const ConversionService::ProgressObserver& progress) {
            return staged ? staged(service, request, budget, progress) : service.convert(request, budget, progress);
        };
        environment.exportBudget = [this] { return budget ? budget() : ExportRun::makeBudget(); };
        environment.prepareExportJob = [this](ExportJob& job) {
            if (conversion)
                job.setConversion(conversion([](const ConversionService& service, const ConversionRequest& request,
                                                MemoryBudgeting* budget) { return service.convert(request, budget); }));
        };
        model = WorkspaceModel::create(std::move(environment));
        model->setWorkflow(workflow);
        if (workflow == ProductionRecipe::Workflow::convert) {
            ExportConfiguration configuration = model->configuration();
            configuration.destinations = {DestinationReference::custom(CustomDestination{
                "small", "Small", CustomDestination::Size::exact(320, 240), std::nullopt, std::nullopt})};
            model->setConfiguration(std::move(configuration));
        }
        model->importURLs(photos);
        const bool read = queue->runUntil([this, count = photos.size()] {
            if (model->importsPending() || model->sources().size() != count)
                return false;
            for (const QueuedSource& source : model->sources())
                if (source.status.kind == QueuedSource::Status::Kind::importing)
                    return false;
            return true;
        });
        EXPECT_TRUE(read);
    }

    ~RealExport()
    {
        // A run still going finishes before the folder goes.
        (void)queue->runUntil([this] { return !model->exportRunning(); });
        queue->drain();
    }

    std::unique_ptr<ExportSheet> makeSheet(QWidget* parent = nullptr)
    {
        auto sheet = std::make_unique<ExportSheet>(model, panels, parent, reveal);
        sheet->show();
        return sheet;
    }

    [[nodiscard]] bool waitFor(const std::function<bool()>& done) { return queue->runUntil(done); }
    [[nodiscard]] bool waitForReport(const ExportSheet& sheet)
    {
        return waitFor([&sheet] { return sheet.phase() == Phase::finished; });
    }

    std::vector<std::string> exportedFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

void waitUntil(const std::atomic<bool>& flag)
{
    while (!flag && !Cancellation::isCancelled())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

ConversionResult injectedFailure()
{
    ConversionResult result;
    result.enter(OutputState::ready);
    result.enter(OutputState::processing);
    result.enter(OutputState::failed);
    result.error = EngineError(EngineError::Category::diskFull, "The disk is full.");
    return result;
}

// A window of 760 × 420 with the status line at its foot, shown; the line is returned.
StatusBar* showWindowWithStatusLine(QWidget& window, const std::shared_ptr<WorkspaceModel>& model)
{
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    auto* status = new StatusBar(model, &window);
    column->addWidget(status);
    window.resize(760, 420);
    window.show();
    return status;
}

// Screens of the sheet and of the window beneath it, light and dark, each name ending in the variant.
void saveSheetAndWindow(ExportSheet& sheet, QWidget& window, const QString& sheetName, const QString& windowName)
{
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        QTest::qWait(50);
        sheet.update();
        window.update();
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        saveScreen(sheet, sheetName + suffix);
        saveScreen(window, windowName + suffix);
    }
}

} // namespace

TEST(ExportSheet, IdleSheetFollowsTheModelAndItsFolderChooser)
{
    WorkspaceFixture fixture;
    fixture.useDestinations({originalSize("web")});
    fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900})});
    const auto panels = std::make_shared<ScriptedFilePanels>();
    ExportSheet sheet(fixture.model, panels, nullptr, std::make_shared<RecordingReveal>());
    sheet.show();

    EXPECT_EQ(sheet.phase(), Phase::idle);
    EXPECT_EQ(sheet.title()->text(), "Export");
    EXPECT_EQ(sheet.folderPath()->text(), "None chosen");
    EXPECT_EQ(sheet.folderRow()->toolTip(), "");
    EXPECT_EQ(sheet.shownButtons(), (std::vector<B>{B::cancel, B::exportOutputs}));
    QPushButton* exportButton = sheet.button(B::exportOutputs);
    ASSERT_NE(exportButton, nullptr);
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_EQ(exportButton->toolTip(), "Choose a folder first.");
    EXPECT_EQ(sheet.button(B::done), nullptr);
    EXPECT_FALSE(sheet.progressBar()->isVisibleTo(&sheet));

    // A cancelled panel changes nothing; a chosen folder becomes the export folder.
    TemporaryDirectory folder;
    panels->folderAnswers = {std::nullopt, folder.path()};
    QTest::mouseClick(sheet.chooseButton(), Qt::LeftButton);
    answerPanels();
    ASSERT_EQ(panels->requests.size(), 1u);
    EXPECT_EQ(panels->requests[0].kind, ScriptedFilePanels::Request::Kind::folder);
    EXPECT_EQ(panels->requests[0].parent, &sheet);
    EXPECT_FALSE(fixture.model->exportFolder());
    QTest::mouseClick(sheet.chooseButton(), Qt::LeftButton);
    answerPanels();
    // The volume is checked off the GUI thread: until the answer, the sheet exports nowhere.
    EXPECT_TRUE(fixture.model->checkingExportFolder());
    ASSERT_TRUE(fixture.queue->runUntil([&fixture] { return !fixture.model->checkingExportFolder(); }));
    ASSERT_EQ(fixture.model->exportFolder(), folder.path());
    EXPECT_EQ(sheet.folderPath()->text().toStdString(), folder.path().string());
    EXPECT_EQ(sheet.folderRow()->toolTip().toStdString(), folder.path().string());
    // Its names are read next: the plan would change around them, so Export waits and says why.
    if (fixture.model->readingExportFolder()) {
        EXPECT_FALSE(exportButton->isEnabled());
        EXPECT_EQ(exportButton->toolTip(), "The export folder is still being read.");
    }
    ASSERT_TRUE(fixture.queue->runUntil([&fixture] { return !fixture.model->readingExportFolder(); }));
    EXPECT_EQ(exportButton->text(), "Export " + QString::number(fixture.model->plan().counts.exportable));
    EXPECT_TRUE(exportButton->isEnabled()) << exportButton->toolTip().toStdString();
    EXPECT_EQ(exportButton->toolTip(), "Export the planned outputs");
    EXPECT_TRUE(exportButton->isDefault());
    EXPECT_FALSE(sheet.notice()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.headline()->text().toStdString(), fixture.model->preflight().headline);

    // A refusal shows as the notice, with its symbol, and goes when the model clears it.
    fixture.model->setExportFolderRefusal("Veltrane cannot export to this folder yet.");
    EXPECT_TRUE(sheet.notice()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.noticeText()->text(), "Veltrane cannot export to this folder yet.");
    EXPECT_EQ(sheet.noticeSymbol()->symbol(), "externaldrive.badge.xmark");
    saveScreen(sheet, "export-sheet/idle-refused");
    fixture.model->setExportFolderRefusal(std::nullopt);
    EXPECT_FALSE(sheet.notice()->isVisibleTo(&sheet));

    // Cancel leaves the idle sheet and changes nothing in the model.
    QTest::mouseClick(sheet.button(B::cancel), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(fixture.model->exportFolder(), folder.path());
}

TEST(ExportSheet, ExportsThreePhotographsAndShowsTheSummary)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    ASSERT_EQ(harness.model->plan().counts.exportable, 3);
    // The second conversion waits for the test, which looks at the running sheet meanwhile.
    std::atomic<int> started = 0;
    std::atomic<bool> released = false;
    harness.conversion = [&started, &released](ExportJob::Conversion real) -> ExportJob::Conversion {
        return [&started, &released, real](const ConversionService& service, const ConversionRequest& request,
                                           MemoryBudgeting* budget) {
            if (++started == 2)
                while (!released && !Cancellation::isCancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return real(service, request, budget);
        };
    };
    QWidget window;
    const std::unique_ptr<ExportSheet> sheet = harness.makeSheet(&window);
    EXPECT_EQ(sheet->button(B::exportOutputs)->text(), "Export 3");
    ASSERT_TRUE(sheet->button(B::exportOutputs)->isEnabled()) << sheet->button(B::exportOutputs)->toolTip().toStdString();
    saveScreen(*sheet, "export-sheet/idle");

    // Return presses Export, the default action.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    ASSERT_EQ(sheet->phase(), Phase::running);
    EXPECT_EQ(sheet->shownButtons(), (std::vector<B>{B::cancelRun}));
    EXPECT_FALSE(sheet->chooseButton()->isEnabled());
    EXPECT_TRUE(harness.model->exportRunning());

    ASSERT_TRUE(harness.waitFor([&] { return sheet->state().progress.has_value(); }));
    ASSERT_EQ(sheet->phase(), Phase::running);
    EXPECT_TRUE(sheet->progressBar()->isVisibleTo(sheet.get()));
    // Each output counts its stages' steps; this test's conversions tell none, so whole outputs show.
    EXPECT_EQ(sheet->progressBar()->maximum(), 3 * exportSheetPresentation::stepsPerOutput);
    EXPECT_EQ(sheet->progressBar()->value(), exportSheetPresentation::stepsPerOutput);
    EXPECT_EQ(sheet->progressLabel()->text(), "Exporting 1 of 3");
    EXPECT_EQ(sheet->progressBar()->accessibleName(), "Exporting 1 of 3");
    saveScreen(*sheet, "export-sheet/running");
    // While running the window cannot close the sheet.
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    released = true;

    ASSERT_TRUE(harness.waitForReport(*sheet));
    EXPECT_EQ(sheet->title()->text(), "Export finished");
    ASSERT_NE(sheet->summary(), nullptr);
    EXPECT_TRUE(sheet->summary()->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->summary()->sentence()->text(), "3 output(s) exported and verified.");
    EXPECT_EQ(sheet->summary()->rows().front().second->text(), "3");
    EXPECT_TRUE(sheet->summary()->failureLines().empty());
    EXPECT_FALSE(sheet->folderRow()->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->state().report->maxConcurrency, 1); // the stored processing limit
    EXPECT_EQ(harness.exportedFiles(), (std::vector<std::string>{"photo3.jpg", "photo5.jpg", "photo8.jpg"}));
    EXPECT_EQ(sheet->shownButtons(), (std::vector<B>{B::showInFileManager, B::done}));
    saveScreen(*sheet, "export-sheet/finished");

    // The reveal selects the folder itself.
    QTest::mouseClick(sheet->button(B::showInFileManager), Qt::LeftButton);
    EXPECT_EQ(harness.reveal->shown, (std::vector<std::vector<fs::path>>{{harness.folder}}));
    QTest::mouseClick(sheet->button(B::done), Qt::LeftButton);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());

    // A sheet opened again starts idle; the folder is still the model's.
    const std::unique_ptr<ExportSheet> again = harness.makeSheet(&window);
    EXPECT_EQ(again->phase(), Phase::idle);
    EXPECT_FALSE(again->state().progress);
    EXPECT_EQ(again->folderPath()->text().toStdString(), harness.folder.string());
}

TEST(ExportSheet, CancelStopsTheRunAndTheSheetWaitsForItsReport)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    // The second output waits until its run is cancelled, so the cancel lands mid-run.
    std::atomic<int> started = 0;
    harness.conversion = [&started](ExportJob::Conversion real) -> ExportJob::Conversion {
        return [&started, real](const ConversionService& service, const ConversionRequest& request,
                                MemoryBudgeting* budget) {
            if (++started == 2)
                while (!Cancellation::isCancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return real(service, request, budget);
        };
    };
    const std::unique_ptr<ExportSheet> sheet = harness.makeSheet();
    sheet->startExport();
    ASSERT_TRUE(harness.waitFor([&] { return sheet->state().progress.has_value(); }));
    ASSERT_EQ(sheet->progressLabel()->text(), "Exporting 1 of 3");

    QTest::mouseClick(sheet->button(B::cancelRun), Qt::LeftButton);
    // Still running until the cancelled run's report comes; Escape cancels as well.
    EXPECT_EQ(sheet->phase(), Phase::running);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(harness.waitForReport(*sheet));
    const ExportReport& report = *sheet->state().report;
    EXPECT_EQ(report.totals.exported, 1);
    EXPECT_EQ(report.totals.cancelled, 2);
    EXPECT_EQ(sheet->summary()->sentence()->text(), "1 exported, 0 failed, 2 cancelled.");
    EXPECT_EQ(sheet->summary()->rows()[2].first->text(), "Cancelled");
    // Nothing failed, so there is nothing to retry.
    EXPECT_EQ(sheet->shownButtons(), (std::vector<B>{B::showInFileManager, B::done}));
    // Once finished, the window may close the sheet.
    sheet->close();
    EXPECT_FALSE(sheet->isVisible());
}

TEST(ExportSheet, AFailedOutputIsRetriedAndTheReportCoversEveryOutput)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    std::atomic<bool> failOnce = true;
    harness.conversion = [&failOnce](ExportJob::Conversion real) -> ExportJob::Conversion {
        return [&failOnce, real](const ConversionService& service, const ConversionRequest& request,
                                 MemoryBudgeting* budget) {
            if (request.destination.path().filename() == "photo5.jpg" && failOnce.exchange(false))
                return injectedFailure();
            return real(service, request, budget);
        };
    };
    std::unique_ptr<ExportSheet> sheet = harness.makeSheet();
    sheet->startExport();
    ASSERT_TRUE(harness.waitForReport(*sheet));
    EXPECT_EQ(sheet->summary()->sentence()->text(), "2 exported, 1 failed, 0 cancelled.");
    ASSERT_EQ(sheet->summary()->failureLines().size(), 1u);
    EXPECT_EQ(sheet->summary()->failureLines()[0]->text(), "photo5.jpg: The disk is full.");
    EXPECT_EQ(sheet->shownButtons(), (std::vector<B>{B::retryFailed, B::showInFileManager, B::done}));
    saveScreen(*sheet, "export-sheet/finished-failed");

    // The retry keeps the job's limit whatever is stored now, and counts its
    // own outputs from the start: the one that failed, not the last run's three.
    harness.preferences->setInteger(preferenceKeys::processingLimit, 4);
    QTest::mouseClick(sheet->button(B::retryFailed), Qt::LeftButton);
    EXPECT_EQ(sheet->phase(), Phase::running);
    EXPECT_EQ(sheet->summary(), nullptr);
    EXPECT_EQ(sheet->progressLabel()->text(), "Exporting 0 of 1");
    EXPECT_TRUE(sheet->progressBar()->isVisibleTo(sheet.get()));
    ASSERT_TRUE(harness.waitForReport(*sheet));
    const ExportReport& report = *sheet->state().report;
    EXPECT_EQ(report.entries.size(), 3u);
    EXPECT_EQ(report.totals.exported, 3);
    EXPECT_EQ(report.maxConcurrency, 1);
    EXPECT_EQ(sheet->progressLabel()->text(), "Exporting 1 of 1");
    EXPECT_EQ(sheet->summary()->sentence()->text(), "3 output(s) exported and verified.");
    EXPECT_EQ(sheet->shownButtons(), (std::vector<B>{B::showInFileManager, B::done}));
    EXPECT_EQ(harness.exportedFiles(), (std::vector<std::string>{"photo3.jpg", "photo5.jpg", "photo8.jpg"}));

    // Escape on the finished sheet closes it as Done does and changes nothing
    // else, but the job it could have retried is let go: no other way retries it.
    const std::weak_ptr<ExportJob> job = harness.model->lastJob();
    const std::weak_ptr<const ExportPlan> exportedPlan = job.lock()->sharedPlan();
    ASSERT_FALSE(job.expired());
    ASSERT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(sheet->phase(), Phase::finished);
    EXPECT_EQ(harness.model->exportFolder(), harness.folder);
    EXPECT_EQ(harness.exportedFiles(), (std::vector<std::string>{"photo3.jpg", "photo5.jpg", "photo8.jpg"}));
    EXPECT_EQ(harness.model->lastJob(), nullptr);
    EXPECT_EQ(harness.model->exports().retryFailed(), nullptr);
    sheet.reset();
    (void)harness.queue->runUntil([&] { return !harness.model->planning() && !harness.model->readingExportFolder(); });
    harness.queue->drain();
    disposal::settle();
    EXPECT_TRUE(job.expired());
    EXPECT_NE(harness.model->sharedPlan(), exportedPlan.lock());
    EXPECT_TRUE(exportedPlan.expired());
}

TEST(ExportSheet, ARunOutlivesItsSheetAndItsWindow)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    auto window = std::make_unique<QWidget>();
    QPointer<ExportSheet> sheet = harness.makeSheet(window.get()).release();
    sheet->startExport();
    ASSERT_EQ(sheet->phase(), Phase::running);
    window.reset();
    EXPECT_TRUE(sheet.isNull());

    // Nothing was cancelled: the run ends in the model, whose report no sheet receives.
    ASSERT_TRUE(harness.waitFor([&] { return !harness.model->exportRunning(); }));
    ASSERT_TRUE(harness.model->lastJob());
    EXPECT_EQ(harness.model->lastJob()->results().size(), 3u);
    EXPECT_EQ(harness.exportedFiles().size(), 3u);
}

TEST(ExportSheet, TheRefusalShowsEveryLineAndTheSheetGrowsToHoldIt)
{
    WorkspaceFixture fixture;
    fixture.useDestinations({originalSize("web")});
    fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    QWidget window;
    window.resize(1280, 760);
    auto* sheet = new ExportSheet(fixture.model, std::make_shared<ScriptedFilePanels>(), &window,
                                  std::make_shared<RecordingReveal>());
    SheetFactory::present(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const int before = sheet->height();

    // The refusal comes while the sheet shows, as when a folder is chosen in it.
    fixture.model->setExportFolderRefusal(
        "Veltrane cannot export to this folder yet. It is on an SMB network volume, and Veltrane’s safe publishing "
        "has so far been validated only on local Linux file systems. Choose a folder on this computer. Images on "
        "this volume can still be imported.");
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ThemedText* notice = sheet->noticeText();
    ASSERT_TRUE(notice->isVisible());
    const int lineHeight = notice->fontMetrics().height();
    EXPECT_GE(notice->heightForWidth(notice->width()), 3 * lineHeight) << "the text wraps onto several lines";
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
    EXPECT_GT(sheet->height(), before);
    // All of it inside the sheet, nothing cut at its foot.
    const QRect shown(notice->mapTo(sheet, QPoint(0, 0)), notice->size());
    EXPECT_TRUE(sheet->rect().contains(shown));
    for (const B kind : {B::cancel, B::exportOutputs}) {
        QPushButton* button = sheet->button(kind);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(sheet->rect().contains(QRect(button->mapTo(sheet, QPoint(0, 0)), button->size())));
    }
    saveScreen(*sheet, "export-sheet/idle-refused-long");
    sheet->reject();
}

TEST(ExportSheet, ADisabledExportButtonIsDrawnDisabledInBothAppearances)
{
    // The fill beside the title, away from its letters.
    const auto fillOf = [](QPushButton& button) {
        const QImage shot = button.grab().toImage();
        return shot.pixelColor(shot.width() / 12 + 3, shot.height() / 2);
    };
    for (const bool dark : {false, true}) {
        const ThemeScope scope(ThemeVariant{dark, false});
        WorkspaceFixture fixture;
        fixture.useDestinations({originalSize("web")});
        fixture.setSources({readSource(1, "harbour", {4000, 3000})});
        ExportSheet sheet(fixture.model, std::make_shared<ScriptedFilePanels>(), nullptr,
                          std::make_shared<RecordingReveal>());
        sheet.show();
        QPushButton* exportButton = sheet.button(B::exportOutputs);
        ASSERT_FALSE(exportButton->isEnabled());
        const QColor disabled = fillOf(*exportButton);
        saveScreen(sheet, dark ? "export-sheet/disabled-dark" : "export-sheet/disabled-light");

        TemporaryDirectory folder;
        ASSERT_TRUE(chooseExportFolder(*fixture.model, *fixture.queue, folder.path()));
        ASSERT_TRUE(exportButton->isEnabled());
        const QColor enabled = fillOf(*exportButton);
        // The accent's hue while it can be pressed; a grey, no dimmed accent, while it cannot.
        const QColor accent = ThemeColours::colour(colourName::accent);
        EXPECT_NEAR(enabled.hslHueF(), accent.hslHueF(), 0.03) << "dark " << dark;
        EXPECT_GT(enabled.hslSaturationF(), 0.5) << "dark " << dark;
        EXPECT_LT(disabled.hslSaturationF(), 0.2) << "dark " << dark;
    }
}

// A second export to the same folder with Existing names "Skip": every output's
// file is there already. The headline says so, with the count (not that
// outputs are blocked), as do the status line and the inspector's Plan.
TEST(ExportSheet, AfterAnExportWithExistingNamesSkippedTheHeadlineNamesTheFilesThatExist)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    ExportConfiguration configuration = harness.model->configuration();
    configuration.collisions = CollisionPolicy::skip;
    harness.model->setConfiguration(std::move(configuration));
    ASSERT_EQ(harness.model->plan().counts.exportable, 3);
    const std::unique_ptr<ExportSheet> first = harness.makeSheet();
    first->startExport();
    ASSERT_TRUE(harness.waitForReport(*first));
    ASSERT_EQ(first->state().report->totals.exported, 3);
    first->accept();

    // The folder's names now hold every planned name: the plan skips them all.
    ASSERT_TRUE(harness.waitFor([&] { return harness.model->plan().counts.skipped == 3; }));
    const std::string headline =
        "Nothing can be exported yet: 3 outputs are skipped because their files already exist.";
    EXPECT_EQ(harness.model->preflight().headline, headline);

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* sheetRoom = new QWidget(&window);
    sheetRoom->setMinimumSize(560, 460);
    row->addWidget(sheetRoom, 1);
    auto* inspector = new InspectorView(
        harness.model, [] {}, std::make_shared<SheetFactory>(harness.panels), &window);
    row->addWidget(inspector);
    column->addLayout(row, 1);
    auto* status = new StatusBar(harness.model, &window);
    column->addWidget(status);
    window.resize(1000, 520);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(status->message()->text().toStdString(), headline);
    const std::vector<std::pair<QString, QString>> plan = inspector->planTexts();
    EXPECT_NE(std::find(plan.begin(), plan.end(), std::pair(QStringLiteral("Skipped"), QStringLiteral("3"))),
              plan.end());
    EXPECT_EQ(std::find(plan.begin(), plan.end(), std::pair(QStringLiteral("Blocked"), QStringLiteral("0"))),
              plan.end());

    const std::unique_ptr<ExportSheet> second = harness.makeSheet(&window);
    EXPECT_EQ(second->headline()->text().toStdString(), headline);
    EXPECT_FALSE(second->button(B::exportOutputs)->isEnabled());
    EXPECT_EQ(second->button(B::exportOutputs)->toolTip(), "No valid outputs · 0 blocked, 3 skipped.");
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        // The palette's change reaches every widget through the event loop.
        QTest::qWait(50);
        window.update();
        second->update();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        saveScreen(window, QStringLiteral("export-sheet/skipped-window-") + (dark ? "dark" : "light"));
        saveScreen(*second, QStringLiteral("export-sheet/skipped-headline-") + (dark ? "dark" : "light"));
    }
    second->reject();
}

// From the moment Export is pressed the sheet says what runs: "Exporting 0 of
// 3" over a busy bar, the status line beneath the same; the file under way is
// named while its conversion has told no stage; its stages then move the bar
// within the output, and each output done counts whole.
TEST(ExportSheet, TheRunShowsFromTheMomentExportIsPressed)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    // The first conversion is held before it tells any stage, then again as it starts encoding.
    std::atomic<bool> started = false;
    std::atomic<bool> released = false;
    std::atomic<bool> encoding = false;
    std::atomic<bool> encodes = false;
    harness.staged = [&](const ConversionService& service, const ConversionRequest& request, MemoryBudgeting* budget,
                         const ConversionService::ProgressObserver& progress) {
        const bool first = !started.exchange(true);
        if (first)
            waitUntil(released);
        return service.convert(request, budget, [&, first](const ConversionProgress& stage) {
            progress(stage);
            if (first && stage.stage == ConversionStage::encoding) {
                encoding = true;
                waitUntil(encodes);
            }
        });
    };
    QWidget window;
    StatusBar* status = showWindowWithStatusLine(window, harness.model);
    const std::unique_ptr<ExportSheet> sheet = harness.makeSheet(&window);
    ASSERT_FALSE(status->message()->text().startsWith(QStringLiteral("Exporting")));
    EXPECT_FALSE(sheet->progressBar()->isVisibleTo(sheet.get()));

    QTest::mouseClick(sheet->button(B::exportOutputs), Qt::LeftButton);
    // At once, before anything has come back from the run.
    ASSERT_EQ(sheet->phase(), Phase::running);
    EXPECT_TRUE(sheet->progressBar()->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->progressBar()->maximum(), 0) << "busy";
    EXPECT_EQ(sheet->progressLabel()->text(), "Exporting 0 of 3");
    EXPECT_EQ(sheet->progressBar()->accessibleName(), "Exporting 0 of 3");
    EXPECT_EQ(status->message()->text(), "Exporting 0 of 3 outputs…");

    // Its conversion started, telling no stage: named, the bar still busy.
    ASSERT_TRUE(harness.waitFor([&] { return !sheet->convertingLabel()->text().isEmpty(); }));
    EXPECT_EQ(sheet->convertingLabel()->text(), "Converting photo3.jpg");
    EXPECT_EQ(sheet->progressBar()->maximum(), 0);
    EXPECT_TRUE(sheet->convertingLabel()->isVisibleTo(sheet.get()));
    saveSheetAndWindow(*sheet, window, QStringLiteral("export-sheet/held-before-first-output-"),
                       QStringLiteral("export-sheet/held-status-line-"));

    // Let go, it tells its stages: at encoding the bar stands within the first output.
    released = true;
    constexpr int steps = static_cast<int>(exportSheetPresentation::stepsPerOutput);
    ASSERT_TRUE(harness.waitFor([&] {
        return encoding && sheet->progressBar()->maximum() == 3 * steps &&
               sheet->progressBar()->value() == static_cast<int>(ConversionStage::encoding);
    })) << sheet->progressBar()->value() << " of " << sheet->progressBar()->maximum();
    EXPECT_EQ(sheet->progressLabel()->text(), "Exporting 0 of 3");
    EXPECT_EQ(sheet->convertingLabel()->text(), "Converting photo3.jpg");
    encodes = true;

    // Each output done counts whole; the last leaves the bar full before the summary.
    ASSERT_TRUE(harness.waitFor([&] { return sheet->state().progress && sheet->state().progress->completed >= 1; }));
    EXPECT_GE(sheet->progressBar()->value(), steps);
    if (sheet->phase() == Phase::running) {
        EXPECT_TRUE(status->message()->text().startsWith(QStringLiteral("Exporting ")));
        EXPECT_FALSE(status->message()->text().startsWith(QStringLiteral("Exporting 0 ")));
    }
    ASSERT_TRUE(harness.waitForReport(*sheet));
    EXPECT_EQ(sheet->state().report->totals.exported, 3);
    EXPECT_EQ(sheet->progressBar()->value(), 3 * steps);
    EXPECT_FALSE(status->message()->text().startsWith(QStringLiteral("Exporting")));
}

// An export whose conversion is held at memory admission says so, and why,
// from the first moment, in the sheet and on the status line; the finished
// sheet says how long the run waited. The pressure is the test's: critical
// (nothing is admitted, not even a lone small conversion), then normal after
// 62 s of the budget's clock.
TEST(ExportSheet, AnExportHeldAtMemoryAdmissionSaysWhyFromTheStart)
{
    // Made before the harness, whose end waits for the run: they outlive every budget it makes.
    const auto monitor = std::make_shared<MemoryPressureMonitor>(MemoryPressureLevel::critical);
    std::atomic<std::int64_t> seconds = 0;
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    harness.budget = [&] {
        auto budget = std::make_shared<MemoryBudget>(std::int64_t{4} << 30, MemoryAdmissionPolicy::defaults(), monitor);
        budget->setClock([&] { return platform::MonotonicClock::time_point(std::chrono::seconds(seconds)); });
        return budget;
    };
    QWidget window;
    StatusBar* status = showWindowWithStatusLine(window, harness.model);
    const std::unique_ptr<ExportSheet> sheet = harness.makeSheet(&window);
    EXPECT_FALSE(sheet->memoryWaitText()->isVisibleTo(sheet.get()));

    QTest::mouseClick(sheet->button(B::exportOutputs), Qt::LeftButton);
    ASSERT_TRUE(harness.waitFor([&] { return sheet->memoryWaitText()->isVisibleTo(sheet.get()); }));
    EXPECT_EQ(seconds, 0) << "said before the wait's first second";
    EXPECT_EQ(sheet->memoryWaitText()->text(), "Waiting for memory: the system is under memory pressure.");
    EXPECT_EQ(sheet->progressLabel()->text(), "Exporting 0 of 3");
    EXPECT_EQ(status->message()->text(),
              "Exporting 0 of 3 outputs… Waiting for memory: the system is under memory pressure.");
    saveSheetAndWindow(*sheet, window, QStringLiteral("export-sheet/waiting-for-memory-"),
                       QStringLiteral("export-sheet/waiting-for-memory-status-line-"));

    seconds = 62;
    monitor->update(MemoryPressureLevel::normal);
    ASSERT_TRUE(harness.waitForReport(*sheet));
    EXPECT_FALSE(sheet->memoryWaitText()->isVisibleTo(sheet.get()));
    const ExportReport& report = *sheet->state().report;
    EXPECT_EQ(report.totals.exported, 3);
    ASSERT_TRUE(report.memory);
    EXPECT_DOUBLE_EQ(report.memory->waitSeconds, 62.0);
    EXPECT_DOUBLE_EQ(report.memory->pressureWaitSeconds, 62.0);
    EXPECT_EQ(report.memory->highestPressure, MemoryPressureLevel::critical);
    const std::vector<ResultSummaryContent::Row> rows = ResultSummaryContent::of(report).rows;
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        ResultSummaryContent::Row{"Waited for memory", "1 min 2 s, the system under memory pressure"}),
              rows.end());
    QTest::qWait(50);
    saveScreen(*sheet, "export-sheet/finished-after-waiting-for-memory");
}

// Ctrl+Q in the window's menu or on the sheet, the sheet's close button and
// the window's: each asks whether to stop the export, and Escape keeps it
// going. "Stop and Quit" stops the run as Cancel does and quits only once it
// has ended, with no staging file left in the folder.
TEST(ExportSheet, QuittingDuringAnExportAsksAndStopsTheRunBeforeQuitting)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    // The first conversion holds once its staging file is on disk, until its run is cancelled.
    std::atomic<bool> holding = false;
    harness.staged = [&holding](const ConversionService& service, const ConversionRequest& request,
                                MemoryBudgeting* budget, const ConversionService::ProgressObserver& progress) {
        ConversionService held = service;
        held.hooks.afterStaging = [&holding](const FileURL&) {
            holding = true;
            const std::atomic<bool> never = false;
            waitUntil(never);
        };
        return held.convert(request, budget, progress);
    };
    WorkspaceView view(harness.model, std::make_shared<SheetFactory>(harness.panels), harness.reveal);
    int quits = 0;
    std::vector<fs::path> stagingAtQuit{"not quit yet"};
    view.setQuit([&] {
        ++quits;
        stagingAtQuit = stagingFiles(harness.folder);
    });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.openExportSheet();
    auto* sheet = view.findChild<ExportSheet*>();
    ASSERT_NE(sheet, nullptr);
    sheet->startExport();
    ASSERT_TRUE(harness.waitFor([&] { return holding.load(); }));
    ASSERT_FALSE(stagingFiles(harness.folder).empty()) << "the held conversion has its staging file";

    QAction* sheetQuit = nullptr;
    for (QAction* action : sheet->actions())
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q))
            sheetQuit = action;
    ASSERT_NE(sheetQuit, nullptr) << "the sheet blocks the window's menu: it answers Ctrl+Q itself";
    struct Way {
        std::string what;
        std::function<void()> ask;
    };
    const std::vector<Way> ways{
        {"Quit in the menu", [&] { view.requestQuit(); }},
        {"Ctrl+Q on the sheet", [&] { sheetQuit->trigger(); }},
        {"the sheet's close button", [&] { sheet->close(); }},
        {"the window's close button", [&] { view.close(); }},
    };
    for (const Way& way : ways) {
        way.ask();
        QMessageBox* question = view.quitQuestion();
        ASSERT_NE(question, nullptr) << way.what;
        EXPECT_TRUE(question->isVisible()) << way.what;
        EXPECT_EQ(question->parentWidget(), sheet) << way.what << ": asked over the sheet, where the run shows";
        EXPECT_EQ(question->text(), "An export is running. Stop it and quit?") << way.what;
        auto* stop = question->findChild<QPushButton*>(QStringLiteral("stopAndQuit"));
        auto* keepOn = question->findChild<QPushButton*>(QStringLiteral("continueExporting"));
        ASSERT_NE(stop, nullptr);
        ASSERT_NE(keepOn, nullptr);
        EXPECT_EQ(stop->text(), "Stop and Quit");
        EXPECT_EQ(keepOn->text(), "Continue Exporting");
        EXPECT_TRUE(keepOn->isDefault()) << "Return keeps the run too";
        // Asked again while asking: one question.
        way.ask();
        EXPECT_EQ(view.quitQuestion(), question) << way.what;
        EXPECT_EQ(sheet->findChildren<QMessageBox*>().size(), 1) << way.what;
        if (&way == &ways.front()) {
            for (const bool dark : {false, true}) {
                const ThemeScope theme(ThemeVariant{dark, false});
                QTest::qWait(50);
                question->update();
                saveScreen(*question, QStringLiteral("quit/question-") + (dark ? "dark" : "light"));
            }
        }
        QTest::keyClick(question, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(view.quitQuestion(), nullptr) << way.what;
        EXPECT_EQ(quits, 0) << way.what;
        EXPECT_TRUE(harness.model->exportRunning()) << way.what;
        EXPECT_TRUE(sheet->isVisible()) << way.what;
        EXPECT_TRUE(view.isVisible()) << way.what;
        EXPECT_EQ(sheet->phase(), Phase::running) << way.what;
    }

    // Stop and Quit: cancelled as Cancel cancels; the quit comes once the run has ended.
    view.requestQuit();
    ASSERT_NE(view.quitQuestion(), nullptr);
    QTest::mouseClick(view.quitQuestion()->findChild<QPushButton*>(QStringLiteral("stopAndQuit")), Qt::LeftButton);
    ASSERT_TRUE(harness.model->exports().run());
    EXPECT_TRUE(harness.model->exports().run()->cancelRequested());
    EXPECT_EQ(quits, 0) << "not before the run has ended";
    // The window is not held while the run ends: the main queue goes on turning.
    ASSERT_TRUE(harness.waitFor([&] { return quits == 1; }));
    EXPECT_EQ(stagingAtQuit, std::vector<fs::path>{});
    EXPECT_FALSE(harness.model->exportRunning());
    ASSERT_EQ(sheet->phase(), Phase::finished);
    EXPECT_EQ(sheet->state().report->totals.cancelled, 3);
    EXPECT_TRUE(harness.exportedFiles().empty());

    // Nothing runs now: quitting is at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view.requestQuit();
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(view.quitQuestion(), nullptr);
}

// Optimise on a compact grey PNG, which no smaller file can replace, beside a
// PNG stored without compression and a photograph saved at a high quality: the
// finished sheet counts the one "Already optimised" and shows the sources'
// bytes, what was written and what that saved, as the files on disk have them.
TEST(ExportSheet, TheFinishedOptimiseSheetCountsRetainedSourcesAndShowsTheBytesSaved)
{
    const std::vector<RealExport::Source> sources{
        {"compact-grey.png",
         "-seed 4 -size 96x64 plasma:fractal -colorspace gray -depth 8 -strip -define png:compression-level=9"},
        {"uncompressed.png", "-size 320x200 gradient:'#204080-#f0c060' -strip -define png:compression-level=0"},
        {"photo.jpg", "-seed 3 -size 480x360 plasma:fractal -blur 0x1 -quality 98"},
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeScope scope(ThemeVariant{dark, false});
        RealExport harness(sources, ProductionRecipe::Workflow::optimise);
        ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
        ASSERT_EQ(harness.model->plan().counts.exportable, 3);
        QWidget window;
        const std::unique_ptr<ExportSheet> sheet = harness.makeSheet(&window);
        QTest::mouseClick(sheet->button(B::exportOutputs), Qt::LeftButton);
        ASSERT_TRUE(harness.waitForReport(*sheet));
        const ExportReport& report = *sheet->state().report;
        ASSERT_EQ(report.totals.exported, 3) << report.document().toJson().dump(1);

        std::int64_t before = 0, after = 0;
        std::vector<std::string> retained;
        for (const ExportReportEntry& entry : report.entries) {
            ASSERT_TRUE(entry.result && entry.result->publication && entry.result->source);
            const std::int64_t sourceSize =
                static_cast<std::int64_t>(fs::file_size(harness.work / fs::path(entry.relativePath).filename()));
            const std::int64_t written = static_cast<std::int64_t>(fs::file_size(entry.result->publication->path));
            EXPECT_EQ(entry.result->source->fileSizeBytes, sourceSize) << entry.relativePath;
            EXPECT_LE(written, sourceSize) << entry.relativePath;
            before += sourceSize;
            after += written;
            if (QualitySummary::ofResult(*entry.result, std::nullopt).state == QualitySummary::State::alreadyOptimised)
                retained.push_back(entry.relativePath);
        }
        EXPECT_EQ(retained, std::vector<std::string>{"compact-grey.png"});
        ASSERT_LT(after, before);

        const auto rows = sheet->summary()->rows();
        std::vector<std::pair<std::string, std::string>> shown;
        for (const auto& [label, value] : rows)
            shown.emplace_back(label->text().toStdString(), value->text().toStdString());
        const std::vector<std::pair<std::string, std::string>> expected{
            {"Exported", "3"},
            {"Already optimised", "1"},
            {"Failed", "0"},
            {"Blocked or skipped", "0"},
            {"Sources", byteCountText(before)},
            {"Written", byteCountText(after)},
            {"Saved", ResultSummaryContent::savedRow(before, after).value},
        };
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(shown.back().second.starts_with(byteCountText(before - after) + " ("));
        for (const auto& [label, value] : rows) {
            EXPECT_TRUE(label->isVisibleTo(sheet.get()));
            EXPECT_TRUE(value->isVisibleTo(sheet.get()));
        }
        saveScreen(*sheet, QStringLiteral("export-sheet/finished-optimise-") + (dark ? "dark" : "light"));
    }
}

// Optimise told to convert colours to sRGB, on two photographs with an Adobe RGB
// profile: one saved small at a low quality, which no passing re-encoding
// undercuts, and one at a high quality. The finished sheet says the small one
// was already optimised with nothing written, counts it, shows its source left
// unchanged and saves only on the other; only the other is in the folder.
TEST(ExportSheet, TheFinishedOptimiseSheetSaysNothingWasWrittenWhereNoSmallerFilePassed)
{
    const TemporaryDirectory profiles;
    const auto adobeRGB = platform::ColourSpace::named(platform::colourSpaceNames::adobeRGB1998);
    ASSERT_TRUE(adobeRGB);
    const auto icc = adobeRGB->iccData();
    const fs::path profile = profiles / "adobe-rgb.icc";
    veltrane::testing::writeBytes(profile, std::vector<std::uint8_t>(icc.begin(), icc.end()));
    const std::string photograph =
        "-seed 5 -size 240x180 plasma:fractal -attenuate 0.3 +noise Gaussian -strip -profile " + profile.string() +
        " -quality ";
    const std::vector<RealExport::Source> sources{{"small.jpg", photograph + "10"}, {"large.jpg", photograph + "98"}};
    RealExport harness(sources, ProductionRecipe::Workflow::optimise);
    ExportConfiguration configuration = harness.model->configuration();
    configuration.colour = ColourPolicy::convertToSRGB;
    harness.model->setConfiguration(std::move(configuration));
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    ASSERT_TRUE(harness.waitFor([&] { return !harness.model->planning(); }));
    ASSERT_EQ(harness.model->plan().counts.exportable, 2);
    QWidget window;
    const std::unique_ptr<ExportSheet> sheet = harness.makeSheet(&window);
    QTest::mouseClick(sheet->button(B::exportOutputs), Qt::LeftButton);
    ASSERT_TRUE(harness.waitForReport(*sheet));
    const ExportReport& report = *sheet->state().report;
    ASSERT_EQ(report.totals.exported, 1) << report.document().toJson().dump(1);
    ASSERT_EQ(report.totals.unwritten, 1) << report.document().toJson().dump(1);
    EXPECT_EQ(harness.exportedFiles(), std::vector<std::string>{"large.jpg"});

    const auto sourceSize = [&](const char* name) {
        return static_cast<std::int64_t>(fs::file_size(harness.work / name));
    };
    const std::int64_t written = static_cast<std::int64_t>(fs::file_size(harness.folder / "large.jpg"));
    const std::int64_t before = sourceSize("small.jpg") + sourceSize("large.jpg");
    const std::int64_t after = sourceSize("small.jpg") + written;
    ASSERT_LT(after, before);
    EXPECT_EQ(sheet->summary()->sentence()->text(),
              "1 output(s) exported and verified; 1 already optimised, nothing written.");
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& [label, value] : sheet->summary()->rows()) {
        shown.emplace_back(label->text().toStdString(), value->text().toStdString());
        EXPECT_TRUE(value->isVisibleTo(sheet.get()));
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Exported", "1"},
        {"Already optimised", "1"},
        {"Failed", "0"},
        {"Blocked or skipped", "0"},
        {"Sources", byteCountText(before)},
        {"Written", byteCountText(written)},
        {"Left unchanged", byteCountText(sourceSize("small.jpg"))},
        {"Saved", ResultSummaryContent::savedRow(before, after).value},
    };
    EXPECT_EQ(shown, expected);
    // Nothing failed, so nothing is offered again.
    EXPECT_EQ(sheet->shownButtons(), (std::vector<B>{B::showInFileManager, B::done}));
    EXPECT_TRUE(sheet->summary()->failureLines().empty());
    saveScreen(*sheet, QStringLiteral("export-sheet/finished-optimise-nothing-written"));
}

// The export folder deleted while the second of 21 outputs waits to start, at
// 1280 × 800. While the run lasts the sheet shows the run, not the plan's
// headline. Finished, it says the folder's loss once with the count of outputs
// it left unwritten (not one line per output), stays small within the screen,
// and offers only Done: a retry or a look into the folder cannot work. The
// folder is not made again, and the window then says it is gone.
TEST(ExportSheet, AfterTheExportFolderWasDeletedTheLossIsSaidOnceAndOnlyDoneIsOffered)
{
    RealExport harness;
    ExportConfiguration configuration = harness.model->configuration();
    configuration.destinations.clear();
    for (int index = 0; index < 7; ++index)
        configuration.destinations.push_back(DestinationReference::custom(CustomDestination{
            "size" + std::to_string(index), "Size " + std::to_string(index),
            CustomDestination::Size::exact(64 + 8 * index, 48 + 6 * index), std::nullopt, std::nullopt}));
    configuration.folders = FolderOrganisation::perDestination;
    harness.model->setConfiguration(std::move(configuration));
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    ASSERT_EQ(harness.model->plan().counts.exportable, 21);
    std::atomic<int> started = 0;
    std::atomic<bool> released = false;
    harness.staged = [&](const ConversionService& service, const ConversionRequest& request, MemoryBudgeting* budget,
                         const ConversionService::ProgressObserver& progress) {
        if (++started == 2)
            waitUntil(released);
        return service.convert(request, budget, progress);
    };

    QWidget window;
    const QRect screen(0, 0, 1280, 800);
    window.setGeometry(screen);
    window.show();
    auto* sheet = new ExportSheet(harness.model, harness.panels, &window, harness.reveal);
    SheetFactory::fitWithin(*sheet, screen);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The sheet over its window, as the screen shows them.
    const auto shoot = [&](const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPixmap picture = window.grab();
        QPainter painter(&picture);
        painter.drawPixmap(sheet->pos() - window.pos(), sheet->grab());
        painter.end();
        saveScreen(picture, name);
    };

    sheet->startExport();
    ASSERT_TRUE(harness.waitFor([&] { return sheet->state().progress && started.load() == 2; }));
    ASSERT_EQ(sheet->phase(), Phase::running);
    EXPECT_FALSE(sheet->headline()->isVisibleTo(sheet)) << "the plan's counts are not the run's";
    EXPECT_EQ(sheet->progressLabel()->text(), "Exporting 1 of 21");
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        QTest::qWait(50);
        sheet->update();
        window.update();
        shoot(QStringLiteral("export-sheet/running-1280x800-") + (dark ? "dark" : "light"));
    }

    fs::remove_all(harness.folder);
    released = true;
    ASSERT_TRUE(harness.waitForReport(*sheet));
    const ExportReport& report = *sheet->state().report;
    EXPECT_EQ(report.totals.exported, 1);
    EXPECT_EQ(report.totals.failed, 20);
    EXPECT_EQ(report.folderGoneFailures, 20);
    ResultSummary* summary = sheet->summary();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->sentence()->text(), "1 exported, 20 failed, 0 cancelled.");
    ASSERT_EQ(summary->failureLines().size(), 1u);
    EXPECT_EQ(summary->failureLines()[0]->text(),
              "The export folder was deleted or replaced during the export; 20 outputs were not written.");
    EXPECT_EQ(sheet->shownButtons(), (std::vector<B>{B::done}));
    EXPECT_EQ(sheet->button(B::retryFailed), nullptr);
    EXPECT_EQ(sheet->button(B::showInFileManager), nullptr);
    EXPECT_FALSE(fs::exists(harness.folder)) << "the chosen path was made again";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QMargins frame = windowGeometry::assumedFrame;
    EXPECT_TRUE(screen.contains(QRect(sheet->pos(), sheet->size().grownBy(frame))));
    EXPECT_LT(sheet->height(), screen.height() / 2);
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        QTest::qWait(50);
        sheet->update();
        window.update();
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        shoot(QStringLiteral("export-sheet/folder-deleted-1280x800-") + suffix);
        saveScreen(*sheet, QStringLiteral("export-sheet/folder-deleted-") + suffix);
    }

    // Done lets the job go, and with it the folder it held open; once the
    // window has read the folder's loss, the sheet opened next says so and
    // exports nothing into it.
    QTest::mouseClick(sheet->button(B::done), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    delete sheet;
    ASSERT_TRUE(harness.waitFor([&] { return harness.model->exportFolderMissing(); }));
    ASSERT_TRUE(harness.waitFor([&] { return !harness.model->planning() && !harness.model->checkingExportFolder(); }));
    const std::unique_ptr<ExportSheet> next = harness.makeSheet(&window);
    EXPECT_EQ(next->phase(), Phase::idle);
    EXPECT_TRUE(next->notice()->isVisibleTo(next.get()));
    EXPECT_EQ(next->noticeText()->text(), "The export folder no longer exists. Choose another folder.");
    EXPECT_FALSE(next->button(B::exportOutputs)->isEnabled());
    EXPECT_EQ(next->button(B::exportOutputs)->toolTip(), "The export folder no longer exists. Choose another folder.");
    EXPECT_TRUE(next->chooseButton()->isEnabled());
    next->startExport();
    EXPECT_EQ(next->phase(), Phase::idle);
    saveScreen(*next, "export-sheet/idle-folder-gone");
    next->reject();
    EXPECT_FALSE(fs::exists(harness.folder));
}

// The export folder renamed while the second output waits to start. The run
// goes on into the folder's new place, so while it lasts the sheet says where
// the files go and asks for no other folder; the files are found there after.
TEST(ExportSheet, WhileTheRunLastsAFolderMovedIsSaidWithWhereTheFilesGo)
{
    RealExport harness;
    ASSERT_TRUE(chooseExportFolder(*harness.model, *harness.queue, harness.folder));
    std::atomic<int> started = 0;
    std::atomic<bool> released = false;
    harness.staged = [&](const ConversionService& service, const ConversionRequest& request, MemoryBudgeting* budget,
                         const ConversionService::ProgressObserver& progress) {
        if (++started == 2)
            waitUntil(released);
        return service.convert(request, budget, progress);
    };
    // The window's folder watch reports through the main queue; the sheet's
    // look at the held folder comes back as a Qt event: both are served.
    const auto serve = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            harness.queue->drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };

    QWidget window;
    window.resize(760, 420);
    window.show();
    const std::unique_ptr<ExportSheet> sheet = harness.makeSheet(&window);
    sheet->startExport();
    ASSERT_TRUE(serve([&] { return sheet->state().progress && started.load() == 2; }));
    ASSERT_EQ(sheet->phase(), Phase::running);

    const fs::path moved = harness.folder.parent_path() / (harness.folder.filename().string() + " moved");
    fs::rename(harness.folder, moved);
    const std::string said = std::string(exportSheetText::movedDuringRunPrefix) + moved.string();
    ASSERT_TRUE(serve([&] {
        return sheet->notice()->isVisibleTo(sheet.get()) && sheet->noticeText()->text().toStdString() == said;
    })) << sheet->noticeText()->text().toStdString();
    EXPECT_EQ(sheet->phase(), Phase::running);
    EXPECT_FALSE(sheet->chooseButton()->isEnabled());
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        QTest::qWait(50);
        sheet->update();
        saveScreen(*sheet, QStringLiteral("export-sheet/running-folder-moved-") + (dark ? "dark" : "light"));
    }

    released = true;
    ASSERT_TRUE(serve([&] { return sheet->phase() == Phase::finished; }));
    EXPECT_EQ(sheet->state().report->totals.exported, 3);
    EXPECT_FALSE(fs::exists(harness.folder));
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(moved))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u);
    fs::remove_all(moved);
}
