#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>

#include <benchmark/benchmark.h>

#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneDirect/views/BatchOverview.h"
#include "VeltraneDirect/views/BatchTableModel.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "bench/micro/OffscreenApplication.h"
#include "bench/micro/PlannerWorkload.h"

// After each replan the batch overview rebuilds its rows, resets its table and
// selects its selection again, on the main thread, right after the planner's
// own 100 ms there: it must cost at most half of that run's plan and preflight
// report, so the table never doubles what the user waits for. The same run
// times both, on the planner's large workload (10,000 sources × 5
// destinations), with 1,000 outputs selected (refreshOverPlanner). Beside them:
// the model's own replan of the same change, its planner and the store of the
// plan with the overview's refresh it notifies (replanMs), and the one repaint
// that follows.

namespace {

using namespace veltrane;
using namespace veltrane::direct;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void batchTableAfterReplan(benchmark::State& state)
{
    const bench::OffscreenApplication application;
    bench::PlannerWorkload workload;

    const std::shared_ptr<WorkspaceModel> model = bench::emptyModel();
    // The workload's sources and configuration; the model plans them itself.
    std::vector<QueuedSource> sources;
    for (const SourceFacts& facts : workload.sources) {
        QueuedSource source;
        source.id = facts.id;
        source.sequence = facts.sequence;
        source.url = facts.path;
        source.status = QueuedSource::Status::ready();
        source.facts = facts;
        sources.push_back(std::move(source));
    }
    model->setSources(std::move(sources));
    model->setConfiguration(workload.configuration);

    BatchOverview overview(model, SheetFactory::standard());
    overview.resize(900, 600);
    overview.show();
    QApplication::processEvents();
    // One output in fifty selected, as a user's Shift and Ctrl clicks would.
    QItemSelection selected;
    const int rows = overview.tableModel()->rowCount();
    for (int row = 0; row < rows; row += 50) {
        selected.select(overview.tableModel()->index(row, 0), overview.tableModel()->index(row, 5));
    }
    overview.table()->selectionModel()->select(selected, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::size_t selectedIDs = overview.selection().size();

    OverridePatch skip;
    double plannerMs = 0;
    double replanMs = 0;
    double paintMs = 0;
    double refreshMs = 0;
    bool skipped = false;
    for (auto _ : state) {
        // A change that replans: one output skipped, then included again.
        skipped = !skipped;
        skip.skip = skipped;
        workload.overrides.apply(skip, {"s1::web"});

        Clock::time_point start = Clock::now();
        ExportPlan plan = exportPlanner::makePlan(workload.inputs());
        {
            const PreflightReport report(plan);
            benchmark::DoNotOptimize(report.headline);
        }
        plannerMs += millisecondsSince(start);

        // The model's own replan of the same change: its planner, the store of
        // the plan, and the overview's refresh as the notification runs it.
        start = Clock::now();
        model->applyOverride(skip, {"s1::web"});
        replanMs += millisecondsSince(start);

        // The overview's share alone, as the notification runs it.
        start = Clock::now();
        overview.refreshRows();
        refreshMs += millisecondsSince(start);

        start = Clock::now();
        overview.repaint();
        paintMs += millisecondsSince(start);
    }
    if (overview.selection().size() != selectedIDs ||
        overview.table()->selectionModel()->selectedRows().size() != static_cast<qsizetype>(selectedIDs)) {
        state.SkipWithError("the selection was not applied again");
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["outputs"] = static_cast<double>(model->plan().outputs.size());
    state.counters["selected"] = static_cast<double>(selectedIDs);
    state.counters["plannerMs"] = plannerMs / iterations;
    state.counters["replanMs"] = replanMs / iterations;
    state.counters["paintMs"] = paintMs / iterations;
    state.counters["refreshMs"] = refreshMs / iterations;
    state.counters["refreshOverPlanner"] = refreshMs / plannerMs;
}
BENCHMARK(batchTableAfterReplan)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
