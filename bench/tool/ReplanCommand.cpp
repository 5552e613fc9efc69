// veltrane-bench replan FOLDER [--sources N] [--rounds R]: how long a window
// takes to rebuild its plan on the main thread (it does so at every keystroke of
// a naming pattern) with FOLDER as its export folder, and how much of that is
// the walk of the folder's existing names. N sources (1,000 by default, facts
// made up, no file read) for the three destinations of Web assets, every image
// planned. Prints the medians of R rounds (20 by default) as JSON.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/micro/PlannerWorkload.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using namespace veltrane::direct;
using Clock = std::chrono::steady_clock;

constexpr std::string_view usage = "usage: veltrane-bench replan FOLDER [--sources N] [--rounds R]\n";


double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int replan(const std::vector<std::string>& arguments)
{
    std::vector<std::string> positional;
    int sourceCount = 1000;
    int rounds = 20;
    try {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if ((arguments[i] == "--sources" || arguments[i] == "--rounds") && i + 1 < arguments.size()) {
                (arguments[i] == "--sources" ? sourceCount : rounds) = std::stoi(arguments[i + 1]);
                ++i;
            } else {
                positional.push_back(arguments[i]);
            }
        }
    } catch (const std::exception&) {
        positional.clear();
    }
    if (positional.size() != 1 || sourceCount < 1 || rounds < 1) {
        std::cerr << usage;
        return 2;
    }
    const std::filesystem::path folder = positional[0];

    WorkspaceModel::Environment environment;
    // Nothing is posted back or scheduled while the plan is timed: previews stay in their pause.
    environment.mainQueue = std::make_shared<HeldQueue>();
    environment.scheduler = std::make_shared<StoppedClock>();
    environment.workers = std::make_shared<WorkerPool>(1);
    const std::shared_ptr<WorkspaceModel> model = WorkspaceModel::create(environment);

    const std::vector<PixelSize> sizes{{6000, 4000}, {4032, 3024}, {1080, 1350}, {3000, 3000}, {640, 480}};
    std::vector<QueuedSource> sources;
    for (int i = 1; i <= sourceCount; ++i) {
        QueuedSource source;
        source.id = "s" + std::to_string(i);
        source.sequence = i;
        // Every tenth base name repeats, so naming settles collisions too.
        const std::string base = i % 10 == 0 ? "IMG_0001" : "IMG_" + std::to_string(i);
        source.url = "/photos/" + base + ".jpg";
        source.identity = FileIdentity{1, static_cast<std::uint64_t>(i)};
        source.status = QueuedSource::Status::ready();
        source.facts =
            SourceFacts(source.id, i, source.url.string(), base, std::string(64, 'a'),
                        i % 4 == 0 ? ImageFormat::png : ImageFormat::jpeg,
                        sizes[static_cast<std::size_t>(i) % sizes.size()], i % 4 == 0, 1, false, std::nullopt);
        source.fileSize = 4'000'000;
        sources.push_back(std::move(source));
    }
    model->setSources(std::move(sources));
    model->setWorkflow(ProductionRecipe::Workflow::web);
    ExportConfiguration everyImage = defaultConfiguration(ProductionRecipe::Workflow::web);
    everyImage.sourceScope = SourceScope::everyImage;
    model->setConfiguration(everyImage);
    model->setSelection({"s1"});
    if (!chooseExportFolder(*model, folder)) {
        std::cerr << model->exportFolderRefusal().value_or("The folder was refused.") << "\n";
        return 1;
    }

    std::vector<double> walks;
    std::vector<double> replans;
    std::size_t existing = 0;
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point walkStarted = Clock::now();
        existing = existingOutputNames::walk(folder).size();
        walks.push_back(seconds(Clock::now() - walkStarted));
        const Clock::time_point replanStarted = Clock::now();
        model->refreshPlan(WorkspaceModel::PlanPlace::here);
        replans.push_back(seconds(Clock::now() - replanStarted));
    }
    std::cout << json::writePretty(Json{{"sources", sourceCount},
                                        {"outputs", model->plan().outputs.size()},
                                        {"existingNames", existing},
                                        {"rounds", rounds},
                                        {"walkMedianSeconds", median(walks)},
                                        {"replanMedianSeconds", median(replans)},
                                        {"replanMaxSeconds", *std::max_element(replans.begin(), replans.end())}})
              << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"replan", "FOLDER [--sources N] [--rounds R]", replan}};

} // namespace
} // namespace veltrane::bench
