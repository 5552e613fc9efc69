// veltrane-bench export-window [--folder DIR | --import] SOURCE…: the application
// itself, run by script instead of by hand. With --folder it is launched with the
// SOURCEs (files or folders) as its arguments, imported once its window shows;
// once every source is read, File › Export… opens the export sheet, the sheet's
// folder chooser answers DIR, Export is pressed once the window offers it (after
// it has read the folder's names and planned again), and the application quits
// when the report is in. With --import it is launched with nothing; once its
// window is on screen, File › Import… is chosen, the import panel answers the
// SOURCEs, and the application quits once they are read. The settings are a file of its own,
// so the user's stay untouched; the processing limit is the default
// (automatic). Run it under an X server (xvfb-run) with QT_QPA_PLATFORM=xcb.
// A 5 ms heartbeat timer on the GUI thread measures how long the window would
// have kept a user waiting, during the import and during the export apart, with
// the GUI thread's own processor time and run-queue wait in the longest gap;
// start-up, until the window is on screen and has painted, is in neither.
// Prints one JSON object: the report's totals, sentence, worker count, observed
// concurrency and memory statistics (with --folder), the seconds of start-up, of
// the import and of the export (from the menu item to the report) and from the
// start, each phase's heartbeat gaps, and the process's peak resident memory.
// Exit status: 0 when done with nothing failed or cancelled, else 1; 2 for bad
// arguments.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/app/VeltraneApp.h"
#include "VeltraneDirect/app/WorkspaceCommands.h"
#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/presentation/ExportSheetPresentation.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view usageText = "[--folder DIR | --import] SOURCE…";
constexpr std::chrono::milliseconds heartbeatPeriod{5};
// How long Export may stay disabled for a reason that passes by itself.
constexpr std::chrono::seconds passingReasonsLast{120};

// The reasons Export is disabled for while the window reads or plans; they pass
// without the user doing anything.
bool passing(std::string_view reason)
{
    return reason == exportAvailabilityText::folderBeingRead || reason == exportAvailabilityText::planBeingMade ||
           reason == exportAvailabilityText::stillReading;
}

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

// The gaps between heartbeats of one phase: the longest, what the GUI thread
// did and waited for in it, and the most processor time between two beats.
struct PhaseGaps {
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    double longestGapRunQueueMs = 0;
    double longestBusyMs = 0;
    // When the longest gap ended, from the phase's start.
    double longestGapEndedAfterMs = 0;
    std::int64_t beats = 0;
    std::optional<Clock::time_point> started;

    void beat(Clock::time_point now, double gapMs, double cpuMs, double runQueueMs)
    {
        if (!started)
            started =
                now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(gapMs));
        ++beats;
        longestBusyMs = std::max(longestBusyMs, cpuMs);
        if (gapMs > longestGapMs) {
            longestGapMs = gapMs;
            longestGapCpuMs = cpuMs;
            longestGapRunQueueMs = runQueueMs;
            longestGapEndedAfterMs = std::chrono::duration<double, std::milli>(now - *started).count();
        }
    }

    Json toJson() const
    {
        return Json{{"heartbeats", beats},
                    {"longestGapMs", longestGapMs},
                    {"longestGapCpuMs", longestGapCpuMs},
                    {"longestGapRunQueueMs", longestGapRunQueueMs},
                    {"longestGapEndedAfterMs", longestGapEndedAfterMs},
                    {"longestBusyMs", longestBusyMs}};
    }
};

// The panels answer the bench's sources and folder, later on the event loop as
// a panel would.
class AnsweringPanels final : public direct::FilePanels {
public:
    AnsweringPanels(Paths sources, std::filesystem::path folder)
        : sources_(std::move(sources)), folder_(std::move(folder))
    {
    }

    void chooseImportItems(QWidget*, std::function<void(Paths)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer), sources = sources_] { answer(sources); });
    }
    void chooseFolder(QWidget*, const FolderRequest&,
                      std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer), folder = folder_] { answer(folder); });
    }
    // Recipe files are not part of the run: cancelled.
    void chooseJsonFileToOpen(QWidget*, std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer)] { answer(std::nullopt); });
    }
    void chooseJsonFileToSave(QWidget*, const QString&,
                              std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer)] { answer(std::nullopt); });
    }

private:
    Paths sources_;
    std::filesystem::path folder_;
};

bool importDone(const direct::WorkspaceModel& model)
{
    return !model.importsPending() && !model.sources().empty() &&
           std::none_of(model.sources().begin(), model.sources().end(), [](const direct::QueuedSource& source) {
               return source.status.kind == direct::QueuedSource::Status::Kind::importing;
           });
}

double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int runExportWindow(const std::vector<std::string>& arguments)
{
    const Clock::time_point started = Clock::now();
    std::optional<std::filesystem::path> folder;
    bool importFromMenu = false;
    std::vector<std::filesystem::path> sources;
    bool understood = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--folder" && i + 1 < arguments.size())
            folder = std::filesystem::absolute(arguments[++i]).lexically_normal();
        else if (arguments[i] == "--import")
            importFromMenu = true;
        else if (arguments[i].starts_with("--"))
            understood = false;
        else
            sources.push_back(std::filesystem::absolute(arguments[i]).lexically_normal());
    }
    std::error_code error;
    if (!understood || sources.empty() || importFromMenu == folder.has_value() ||
        (folder && !std::filesystem::is_directory(*folder, error))) {
        std::cerr << "usage: veltrane-bench export-window " << usageText << "\n";
        return 2;
    }
    std::vector<std::string> launch{"veltrane"};
    if (!importFromMenu)
        for (const std::filesystem::path& source : sources)
            launch.push_back(source.string());
    std::vector<char*> argv;
    for (std::string& argument : launch)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(launch.size());

    const QTemporaryDir settingsFolder;
    direct::AppServices services;
    services.preferences =
        std::make_shared<direct::Preferences>(settingsFolder.filePath(QStringLiteral("Veltrane.conf")));
    services.panels = std::make_shared<AnsweringPanels>(sources, folder.value_or(std::filesystem::path()));
    direct::VeltraneApp app(argc, argv.data(), std::move(services));
    direct::WorkspaceModel& model = *app.model();

    enum class Step { startingUp, shown, importing, choosingFolder, exporting, finished };
    Step step = Step::startingUp;
    QPointer<direct::ExportSheet> sheet;
    std::optional<ExportReport> report;
    Clock::time_point shown{};
    Clock::time_point importStarted{};
    Clock::time_point imported{};
    Clock::time_point menuChosen{};
    Clock::time_point folderChosen{};
    Clock::time_point finished{};
    PhaseGaps importGaps;
    PhaseGaps exportGaps;
    int status = 1;

    Clock::time_point lastBeat = Clock::now();
    double lastCpuMs = threadCpuMs();
    double lastWaitMs = threadRunQueueWaitMs();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(static_cast<int>(heartbeatPeriod.count()));
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double cpuMs = threadCpuMs();
        const double waitMs = threadRunQueueWaitMs();
        if (step == Step::importing) {
            importGaps.beat(now, std::chrono::duration<double, std::milli>(now - lastBeat).count(), cpuMs - lastCpuMs,
                            waitMs - lastWaitMs);
        } else if (step == Step::choosingFolder || step == Step::exporting) {
            exportGaps.beat(now, std::chrono::duration<double, std::milli>(now - lastBeat).count(), cpuMs - lastCpuMs,
                            waitMs - lastWaitMs);
        }
        switch (step) {
        // Start-up ends with the first beat after the window is on screen, which it has painted by then.
        case Step::startingUp:
            if (app.window()->windowHandle() && app.window()->windowHandle()->isExposed())
                step = Step::shown;
            break;
        case Step::shown:
            shown = now;
            importStarted = now;
            step = Step::importing;
            if (importFromMenu) {
                // File › Import…, as the menu runs it.
                QApplication::setActiveWindow(app.window());
                app.commands()->refresh();
                app.commands()->importItem()->trigger();
            }
            break;
        case Step::importing:
            if (!importDone(model))
                break;
            imported = now;
            if (importFromMenu) {
                step = Step::finished;
                finished = now;
                status = 0;
                QApplication::exit(0);
                break;
            }
            // File › Export…, as the menu runs it, once the window offers it.
            QApplication::setActiveWindow(app.window());
            app.commands()->refresh();
            if (!app.commands()->exportItem()->isEnabled())
                break;
            menuChosen = now;
            app.commands()->exportItem()->trigger();
            sheet = app.window()->findChild<direct::ExportSheet*>();
            if (!sheet) {
                std::cerr << "Export… opened no sheet.\n";
                QApplication::exit(1);
                break;
            }
            sheet->chooseButton()->click();
            folderChosen = now;
            step = Step::choosingFolder;
            break;
        case Step::choosingFolder: {
            QPushButton* press = sheet ? sheet->button(direct::ExportSheet::SheetButton::exportOutputs) : nullptr;
            if (!sheet || model.exportFolder() != folder || !press)
                break;
            // The chosen folder's names are read and the plan is made again
            // around them before Export is offered, as a user would wait for it.
            if (!press->isEnabled()) {
                const std::optional<std::string> reason = model.exportAvailability().reason();
                if (reason && passing(*reason) && now - folderChosen < passingReasonsLast)
                    break;
                std::cerr << press->toolTip().toStdString() << "\n";
                QApplication::exit(1);
                break;
            }
            press->click();
            step = Step::exporting;
            break;
        }
        case Step::exporting:
            if (sheet && sheet->phase() == direct::ExportSheetState::Phase::finished) {
                finished = now;
                report = *sheet->state().report;
                step = Step::finished;
                status = report->totals.failed == 0 && report->totals.cancelled == 0 ? 0 : 1;
                QApplication::exit(0);
            }
            break;
        case Step::finished:
            break;
        }
        // What the steps above cost the GUI thread counts in the next gap, as a user's click would.
        lastBeat = now;
        lastCpuMs = cpuMs;
        lastWaitMs = waitMs;
    });
    app.showWindow();
    heartbeat.start();
    if (QApplication::exec() != 0 || step != Step::finished)
        return 1;

    Json result{{"sources", model.sources().size()},
                {"startSeconds", secondsBetween(started, shown)},
                {"importSeconds", secondsBetween(importStarted, imported)},
                {"wallSeconds", secondsBetween(started, finished)},
                {"heartbeatPeriodMs", heartbeatPeriod.count()},
                {"import", importGaps.toJson()},
                {"peakResidentMB", peakResidentMB()}};
    if (report) {
        result["planned"] = report->totals.planned;
        result["exported"] = report->totals.exported;
        result["failed"] = report->totals.failed;
        result["cancelled"] = report->totals.cancelled;
        result["maxConcurrency"] = report->maxConcurrency;
        result["observedConcurrency"] = report->observedConcurrency;
        if (report->memory)
            result["memory"] = report->memory->toJson();
        result["sentence"] = direct::ResultSummaryContent::of(*report).sentence;
        result["exportSeconds"] = secondsBetween(menuChosen, finished);
        result["export"] = exportGaps.toJson();
    }
    std::cout << result.dump() << std::endl;
    return status;
}

const BenchCommandRegistration registration{{"export-window", std::string(usageText), runExportWindow}};

} // namespace
} // namespace veltrane::bench
