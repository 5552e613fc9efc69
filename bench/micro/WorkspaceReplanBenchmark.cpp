#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "VeltraneApplicationServices/planning/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

// A window rebuilds its plan on the main thread after every change, down to each
// keystroke of a naming pattern: 1,000 sources for the three destinations of Web
// assets into an export folder that already holds 10,000 files must replan
// within 50 ms, walk of the folder's names included.

namespace {

using namespace veltrane;
using namespace veltrane::direct;
namespace fs = std::filesystem;

class HeldQueue final : public MainQueue {
public:
    void post(Work) override { }
};

class StoppedClock final : public Scheduler {
public:
    Handle after(std::chrono::nanoseconds, Work) override
    {
        return Handle([] {});
    }
};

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
    WorkspaceModel::Environment environment;
    environment.mainQueue = std::make_shared<HeldQueue>();
    environment.scheduler = std::make_shared<StoppedClock>();
    environment.workers = std::make_shared<WorkerPool>(1);
    const std::shared_ptr<WorkspaceModel> model = WorkspaceModel::create(environment);
    std::vector<QueuedSource> sources;
    for (int i = 1; i <= 1000; ++i) {
        QueuedSource source;
        source.id = "s" + std::to_string(i);
        source.sequence = i;
        const std::string base = i % 10 == 0 ? "IMG_1" : "IMG_" + std::to_string(i);
        source.url = "/photos/" + base + ".jpg";
        source.status = QueuedSource::Status::ready();
        source.facts = SourceFacts(source.id, i, source.url.string(), base, std::string(64, 'a'), ImageFormat::jpeg,
                                   PixelSize{6000, 4000}, false, 1, false, std::nullopt);
        source.fileSize = 4'000'000;
        sources.push_back(std::move(source));
    }
    model->setSources(std::move(sources));
    model->setWorkflow(ProductionRecipe::Workflow::web);
    ExportConfiguration everyImage = defaultConfiguration(ProductionRecipe::Workflow::web);
    everyImage.sourceScope = SourceScope::everyImage;
    model->setConfiguration(everyImage);
    model->setSelection({"s1"});
    if (!model->useExportFolder(exportFolder().path())) {
        state.SkipWithError("the export folder's volume is refused");
        return;
    }
    for (auto _ : state)
        model->refreshPlan();
    state.counters["outputs"] = static_cast<double>(model->plan().outputs.size());
}
BENCHMARK(refreshPlan)->Unit(benchmark::kMillisecond);

} // namespace
