// veltrane-bench default-folder run as a user runs it, on a settings file of the
// test's own: the state a launch would find after each step, and errors as JSON.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/bench/tool/BenchToolRun.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Takes one settings file through a whole sequence: nothing remembered, a folder remembered, that
// folder renamed, a refused replacement and a reset. Each step is its own runBench call, and the
// steps share the settings path and the folders under the root, so their order matters. The
// helpers build the two sides of a comparison: the JSON the tool printed and the URL text expected
// for a path.
Json printed(const ToolRun& run) { return Json::parse(run.output()); }

std::string url(const fs::path& path) { return FileURL::fromPath(path).text(); }

} // namespace

TEST(BenchDefaultFolderCommand, RemembersResolvesAndResetsThroughTheSettingsFile)
{
    TemporaryDirectory root;
    fs::create_directories(root / "Exports");
    const std::string settings = (root / "settings" / "Veltrane.conf").string();

    // Neither the settings file nor its parent directory has been made at this point, so resolve
    // has to treat a missing file as notSet and still exit with 0.
    ToolRun run = runBench({"default-folder", "--settings", settings, "resolve"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(printed(run), Json::parse(R"({"state": {"notSet": {}}})"));

    run = runBench({"default-folder", "--settings", settings, "remember", (root / "Exports").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output();
    EXPECT_EQ(printed(run), (Json{{"state", {{"available", {{"url", url(root / "Exports")}}}}}}));
    EXPECT_TRUE(fs::exists(settings));

    // After the rename the remembered path no longer exists. Resolve has to find the same
    // directory under its new name and give the old path as movedFrom.
    fs::rename(root / "Exports", root / "Renamed");
    run = runBench({"default-folder", "--settings", settings, "resolve"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(printed(run), (Json{{"state",
                                   {{"available",
                                     {{"url", url(root / "Renamed")}, {"movedFrom", (root / "Exports").string()}}}}}}));

    // A refusal leaves the remembered folder in place.
    run = runBench({"default-folder", "--settings", settings, "remember", (root / "absent").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(printed(run), Json::parse(R"({"category": "permissionDenied",
        "message": "A bookmark could not be created for the selected location.", "context": {}})"));
    run = runBench({"default-folder", "--settings", settings, "resolve"});
    EXPECT_EQ(printed(run)["state"]["available"]["url"], url(root / "Renamed"));

    run = runBench({"default-folder", "--settings", settings, "reset"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(printed(run), Json::parse(R"({"state": {"notSet": {}}})"));

    // A malformed command line exits with 2, unlike the refused folder above, which exits with 1.
    // The last row has valid words in the wrong order: --settings has to come before the action.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"default-folder"},
             {"default-folder", "--settings", settings},
             {"default-folder", "--settings", settings, "remember"},
             {"default-folder", "--settings", settings, "forget"},
             {"default-folder", "resolve", "--settings", settings}})
        EXPECT_EQ(runBench(arguments).exitCode, 2);
}
