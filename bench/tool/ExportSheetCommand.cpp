// veltrane-bench export-sheet --folder DIR [--limit N] SOURCE…: the same export as
// `veltrane-bench export`, run the way a user runs it: a window's workspace model
// on the GUI thread (offscreen unless QT_QPA_PLATFORM says otherwise) imports the
// sources, the export sheet is opened and its Export button pressed, with N stored
// as the processing limit in a settings file of its own. A heartbeat timer on the
// GUI thread measures how long the window would wait while the run lasts. Prints
// one JSON object: the totals, the summary sentence, the seconds from start to
// the report (wallSeconds), of the import (importSeconds) and from the press to
// the report (exportSeconds), and the longest gap between heartbeats with the GUI
// thread's own processor time in it and its wait for a processor (a loaded machine
// stalls the thread without its doing anything), and the most processor time the
// thread spent between two heartbeats.
// Exit status: 0 when the sheet finished with nothing failed or cancelled, else 1;
// 2 for bad arguments.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/platform/QtScheduler.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view usageText = "--folder DIR [--limit N] SOURCE…";
// The heartbeat's period; a gap much longer than this is time the window could not answer.
constexpr std::chrono::milliseconds heartbeatPeriod{5};

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double threadCpuMs()
{
    return std::chrono::duration<double, std::milli>(platform::threadProcessorClock::used()).count();
}

// How long this thread has waited for a processor while runnable.
double threadRunQueueWaitMs()
{
    return std::chrono::duration<double, std::milli>(platform::threadProcessorClock::waitedForProcessor()).count();
}

struct Arguments {
    std::filesystem::path folder;
    std::optional<std::int64_t> limit;
    std::vector<std::filesystem::path> sources;
};

std::optional<Arguments> parse(const std::vector<std::string>& arguments)
{
    Arguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if ((argument == "--folder" || argument == "--limit") && i + 1 >= arguments.size())
            return std::nullopt;
        if (argument == "--folder")
            parsed.folder = std::filesystem::absolute(arguments[++i]).lexically_normal();
        else if (argument == "--limit") {
            const std::string& text = arguments[++i];
            std::int64_t limit = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
            if (error != std::errc() || end != text.data() + text.size())
                return std::nullopt;
            parsed.limit = limit;
        } else if (argument.starts_with("--"))
            return std::nullopt;
        else
            parsed.sources.push_back(std::filesystem::absolute(argument));
    }
    std::error_code error;
    if (parsed.folder.empty() || parsed.sources.empty() || !std::filesystem::is_directory(parsed.folder, error))
        return std::nullopt;
    return parsed;
}

bool everySourceRead(const direct::WorkspaceModel& model, std::size_t expected)
{
    if (model.importsPending() || model.sources().size() != expected)
        return false;
    return std::none_of(model.sources().begin(), model.sources().end(), [](const direct::QueuedSource& source) {
        return source.status.kind == direct::QueuedSource::Status::Kind::importing;
    });
}

int runExportSheet(const std::vector<std::string>& arguments)
{
    const Clock::time_point started = Clock::now();
    const std::optional<Arguments> parsed = parse(arguments);
    if (!parsed) {
        std::cerr << "usage: veltrane-bench export-sheet " << usageText << "\n";
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "veltrane-bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    // The processing limit reaches the sheet as the user's would: through the settings file.
    QTemporaryDir settingsFolder;
    const auto preferences =
        std::make_shared<direct::Preferences>(settingsFolder.filePath(QStringLiteral("Veltrane.conf")));
    if (parsed->limit)
        preferences->setInteger(direct::preferenceKeys::processingLimit, *parsed->limit);

    direct::WorkspaceModel::Environment environment;
    environment.mainQueue = std::make_shared<direct::QtMainQueue>();
    environment.scheduler = std::make_shared<direct::QtScheduler>();
    environment.workers = std::make_shared<direct::WorkerPool>(4);
    environment.preferences = preferences;
    const std::shared_ptr<direct::WorkspaceModel> model = direct::WorkspaceModel::create(std::move(environment));
    // Chosen as the sheet's chooser does, and read, before anything is timed.
    std::optional<bool> adopted;
    model->chooseExportFolder(parsed->folder, [&adopted](bool answer) { adopted = answer; });
    while (!adopted || model->checkingExportFolder() || model->readingExportFolder())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!*adopted) {
        std::cerr << model->exportFolderRefusal().value_or("The folder was refused.") << "\n";
        return 1;
    }

    // Import, then the sheet; the heartbeat runs throughout and is judged over the export.
    model->importURLs(parsed->sources);
    direct::ExportSheet sheet(model, direct::FilePanels::system());
    std::optional<Clock::time_point> imported;
    std::optional<Clock::time_point> pressed;
    std::optional<Clock::time_point> finished;
    Clock::time_point lastBeat = Clock::now();
    double lastBeatCpuMs = threadCpuMs();
    // The GUI thread's own processor time during the longest gap: near zero when
    // it was kept waiting (for a processor or a lock), not working.
    double longestGapCpuMs = 0;
    // And how much of it the thread was runnable but waiting for a processor.
    double lastBeatWaitMs = threadRunQueueWaitMs();
    double longestGapRunQueueMs = 0;
    // The most processor time the GUI thread spent between two heartbeats: the
    // longest the window itself was busy, whatever the machine's load.
    double longestBusyMs = 0;
    double longestBusyEndedAfterMs = 0;
    double longestGapMs = 0;
    // When the longest gap ended, from the press; and how long the press itself held the GUI thread.
    double longestGapEndMs = 0;
    double pressMs = 0;
    std::int64_t beats = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(static_cast<int>(heartbeatPeriod.count()));
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (pressed && !finished) {
            const double gapMs = std::chrono::duration<double, std::milli>(now - lastBeat).count();
            if (const double busyMs = threadCpuMs() - lastBeatCpuMs; busyMs > longestBusyMs) {
                longestBusyMs = busyMs;
                longestBusyEndedAfterMs = std::chrono::duration<double, std::milli>(now - *pressed).count();
            }
            if (gapMs > longestGapMs) {
                longestGapMs = gapMs;
                longestGapCpuMs = threadCpuMs() - lastBeatCpuMs;
                longestGapRunQueueMs = threadRunQueueWaitMs() - lastBeatWaitMs;
                longestGapEndMs = std::chrono::duration<double, std::milli>(now - *pressed).count();
            }
            ++beats;
        }
        lastBeat = now;
        lastBeatCpuMs = threadCpuMs();
        lastBeatWaitMs = threadRunQueueWaitMs();
        if (!imported && everySourceRead(*model, parsed->sources.size())) {
            imported = now;
            sheet.show();
            QPushButton* exportButton = sheet.button(direct::ExportSheet::SheetButton::exportOutputs);
            if (!exportButton || !exportButton->isEnabled()) {
                std::cerr << (exportButton ? exportButton->toolTip().toStdString() : "No Export button.") << "\n";
                application.exit(1);
                return;
            }
            pressed = Clock::now();
            lastBeat = *pressed;
            lastBeatCpuMs = threadCpuMs();
            lastBeatWaitMs = threadRunQueueWaitMs();
            exportButton->click();
            pressMs = std::chrono::duration<double, std::milli>(Clock::now() - *pressed).count();
        } else if (pressed && !finished && sheet.phase() == direct::ExportSheetState::Phase::finished) {
            finished = now;
            application.exit(0);
        }
    });
    heartbeat.start();
    if (application.exec() != 0 || !finished)
        return 1;

    const ExportReport& report = *sheet.state().report;
    const direct::ResultSummaryContent summary = direct::ResultSummaryContent::of(report);
    std::cout << Json{{"planned", report.totals.planned},
                      {"exported", report.totals.exported},
                      {"failed", report.totals.failed},
                      {"cancelled", report.totals.cancelled},
                      {"maxConcurrency", report.maxConcurrency},
                      {"sentence", summary.sentence},
                      {"importSeconds", secondsBetween(started, *imported)},
                      {"exportSeconds", secondsBetween(*pressed, *finished)},
                      {"jobSeconds", report.seconds},
                      {"wallSeconds", secondsBetween(started, *finished)},
                      {"heartbeatPeriodMs", heartbeatPeriod.count()},
                      {"heartbeats", beats},
                      {"longestHeartbeatGapMs", longestGapMs},
                      {"longestGapEndedAfterMs", longestGapEndMs},
                      {"longestGapCpuMs", longestGapCpuMs},
                      {"longestGapRunQueueMs", longestGapRunQueueMs},
                      {"longestBusyMs", longestBusyMs},
                      {"longestBusyEndedAfterMs", longestBusyEndedAfterMs},
                      {"pressMs", pressMs}}
                     .dump()
              << std::endl;
    return report.totals.failed == 0 && report.totals.cancelled == 0 ? 0 : 1;
}

const BenchCommandRegistration registration{{"export-sheet", std::string(usageText), runExportSheet}};

} // namespace
} // namespace veltrane::bench
