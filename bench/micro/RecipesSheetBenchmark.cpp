#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/workspace/RecipeLibrary.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "bench/micro/OffscreenApplication.h"
#include "bench/micro/PlannerWorkload.h"

// Opening the recipes sheet over a folder of 1,000 recipes (the library's
// load, the list, the first recipe's detail drawn) may cost at most 1.3× the
// recipe library's construction alone over the same folder, so the sheet adds
// little to the files' own reading. Each round times both, the order
// alternating, in one process, after untimed rounds that pay the process's
// first window (fonts, styles), which is no cost of this sheet;
// sheetOverLibrary is the median of the rounds' ratios, so that one round
// stalled by other work on the machine does not decide it; constructMs is the
// sheet's share before it is shown.

namespace {

using namespace veltrane;
using namespace veltrane::direct;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int recipeCount = 1000;

// A private folder of recipes of every workflow, removed afterwards.
class RecipeFolder {
public:
    RecipeFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "veltrane-recipes-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
        const RecipeStore store(folder());
        const auto workflows = ProductionRecipe::allWorkflows();
        for (int index = 0; index < recipeCount; ++index) {
            const auto workflow = workflows[static_cast<std::size_t>(index) % workflows.size()];
            store.save(ProductionRecipe(Uuid::random(), "Recipe " + std::to_string(index), workflow,
                                        ProductionRecipe::Origin::user(), defaultConfiguration(workflow)));
        }
    }
    ~RecipeFolder()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path folder() const { return root_ / "Recipes"; }

private:
    fs::path root_;
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void recipesSheetOpening(benchmark::State& state)
{
    const bench::OffscreenApplication application;
    const RecipeFolder recipes;
    const std::shared_ptr<WorkspaceModel> model = bench::emptyModel();

    double libraryMs = 0;
    double sheetMs = 0;
    double constructMs = 0;
    std::vector<double> ratios;
    std::size_t listed = 0;
    bool libraryFirst = true;
    const auto timeLibrary = [&] {
        const Clock::time_point start = Clock::now();
        const RecipeLibrary library(recipes.folder());
        libraryMs += millisecondsSince(start);
        benchmark::DoNotOptimize(library.recipes().get().size());
    };
    const auto timeSheet = [&] {
        const Clock::time_point start = Clock::now();
        {
            RecipesSheet sheet(model, nullptr, recipes.folder(), {});
            constructMs += millisecondsSince(start);
            sheet.show();
            QApplication::processEvents();
            sheet.repaint();
            sheetMs += millisecondsSince(start);
            listed = sheet.state().library().recipes().get().size();
            sheet.hide();
        }
        QApplication::processEvents();
    };
    const auto timeRound = [&] {
        const double libraryBefore = libraryMs;
        const double sheetBefore = sheetMs;
        if (libraryFirst) {
            timeLibrary();
            timeSheet();
        } else {
            timeSheet();
            timeLibrary();
        }
        libraryFirst = !libraryFirst;
        ratios.push_back((sheetMs - sheetBefore) / (libraryMs - libraryBefore));
    };
    for (int warming = 0; warming < 2; ++warming) {
        timeRound();
    }
    libraryMs = sheetMs = constructMs = 0;
    ratios.clear();
    for (auto _ : state) {
        timeRound();
    }
    if (listed != recipeCount) {
        state.SkipWithError("the sheet did not list every recipe");
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["recipes"] = static_cast<double>(listed);
    state.counters["libraryMs"] = libraryMs / iterations;
    state.counters["sheetMs"] = sheetMs / iterations;
    state.counters["constructMs"] = constructMs / iterations;
    std::sort(ratios.begin(), ratios.end());
    state.counters["sheetOverLibrary"] = ratios[ratios.size() / 2];
}
BENCHMARK(recipesSheetOpening)->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
