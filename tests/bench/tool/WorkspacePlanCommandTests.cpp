// The plan a window keeps is the plan `veltrane-bench plan --folder` prints for
// the same photographs, configuration and export folder: the window's model hands
// the planner the same facts, encoders, presets and existing names.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/VeltraneDirect/support/ChosenFolder.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

std::optional<Json> benchPlan(const std::vector<std::string>& arguments)
{
    std::string command = "'" VELTRANE_BENCH_TOOL "' plan";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return json::parse(output);
}

// What the window's reading of a source gives the planner, handed in directly.
QueuedSource readSource(int sequence, const fs::path& path)
{
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    QueuedSource source;
    source.id = "s" + std::to_string(sequence);
    source.sequence = sequence;
    source.url = path;
    source.status = QueuedSource::Status::ready();
    source.facts = SourceFacts::fromInspection(inspector.inspect(path), source.id, sequence, path.string(),
                                               fileDigest::sha256(path), false);
    source.fileSize = static_cast<std::int64_t>(fs::file_size(path));
    return source;
}

} // namespace

TEST(WorkspacePlanCommand, TheWindowPlansWhatTheBenchPrints)
{
    const TemporaryDirectory base;
    fs::create_directories(base / "photos");
    const std::vector<fs::path> photos{
        veltrane::testing::makeImage(base / "photos" / "beach.jpg", "-size 4000x3000 xc:skyblue"),
        veltrane::testing::makeImage(base / "photos" / "logo.png",
                                     "-size 300x300 xc:none -fill red -draw 'circle 150,150 150,60'"),
        veltrane::testing::makeImage(base / "photos" / "portrait.jpg", "-size 1200x1600 gradient:white-black"),
    };
    // Names already taken: a per-source folder with an output's name in it, and a hidden file.
    const fs::path exports = base / "exports";
    fs::create_directories(exports / "beach");
    writeFile(exports / "beach" / "beach-hero.jpg", "taken");
    writeFile(exports / ".hidden", "");
    fs::create_directories(exports / "logo");

    struct Case {
        ProductionRecipe::Workflow workflow;
        ExportConfiguration configuration;
    };
    ExportConfiguration web = defaultConfiguration(ProductionRecipe::Workflow::web);
    web.sourceScope = SourceScope::everyImage;
    ExportConfiguration single = defaultConfiguration(ProductionRecipe::Workflow::convert);
    writeFile(exports / "portrait.jpg", "taken");
    const std::vector<Case> cases = {
        {ProductionRecipe::Workflow::web, web},
        {ProductionRecipe::Workflow::convert, single},
        {ProductionRecipe::Workflow::optimise, defaultConfiguration(ProductionRecipe::Workflow::optimise)},
    };
    for (const Case& c : cases) {
        const fs::path configurationFile = base / "configuration.json";
        writeFile(configurationFile, json::writePretty(c.configuration.toJson()));
        std::vector<std::string> arguments{"--folder", exports.string(), configurationFile.string()};
        for (const fs::path& photo : photos)
            arguments.push_back(photo.string());
        const std::optional<Json> printed = benchPlan(arguments);
        ASSERT_TRUE(printed) << rawValue(c.workflow);

        WorkspaceModel::Environment environment;
        const auto queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
        environment.mainQueue = queue;
        environment.scheduler = std::make_shared<veltrane::direct::testing::FakeClock>();
        environment.workers = std::make_shared<WorkerPool>(1);
        const std::shared_ptr<WorkspaceModel> model = WorkspaceModel::create(environment);
        std::vector<QueuedSource> sources;
        for (std::size_t i = 0; i < photos.size(); ++i)
            sources.push_back(readSource(static_cast<int>(i) + 1, photos[i]));
        model->setSources(std::move(sources));
        model->setWorkflow(c.workflow);
        model->setConfiguration(c.configuration);
        // The folder's names are read on a thread of their own; their arrival replans.
        ASSERT_TRUE(veltrane::direct::testing::chooseExportFolder(*model, *queue, exports));
        ASSERT_FALSE(model->plan().outputs.empty());

        EXPECT_EQ(model->plan().document().toJson(), printed->at("plan")) << rawValue(c.workflow);
        EXPECT_EQ(model->preflight().document().toJson(), printed->at("preflight")) << rawValue(c.workflow);
        if (c.workflow == ProductionRecipe::Workflow::convert) {
            EXPECT_EQ(std::string(model->plan().output("s3::original")->relativePath), "portrait-2.jpg");
        }
    }
}
