#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "bench/micro/OffscreenApplication.h"
#include "bench/micro/PlannerWorkload.h"

// Every keystroke in the inspector's Pattern field writes the configuration,
// which replans 1,000 sources for Web assets' three destinations on the main
// thread; the inspector then refreshes from the new plan. From the key press to
// the inspector refreshed must cost at most 1.2 times the same run's bare
// setConfiguration on an identical model that no view watches
// (keystrokeOverBare; keystrokeOverBareCpu in the main thread's processor time,
// which a loaded machine does not stretch), and the inspector's own refresh
// under 5 ms (refreshMs).
// The two are timed in turns, the order swapped every round. Beside them, the
// refresh that changes the most: a switch of workflow on an empty queue, where
// the replan costs next to nothing and every section of the inspector changes
// (destination rows made again, controls shown and hidden).

namespace {

using namespace veltrane;
using namespace veltrane::direct;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of this thread: on a shared machine other processes stretch
// wall time, not the work the main thread does.
double threadMilliseconds()
{
    return std::chrono::duration<double, std::milli>(veltrane::platform::threadProcessorClock::used()).count();
}

// 1,000 read sources in Web assets, every image planned, each named apart.
std::shared_ptr<WorkspaceModel> webAssetsModel()
{
    return bench::webAssetsModel([](int i) { return "IMG_" + std::to_string(i); });
}

void press(QWidget& widget, Qt::Key key, const QString& text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &up);
}

void inspectorPatternKeystroke(benchmark::State& state)
{
    const bench::OffscreenApplication application;
    const std::shared_ptr<WorkspaceModel> bare = webAssetsModel();
    const std::shared_ptr<WorkspaceModel> watched = webAssetsModel();
    InspectorView inspector(
        watched, [] {}, SheetFactory::standard());
    inspector.resize(InspectorView::idealWidth, 900);
    inspector.show();
    QApplication::processEvents();
    QLineEdit& pattern = *inspector.pattern();
    pattern.setFocus();
    pattern.end(false);
    const std::string basePattern = watched->configuration().naming;
    // A few untimed rounds first: the first edits lay out text and fill caches.
    for (int round = 0; round < 4; ++round) {
        press(pattern, Qt::Key_X, QStringLiteral("x"));
        press(pattern, Qt::Key_Backspace, QString());
        for (const std::string& naming : {basePattern + "x", basePattern}) {
            ExportConfiguration configuration = bare->configuration();
            configuration.naming = naming;
            bare->setConfiguration(std::move(configuration));
        }
    }
    QApplication::processEvents();

    double bareMs = 0;
    double keystrokeMs = 0;
    double bareCpuMs = 0;
    double keystrokeCpuMs = 0;
    double refreshMs = 0;
    double paintMs = 0;
    bool typed = false;
    bool keystrokeFirst = false;
    for (auto _ : state) {
        // One character typed, then taken away again, in turns.
        typed = !typed;
        keystrokeFirst = !keystrokeFirst;
        const std::string naming = typed ? basePattern + "x" : basePattern;

        const auto timeBare = [&] {
            ExportConfiguration configuration = bare->configuration();
            configuration.naming = naming;
            const double cpuStart = threadMilliseconds();
            const Clock::time_point start = Clock::now();
            bare->setConfiguration(std::move(configuration));
            bareMs += millisecondsSince(start);
            bareCpuMs += threadMilliseconds() - cpuStart;
        };
        const auto timeKeystroke = [&] {
            const double cpuStart = threadMilliseconds();
            const Clock::time_point start = Clock::now();
            if (typed) {
                press(pattern, Qt::Key_X, QStringLiteral("x"));
            } else {
                press(pattern, Qt::Key_Backspace, QString());
            }
            keystrokeMs += millisecondsSince(start);
            keystrokeCpuMs += threadMilliseconds() - cpuStart;
        };
        if (keystrokeFirst) {
            timeKeystroke();
            timeBare();
        } else {
            timeBare();
            timeKeystroke();
        }

        Clock::time_point start = Clock::now();
        inspector.refresh();
        refreshMs += millisecondsSince(start);
        start = Clock::now();
        inspector.repaint();
        paintMs += millisecondsSince(start);
    }
    if (watched->configuration().naming != bare->configuration().naming ||
        pattern.text().toStdString() != watched->configuration().naming) {
        state.SkipWithError("the keystrokes did not reach the configuration");
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["outputs"] = static_cast<double>(watched->plan().outputs.size());
    state.counters["bareMs"] = bareMs / iterations;
    state.counters["keystrokeMs"] = keystrokeMs / iterations;
    state.counters["keystrokeOverBare"] = keystrokeMs / bareMs;
    state.counters["bareCpuMs"] = bareCpuMs / iterations;
    state.counters["keystrokeCpuMs"] = keystrokeCpuMs / iterations;
    state.counters["keystrokeOverBareCpu"] = keystrokeCpuMs / bareCpuMs;
    state.counters["refreshMs"] = refreshMs / iterations;
    state.counters["paintMs"] = paintMs / iterations;
}
BENCHMARK(inspectorPatternKeystroke)->Unit(benchmark::kMillisecond)->Iterations(60);

void inspectorWorkflowSwitch(benchmark::State& state)
{
    const bench::OffscreenApplication application;
    const std::shared_ptr<WorkspaceModel> model = bench::emptyModel();
    InspectorView inspector(
        model, [] {}, SheetFactory::standard());
    inspector.resize(InspectorView::idealWidth, 900);
    inspector.show();
    QApplication::processEvents();

    constexpr std::array<ProductionRecipe::Workflow, 3> workflows{
        ProductionRecipe::Workflow::web, ProductionRecipe::Workflow::metadata, ProductionRecipe::Workflow::social};
    std::size_t next = 0;
    for (auto _ : state) {
        model->setWorkflow(workflows[next]);
        next = (next + 1) % workflows.size();
        // The rows let go of are deleted as the event loop would.
        state.PauseTiming();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(inspectorWorkflowSwitch)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
