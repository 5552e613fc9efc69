#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "bench/micro/PlannerWorkload.h"

// A window rebuilds its plan on the main thread after every change, down to each
// keystroke of a naming pattern: 1,000 sources for the three destinations of Web
// assets into an export folder that already holds 10,000 files must replan
// within 50 ms, walk of the folder's names included.

namespace {

using namespace veltrane;
using namespace veltrane::direct;
namespace fs = std::filesystem;

// 1,000 folders of ten files each, named as Web assets names its outputs.
class ExportFolder {
public:
    ExportFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "veltrane-replan-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        for (int source = 1; source <= 1000; ++source) {
            const fs::path folder = path_ / ("IMG_" + std::to_string(source));
            fs::create_directory(folder);
            for (const char* suffix : {"hero", "thumbnail", "meta-link-share-image", "hero-2", "thumbnail-2", "hero-3",
                                       "thumbnail-3", "old", "older", "oldest"})
                std::ofstream(folder / ("IMG_" + std::to_string(source) + "-" + suffix + ".jpg"));
        }
    }
    ~ExportFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const ExportFolder& exportFolder()
{
    static const ExportFolder folder;
    return folder;
}

void existingNamesWalk(benchmark::State& state)
{
    std::size_t names = 0;
    for (auto _ : state)
        names = existingOutputNames::walk(exportFolder().path()).size();
    state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(existingNamesWalk)->Unit(benchmark::kMillisecond);

void refreshPlan(benchmark::State& state)
{
    // Every tenth base name repeats, so naming settles collisions too.
    const std::shared_ptr<WorkspaceModel> model =
        bench::webAssetsModel([](int i) { return i % 10 == 0 ? "IMG_1" : "IMG_" + std::to_string(i); });
    model->setSelection({"s1"});
    if (!bench::chooseExportFolder(*model, exportFolder().path())) {
        state.SkipWithError("the export folder's volume is refused");
        return;
    }
    for (auto _ : state)
        model->refreshPlan(WorkspaceModel::PlanPlace::here);
    state.counters["outputs"] = static_cast<double>(model->plan().outputs.size());
}
BENCHMARK(refreshPlan)->Unit(benchmark::kMillisecond);

} // namespace
