#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QApplication>

#include <benchmark/benchmark.h>

#include "VeltraneDirect/platform/FileManagerReveal.h"
#include "VeltraneDirect/views/SidebarView.h"
#include "VeltraneDirect/views/SourceListModel.h"
#include "VeltraneDirect/views/StatusBar.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "bench/micro/OffscreenApplication.h"
#include "bench/micro/PlannerWorkload.h"

// Each source that finishes reading replans the window, and the sidebar and
// status bar then recompute every source row and the status line on the main
// thread. For 1,000 sources with 5,000 outputs that must cost at most a tenth
// of the replan it follows (rowsAndStatusOverReplan), and only the row whose
// content changed may repaint (changedRows per outcome, resets none).
//
// Two models hold the same queue and take the same outcome each iteration:
// one without views times the replan (setSources and refreshPlan, as the
// model applies a reading outcome); the other has the sidebar and status bar,
// which react as in the window and count the rows that changed; their
// recomputation is then timed on its own.

namespace {

using namespace veltrane;
using namespace veltrane::direct;
using Clock = std::chrono::steady_clock;

constexpr int queuedSources = 1000;

class NoFileManager final : public FileManagerReveal {
public:
    void showItems(const std::vector<std::filesystem::path>&) override { }
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::shared_ptr<WorkspaceModel> makeModel(const bench::PlannerWorkload& workload)
{
    std::shared_ptr<WorkspaceModel> model = bench::emptyModel();
    model->setConfiguration(workload.configuration);
    return model;
}

std::vector<QueuedSource> queueOf(const bench::PlannerWorkload& workload)
{
    std::vector<QueuedSource> sources;
    for (int index = 0; index < queuedSources; ++index) {
        const SourceFacts& facts = workload.sources[static_cast<std::size_t>(index)];
        QueuedSource source;
        source.id = facts.id;
        source.sequence = facts.sequence;
        source.url = facts.path;
        source.status = QueuedSource::Status::ready();
        source.facts = facts;
        source.fileSize = 4'000'000;
        sources.push_back(std::move(source));
    }
    return sources;
}

void sidebarAfterReadingOutcome(benchmark::State& state)
{
    const bench::OffscreenApplication application;
    const bench::PlannerWorkload workload;
    const std::vector<QueuedSource> readQueue = queueOf(workload);
    // The same queue with its middle source still being read.
    std::vector<QueuedSource> readingQueue = readQueue;
    QueuedSource& reading = readingQueue[queuedSources / 2];
    reading.status = QueuedSource::Status::importing();
    reading.facts.reset();
    reading.fileSize.reset();

    const std::shared_ptr<WorkspaceModel> plain = makeModel(workload);
    const std::shared_ptr<WorkspaceModel> viewed = makeModel(workload);
    SidebarView sidebar(viewed, std::make_shared<NoFileManager>());
    StatusBar statusBar(viewed);
    sidebar.resize(224, 700);
    statusBar.resize(700, 28);
    sidebar.show();
    statusBar.show();
    for (const auto& model : {plain, viewed}) {
        model->setSources(readingQueue);
        model->refreshPlan(WorkspaceModel::PlanPlace::here);
    }
    QApplication::processEvents();

    std::set<int> changedRows;
    int resets = 0;
    QObject::connect(sidebar.sourceModel(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         for (int row = first.row(); row <= last.row(); ++row) {
                             changedRows.insert(row);
                         }
                     });
    QObject::connect(sidebar.sourceModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    double replanMs = 0;
    double rowsAndStatusMs = 0;
    std::size_t changedPerOutcome = 0;
    bool read = false;
    for (auto _ : state) {
        // The middle source's reading ends, or (every other run) starts again.
        read = !read;
        const std::vector<QueuedSource>& queue = read ? readQueue : readingQueue;

        Clock::time_point start = Clock::now();
        plain->setSources(queue);
        plain->refreshPlan(WorkspaceModel::PlanPlace::here);
        replanMs += millisecondsSince(start);

        changedRows.clear();
        viewed->setSources(queue);
        viewed->refreshPlan(WorkspaceModel::PlanPlace::here);
        changedPerOutcome = std::max(changedPerOutcome, changedRows.size());

        start = Clock::now();
        benchmark::DoNotOptimize(sidebar.refreshRows());
        statusBar.refresh();
        rowsAndStatusMs += millisecondsSince(start);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["sources"] = static_cast<double>(viewed->sources().size());
    state.counters["outputs"] = static_cast<double>(viewed->plan().outputs.size());
    state.counters["replanMs"] = replanMs / iterations;
    state.counters["rowsAndStatusMs"] = rowsAndStatusMs / iterations;
    state.counters["rowsAndStatusOverReplan"] = rowsAndStatusMs / replanMs;
    state.counters["changedRows"] = static_cast<double>(changedPerOutcome);
    state.counters["resets"] = resets;
}
BENCHMARK(sidebarAfterReadingOutcome)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
