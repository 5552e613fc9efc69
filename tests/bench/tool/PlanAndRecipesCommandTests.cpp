// veltrane-bench plan and recipes refuse unusable files and folders with the
// project's own errors, as a window would, not with a library's exception text.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/bench/tool/BenchToolRun.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Gives the plan and recipes commands folders and files they cannot use and checks the exit code,
// category and message of the JSON error. This configuration is valid and the same for each plan
// case, so only the folder can make a case fail. The recipes test needs no configuration: it
// builds its unusable files itself and expects one and the same error for them.
const std::string configuration = R"({
    "destinations": [{"preset": {"id": "instagram.post.square", "version": 1}}],
    "fit": "fit", "upscaling": "prohibited", "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
    "background": {"transparent": {}}, "format": {"perDestination": {}}, "colour": "preserve",
    "optimisation": {"intelligent": {}}, "metadataOnly": false, "naming": "{name}",
    "folders": "perDestination", "collisions": "unique"})";

} // namespace

TEST(PlanCommand, AnUnusableFolderIsTheDestinationsOwnRefusal)
{
    TemporaryDirectory folder;
    const fs::path config = folder / "config.json";
    writeFile(config, configuration);
    writeFile(folder / "file.txt", "x");
    fs::create_directory(folder / "exports");

    struct Case {
        const char* what;
        fs::path folder;
        int exitCode;
        std::string message;
    };
    // The usable folder is the control: it shows that the refusals come from the folder and not
    // from the configuration.
    const Case cases[] = {
        {"missing", folder / "nowhere", 1, "Destination folder does not exist."},
        {"a file", folder / "file.txt", 1, "Destination folder path is not a folder."},
        {"a folder", folder / "exports", 0, ""},
    };
    for (const Case& c : cases) {
        const ToolRun run = runBench({"plan", "--folder", c.folder.string(), config.string()});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
        // A successful run prints no error to compare, so the checks below are for the refusals
        // only.
        if (c.exitCode == 0)
            continue;
        const Json error = json::parse(run.output());
        EXPECT_EQ(error.value("category", ""), "invalidRequest") << c.what;
        EXPECT_EQ(error.value("message", ""), c.message) << c.what;
    }
}

TEST(RecipesCommand, ImportsOnlyRegularFilesOfAtMostSixteenMebibytes)
{
    TemporaryDirectory folder;
    fs::create_directory(folder / "recipes");
    fs::create_directory(folder / "a folder.json");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The
    // command has to refuse it by its type, or this test would hang.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    // One byte over the limit, 16777217 bytes, so a check that is off by one would let it through.
    writeFile(folder / "large.json", std::string(16 * 1024 * 1024 + 1, ' '));
    // The first three exist but must be refused for their type or size; missing.json is never
    // made. The names all end in .json, so the extension cannot be the reason.
    for (const char* name : {"a folder.json", "pipe.json", "large.json", "missing.json"}) {
        const ToolRun run = runBench({"recipes", (folder / "recipes").string(), "--import", (folder / name).string()});
        EXPECT_EQ(run.exitCode, 1) << name;
        const Json error = json::parse(run.output());
        EXPECT_EQ(error.value("category", ""), "invalidInput") << name;
        EXPECT_EQ(error.value("message", ""), "The file could not be read.") << name;
    }
}
