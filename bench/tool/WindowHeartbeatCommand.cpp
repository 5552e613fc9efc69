// veltrane-bench window-heartbeat --export-folder DIR --recipe BIG.json
//   --small-recipe SMALL.json --nested NESTED.json --drop FOLDER SOURCE…: the
// application itself, launched with the SOURCEs, driven through the kinds of
// work that once froze its window, one phase after another:
//   folder:  DIR (a folder of many files) chosen as the export folder, then ten
//            edits in the inspector (the Quality picker, alternately), 150 ms apart;
//   nested:  the Recipes sheet opened (its library loaded) and NESTED.json (a
//            deeply nested document near the size limit) imported through its
//            Import… button;
//   recipe:  BIG.json (a recipe of many destinations) imported the same way,
//            then Use Recipe, until the inspector lists its destinations;
//   reopen:  the Recipes sheet opened again, its library now holding that
//            recipe, until the library has loaded; then closed;
//   export-start, export-run, export-cancel: the Export sheet opened; from
//            Export pressed (once the plan is current) to the first progress;
//            from there to --export-seconds (default 15) after the press; from
//            Cancel to the cancelled run's report, the window settled again
//            (the names published read, the plan made around them);
//   drop:    FOLDER dropped on the window (as FileDrop hands it over), until
//            its walk has queued what it found;
//   million: from there until every source is read and the plan of all of
//            them (SOURCEs and the images dropped, at BIG.json's sizes) is shown;
//   million-export-start, million-export-run, million-export-cancel: that plan
//            of a million outputs exported into DIR: from Export pressed to the
//            first progress, the run until --million-export-seconds (default 10)
//            after the press, and from Cancel to the report, the window settled
//            again; the anonymous resident memory is read before the press and
//            once the closed sheet is gone and two readings half a second apart
//            agree (the driver's own waits for freed memory count in no gap);
//   switch-back: SMALL.json imported and used in the Recipes sheet, until its
//            plan is shown. The process's anonymous resident memory is read,
//            with everything let go freed, before the drop and after this phase.
// A 5 ms heartbeat timer on the GUI thread reports each phase's longest gap
// between beats, with the GUI thread's own processor time in it. Run under an X
// server (xvfb-run) with QT_QPA_PLATFORM=xcb, with XDG_DATA_HOME pointing to a
// folder of its own (the recipes are stored there). Prints one JSON object.
// A phase that has not ended after --phase-limit seconds (default 300) ends the
// run, saying which step it waited in.
// Exit status: 0 when every phase ended, else 1; 2 for bad arguments.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <cmath>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneApplicationServices/jobs/MemoryFacts.h"
#include "VeltraneDirect/app/VeltraneApp.h"
#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/presentation/InspectorPresentation.h"
#include "VeltraneDirect/views/DestinationListModel.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/views/WorkspaceView.h"
#include "VeltraneDirect/workspace/Disposal.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view usageText = "--export-folder DIR --recipe BIG.json --small-recipe SMALL.json --nested "
                                       "NESTED.json --drop FOLDER [--export-seconds S] [--million-export-seconds S] "
                                       "[--phase-limit SECONDS] SOURCE…";
constexpr std::chrono::milliseconds heartbeatPeriod{5};
constexpr std::chrono::milliseconds editSpacing{150};
constexpr int inspectorEdits = 10;
constexpr std::chrono::seconds defaultPhaseLimit{300};
constexpr std::chrono::seconds defaultExportTime{15};
constexpr std::chrono::seconds defaultMillionExportTime{10};

double threadCpuMs()
{
    return std::chrono::duration<double, std::milli>(platform::threadProcessorClock::used()).count();
}

// Why the GUI thread was off the processor: pages read from disk, waits it
// chose (a lock, the display server), or the processor taken from it.
struct OffProcessor {
    std::int64_t majorFaults = 0;
    std::int64_t waits = 0;
    std::int64_t preempted = 0;

    static OffProcessor now()
    {
        struct rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_majflt, usage.ru_nvcsw, usage.ru_nivcsw};
    }
    OffProcessor since(const OffProcessor& before) const
    {
        return {majorFaults - before.majorFaults, waits - before.waits, preempted - before.preempted};
    }
};

// The process's anonymous resident memory and swap, in MiB, once everything let go so far is freed.
double settledFootprintMiB()
{
    direct::disposal::settle();
    return static_cast<double>(MemoryFacts::current().processFootprintBytes) / (1024.0 * 1024.0);
}

// The gaps between heartbeats of one phase.
struct PhaseGaps {
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    OffProcessor longestGapOff;
    double longestBusyMs = 0;
    double seconds = 0;
    std::int64_t beats = 0;

    Json toJson() const
    {
        return Json{{"heartbeats", beats},
                    {"seconds", seconds},
                    {"longestGapMs", longestGapMs},
                    {"longestGapCpuMs", longestGapCpuMs},
                    {"longestGapMajorFaults", longestGapOff.majorFaults},
                    {"longestGapWaits", longestGapOff.waits},
                    {"longestGapPreempted", longestGapOff.preempted},
                    {"longestBusyMs", longestBusyMs}};
    }
};

// The recipe panel answers the file the phase names; nothing else is asked.
class AnsweringPanels final : public direct::FilePanels {
public:
    std::filesystem::path recipe;

    void chooseImportItems(QWidget*, std::function<void(Paths)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer)] { answer({}); });
    }
    void chooseFolder(QWidget*, const FolderRequest&,
                      std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer)] { answer(std::nullopt); });
    }
    void chooseJsonFileToOpen(QWidget*, std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer), file = recipe] { answer(file); });
    }
    void chooseJsonFileToSave(QWidget*, const QString&,
                              std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        QTimer::singleShot(0, [answer = std::move(answer)] { answer(std::nullopt); });
    }
};

QPushButton* buttonTitled(QWidget* parent, const QString& title)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

int runWindowHeartbeat(const std::vector<std::string>& arguments)
{
    std::map<std::string, std::filesystem::path> named;
    std::vector<std::filesystem::path> sources;
    std::chrono::seconds phaseLimit = defaultPhaseLimit;
    std::chrono::seconds exportTime = defaultExportTime;
    std::chrono::seconds millionExportTime = defaultMillionExportTime;
    bool understood = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if ((argument == "--phase-limit" || argument == "--export-seconds" || argument == "--million-export-seconds") &&
            i + 1 < arguments.size()) {
            try {
                (argument == "--phase-limit"      ? phaseLimit
                 : argument == "--export-seconds" ? exportTime
                                                  : millionExportTime) = std::chrono::seconds(std::stoi(arguments[++i]));
            } catch (const std::exception&) {
                understood = false;
            }
        } else if ((argument == "--export-folder" || argument == "--recipe" || argument == "--small-recipe" ||
                    argument == "--nested" || argument == "--drop") &&
                   i + 1 < arguments.size())
            named[argument] = std::filesystem::absolute(arguments[++i]).lexically_normal();
        else if (argument.starts_with("--"))
            understood = false;
        else
            sources.push_back(std::filesystem::absolute(argument).lexically_normal());
    }
    if (!understood || named.size() != 5 || sources.empty()) {
        std::cerr << "usage: veltrane-bench window-heartbeat " << usageText << "\n";
        return 2;
    }
    std::vector<std::string> launch{"veltrane"};
    for (const std::filesystem::path& source : sources)
        launch.push_back(source.string());
    std::vector<char*> argv;
    for (std::string& argument : launch)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(launch.size());

    const QTemporaryDir settingsFolder;
    auto panels = std::make_shared<AnsweringPanels>();
    direct::AppServices services;
    services.preferences =
        std::make_shared<direct::Preferences>(settingsFolder.filePath(QStringLiteral("Veltrane.conf")));
    services.panels = panels;
    direct::VeltraneApp app(argc, argv.data(), std::move(services));
    direct::WorkspaceModel& model = *app.model();

    enum class Step {
        startingUp,
        reading,
        choosingFolder,
        editing,
        openingSheet,
        importingNested,
        importingRecipe,
        using_,
        reopening,
        openingExport,
        exportStarting,
        exportRunning,
        exportCancelling,
        dropping,
        planningMillion,
        openingMillionExport,
        millionExportStarting,
        millionExportRunning,
        millionExportCancelling,
        millionExportClosing,
        openingSmall,
        importingSmall,
        usingSmall,
        finished
    };
    Step step = Step::startingUp;
    const Clock::time_point launched = Clock::now();
    std::string phase;
    std::map<std::string, PhaseGaps> gaps;
    std::map<std::string, Clock::time_point> phaseStarted;
    QPointer<direct::RecipesSheet> sheet;
    // The sheet the recipe phase used, closed but perhaps not yet deleted.
    QPointer<direct::RecipesSheet> usedSheet;
    const auto openSheet = [&]() -> direct::RecipesSheet* {
        for (direct::RecipesSheet* found : app.window()->findChildren<direct::RecipesSheet*>())
            if (found != usedSheet && found->isVisible())
                return found;
        return nullptr;
    };
    int edits = 0;
    Clock::time_point lastEdit{};
    std::size_t recipeDestinations = 0;
    QPointer<direct::ExportSheet> exportSheet;
    Clock::time_point exportPressed{};
    Json exported = Json::object();
    std::size_t millionOutputs = 0;
    Json millionExport = Json::object();
    double footprintBeforeMillionExportMiB = 0;
    Clock::time_point lastReading{};
    std::optional<double> footprintAfterClosing;
    // The export sheet opened for the million, not the one closed before it.
    QPointer<direct::ExportSheet> usedExportSheet;
    const auto openExportSheet = [&]() -> direct::ExportSheet* {
        for (direct::ExportSheet* found : app.window()->findChildren<direct::ExportSheet*>())
            if (found != usedExportSheet && found->isVisible())
                return found;
        return nullptr;
    };
    double footprintBeforeMiB = 0;
    double footprintAfterMiB = 0;
    int status = 1;

    const auto begin = [&](const std::string& name, Clock::time_point now) {
        phase = name;
        phaseStarted[name] = now;
    };
    const auto end = [&](Clock::time_point now) {
        gaps[phase].seconds = std::chrono::duration<double>(now - phaseStarted[phase]).count();
        // As it ends, so a run cut short still tells what it saw.
        std::cerr << phase << ": " << gaps[phase].toJson().dump() << std::endl;
        phase.clear();
    };
    const auto importRecipe = [&](const std::filesystem::path& file) {
        panels->recipe = file;
        if (QPushButton* import = buttonTitled(sheet, QStringLiteral("Import…")))
            import->click();
    };

    Clock::time_point lastBeat = Clock::now();
    double lastCpuMs = threadCpuMs();
    OffProcessor lastOff = OffProcessor::now();
    // The driver's own waits for freed memory to go back (a million outputs
    // take a second to free) are not the window's: the next gap starts after them.
    bool driverWaited = false;
    const auto footprintNowMiB = [&] {
        driverWaited = true;
        return settledFootprintMiB();
    };
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(static_cast<int>(heartbeatPeriod.count()));
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double cpuMs = threadCpuMs();
        const OffProcessor off = OffProcessor::now();
        if (!phase.empty()) {
            PhaseGaps& current = gaps[phase];
            const double gapMs = std::chrono::duration<double, std::milli>(now - lastBeat).count();
            ++current.beats;
            current.longestBusyMs = std::max(current.longestBusyMs, cpuMs - lastCpuMs);
            if (gapMs > current.longestGapMs) {
                current.longestGapMs = gapMs;
                current.longestGapCpuMs = cpuMs - lastCpuMs;
                current.longestGapOff = off.since(lastOff);
            }
        }
        // A phase that never ends (a driver waiting for the wrong thing, a window
        // stuck) ends the run with what it waited for instead of hanging the bench.
        const Clock::time_point since = phase.empty() ? launched : phaseStarted[phase];
        if (step != Step::finished && now - since > phaseLimit) {
            const auto* inspector = app.window()->findChild<direct::InspectorView*>();
            std::cerr << "gave up after " << phaseLimit.count() << " s in step " << static_cast<int>(step)
                      << (phase.empty() ? std::string() : " of phase " + phase) << ": sources "
                      << model.sources().size() << ", importing " << model.importing() << ", imports pending "
                      << model.importsPending() << ", planning " << model.planning() << ", destinations "
                      << model.configuration().destinations.size() << " (inspector rows "
                      << (inspector ? inspector->destinationRows().rowCount() : -1) << ", recipe's "
                      << recipeDestinations << "), recipe in use " << model.activeRecipe().has_value()
                      << ", sheet message "
                      << (sheet && sheet->state().message ? sheet->state().message->title : std::string("none"))
                      << std::endl;
            if (!phase.empty())
                end(now);
            step = Step::finished;
            QApplication::exit(1);
        }
        switch (step) {
        case Step::startingUp:
            if (app.window()->windowHandle() && app.window()->windowHandle()->isExposed())
                step = Step::reading;
            break;
        case Step::reading:
            // The launch's photographs read, so each edit replans real outputs.
            if (!model.importsPending() &&
                std::none_of(model.sources().begin(), model.sources().end(), [](const direct::QueuedSource& source) {
                    return source.status.kind == direct::QueuedSource::Status::Kind::importing;
                })) {
                begin("folder", now);
                // What the export sheet's chooser does with the folder chosen.
                model.chooseExportFolder(named["--export-folder"]);
                step = Step::choosingFolder;
            }
            break;
        case Step::choosingFolder:
            if (!model.checkingExportFolder() && model.exportFolder() && !model.readingExportFolder()) {
                lastEdit = now;
                step = Step::editing;
            }
            break;
        case Step::editing: {
            if (now - lastEdit < editSpacing)
                break;
            auto* inspector = app.window()->findChild<direct::InspectorView*>();
            QComboBox* quality = inspector ? inspector->picker(direct::inspectorControls::quality) : nullptr;
            if (!quality) {
                std::cerr << "no Quality picker in the inspector\n";
                QApplication::exit(1);
                break;
            }
            if (edits == inspectorEdits) {
                end(now);
                begin("nested", now);
                app.window()->recipesAction()->trigger();
                step = Step::openingSheet;
                break;
            }
            const int choice = edits % 2 == 0 ? 1 : 0;
            quality->setCurrentIndex(choice);
            emit quality->activated(choice);
            ++edits;
            lastEdit = now;
            break;
        }
        case Step::openingSheet:
            sheet = openSheet();
            if (sheet && !sheet->state().loading) {
                importRecipe(named["--nested"]);
                step = Step::importingNested;
            }
            break;
        case Step::importingNested:
            if (sheet && !sheet->state().importing && sheet->state().message) {
                end(now);
                begin("recipe", now);
                importRecipe(named["--recipe"]);
                step = Step::importingRecipe;
            }
            break;
        case Step::importingRecipe:
            if (sheet && !sheet->state().importing && sheet->state().message &&
                sheet->state().message->title.starts_with("Imported")) {
                const ProductionRecipe* recipe = sheet->state().selectedRecipe();
                recipeDestinations = recipe ? recipe->configuration.destinations.size() : 0;
                if (QPushButton* use = buttonTitled(sheet, QStringLiteral("Use Recipe")))
                    use->click();
                step = Step::using_;
            }
            break;
        case Step::using_: {
            auto* inspector = app.window()->findChild<direct::InspectorView*>();
            // The recipe in use (its destinations as the window resolved them), its plan made and listed.
            const std::size_t configured = model.configuration().destinations.size();
            if (inspector && recipeDestinations > 0 && model.activeRecipe() && configured > 1 && !model.planning() &&
                static_cast<std::size_t>(inspector->destinationRows().rowCount()) == configured) {
                recipeDestinations = configured;
                end(now);
                // The sheet stays open when the recipe came with notes.
                usedSheet = sheet;
                if (sheet && sheet->isVisible())
                    sheet->reject();
                begin("reopen", now);
                app.window()->recipesAction()->trigger();
                step = Step::reopening;
            }
            break;
        }
        case Step::reopening:
            sheet = openSheet();
            if (sheet && !sheet->state().loading) {
                sheet->reject();
                end(now);
                app.window()->exportAction()->trigger();
                step = Step::openingExport;
            }
            break;
        case Step::openingExport: {
            exportSheet = app.window()->findChild<direct::ExportSheet*>();
            QPushButton* press =
                exportSheet ? exportSheet->button(direct::ExportSheet::SheetButton::exportOutputs) : nullptr;
            // Pressed once the plan is current around the folder's names, as a user can.
            if (press && press->isEnabled()) {
                begin("export-start", now);
                exportPressed = now;
                press->click();
                step = Step::exportStarting;
            }
            break;
        }
        case Step::exportStarting:
            if (exportSheet && exportSheet->state().progress) {
                end(now);
                begin("export-run", now);
                step = Step::exportRunning;
            }
            break;
        case Step::exportRunning:
            if (exportSheet && now - exportPressed >= exportTime) {
                end(now);
                begin("export-cancel", now);
                if (QPushButton* cancel = exportSheet->button(direct::ExportSheet::SheetButton::cancelRun))
                    cancel->click();
                step = Step::exportCancelling;
            }
            break;
        case Step::exportCancelling:
            // The report shown, and the window settled: the names published read, the plan made around them.
            if (exportSheet && exportSheet->phase() == direct::ExportSheet::Phase::finished && !model.exportRunning() &&
                !model.readingExportFolder() && !model.planning()) {
                end(now);
                const ExportReport& report = *exportSheet->state().report;
                exported = Json{{"planned", report.totals.planned},
                                {"exported", report.totals.exported},
                                {"cancelled", report.totals.cancelled},
                                {"failed", report.totals.failed}};
                exportSheet->accept();
                footprintBeforeMiB = footprintNowMiB();
                begin("drop", now);
                model.importURLs({named["--drop"]});
                step = Step::dropping;
            }
            break;
        case Step::dropping:
            if (!model.importsPending()) {
                end(now);
                begin("million", now);
                step = Step::planningMillion;
            }
            break;
        case Step::planningMillion: {
            // Every source read, and the plan of them all shown.
            const std::size_t planned = model.sources().size() * model.configuration().destinations.size();
            if (std::none_of(model.sources().begin(), model.sources().end(),
                             [](const direct::QueuedSource& source) {
                                 return source.status.kind == direct::QueuedSource::Status::Kind::importing;
                             }) &&
                !model.planning() && model.plan().outputs.size() == planned) {
                end(now);
                millionOutputs = planned;
                usedExportSheet = exportSheet;
                app.window()->exportAction()->trigger();
                step = Step::openingMillionExport;
            }
            break;
        }
        case Step::openingMillionExport: {
            exportSheet = openExportSheet();
            QPushButton* press =
                exportSheet ? exportSheet->button(direct::ExportSheet::SheetButton::exportOutputs) : nullptr;
            // Pressed once the plan is current around the folder's names, as a user can.
            if (press && press->isEnabled()) {
                footprintBeforeMillionExportMiB = footprintNowMiB();
                begin("million-export-start", Clock::now());
                exportPressed = Clock::now();
                press->click();
                step = Step::millionExportStarting;
            }
            break;
        }
        case Step::millionExportStarting:
            if (exportSheet && exportSheet->state().progress) {
                millionExport["firstProgressSeconds"] = std::chrono::duration<double>(now - exportPressed).count();
                end(now);
                begin("million-export-run", now);
                step = Step::millionExportRunning;
            }
            break;
        case Step::millionExportRunning:
            if (exportSheet && now - exportPressed >= millionExportTime) {
                end(now);
                begin("million-export-cancel", now);
                if (QPushButton* cancel = exportSheet->button(direct::ExportSheet::SheetButton::cancelRun))
                    cancel->click();
                step = Step::millionExportCancelling;
            }
            break;
        case Step::millionExportCancelling:
            if (exportSheet && exportSheet->phase() == direct::ExportSheet::Phase::finished) {
                // From Cancel to the report shown; then the window settles (the names published read).
                if (!millionExport.contains("cancelSeconds"))
                    millionExport["cancelSeconds"] = std::chrono::duration<double>(now - phaseStarted[phase]).count();
                if (model.exportRunning() || model.readingExportFolder() || model.planning())
                    break;
                end(now);
                const ExportReport& report = *exportSheet->state().report;
                millionExport["planned"] = report.totals.planned;
                millionExport["exported"] = report.totals.exported;
                millionExport["cancelled"] = report.totals.cancelled;
                millionExport["failed"] = report.totals.failed;
                exportSheet->accept();
                step = Step::millionExportClosing;
            }
            break;
        case Step::millionExportClosing: {
            // Memory once the closed sheet is gone (it goes when the event loop
            // comes round) with the report it showed, the window settled, and
            // what was let go freed: read every half second until two readings agree.
            if (exportSheet || model.readingExportFolder() || model.planning())
                break;
            if (now - lastReading < std::chrono::milliseconds(500))
                break;
            lastReading = now;
            const double reading = footprintNowMiB();
            const std::optional<double> previous = std::exchange(footprintAfterClosing, reading);
            if (!previous || std::abs(*previous - reading) > 16)
                break;
            millionExport["footprintBeforeMiB"] = footprintBeforeMillionExportMiB;
            millionExport["footprintAfterMiB"] = reading;
            begin("switch-back", now);
            app.window()->recipesAction()->trigger();
            step = Step::openingSmall;
            break;
        }
        case Step::openingSmall:
            sheet = openSheet();
            if (sheet && !sheet->state().loading) {
                importRecipe(named["--small-recipe"]);
                step = Step::importingSmall;
            }
            break;
        case Step::importingSmall:
            if (sheet && !sheet->state().importing && sheet->state().message &&
                sheet->state().message->title.starts_with("Imported")) {
                if (QPushButton* use = buttonTitled(sheet, QStringLiteral("Use Recipe")))
                    use->click();
                step = Step::usingSmall;
            }
            break;
        case Step::usingSmall:
            if (model.activeRecipe() && model.configuration().destinations.size() == 1 && !model.planning() &&
                model.plan().outputs.size() == model.sources().size()) {
                end(now);
                if (sheet && sheet->isVisible())
                    sheet->reject();
                footprintAfterMiB = footprintNowMiB();
                step = Step::finished;
                status = 0;
                QApplication::exit(0);
            }
            break;
        case Step::finished:
            break;
        }
        if (std::exchange(driverWaited, false)) {
            lastBeat = Clock::now();
            lastCpuMs = threadCpuMs();
            lastOff = OffProcessor::now();
            return;
        }
        lastBeat = now;
        lastCpuMs = cpuMs;
        lastOff = off;
    });
    app.showWindow();
    heartbeat.start();
    if (QApplication::exec() != 0 || step != Step::finished)
        status = 1;

    Json phases = Json::object();
    for (const auto& [name, phaseGaps] : gaps)
        phases[name] = phaseGaps.toJson();
    Json result{{"heartbeatPeriodMs", heartbeatPeriod.count()},
                {"inspectorEdits", edits},
                {"recipeDestinations", recipeDestinations},
                {"exportFolderNames",
                 model.existingOutputNames() ? model.existingOutputNames()->existingRelativePaths.size() : 0},
                {"export", exported},
                {"millionOutputs", millionOutputs},
                {"millionExport", millionExport},
                {"footprintBeforeMillionMiB", footprintBeforeMiB},
                {"footprintAfterSwitchBackMiB", footprintAfterMiB},
                {"phases", phases}};
    std::cout << result.dump() << std::endl;
    return status;
}

const BenchCommandRegistration registration{{"window-heartbeat", std::string(usageText), runWindowHeartbeat}};

} // namespace
} // namespace veltrane::bench
