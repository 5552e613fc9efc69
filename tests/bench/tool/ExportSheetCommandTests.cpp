// veltrane-bench export-sheet run as the sheet benchmark runs it: two photographs
// made with ImageMagick exported from the sheet with the limit stored as the
// user's, and its refusal of bad arguments.

#include <gtest/gtest.h>

#include <filesystem>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/bench/tool/BenchToolRun.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

// Exports two photographs through the sheet with a limit of one, then checks the single line of
// JSON printed and the files in the folder. The same test ends with two commands that must be
// refused with exit code 2: one names a missing folder, the other gives no source.
TEST(BenchExportSheetCommand, ExportsFromTheSheetAndReportsTheHeartbeat)
{
    TemporaryDirectory work;
    const fs::path folder = work / "exports";
    fs::create_directory(folder);
    ASSERT_TRUE(runTool("convert -seed 4 -size 320x240 plasma:fractal -blur 0x1 '" + (work / "dune.jpg").string() + "'"));
    ASSERT_TRUE(runTool("convert -seed 6 -size 300x200 plasma:fractal '" + (work / "storm.jpg").string() + "'"));

    const ToolRun run = runBench({"export-sheet", "--folder", folder.string(), "--limit", "1",
                                  (work / "dune.jpg").string(), (work / "storm.jpg").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output();
    // Unlike the export command, this one prints its result as one line, so anything more on the
    // output fails here before the line is parsed.
    ASSERT_EQ(run.lines.size(), 1u) << run.output();
    const Json result = json::parse(run.lines[0]);
    EXPECT_EQ(result.at("exported"), 2);
    EXPECT_EQ(result.at("maxConcurrency"), 1);
    EXPECT_EQ(result.at("sentence"), "2 output(s) exported and verified.");
    EXPECT_GT(result.at("heartbeats").get<int>(), 0);
    // The wall time also covers what happens around the export, so it can equal the export time
    // but never be shorter.
    EXPECT_GE(result.at("wallSeconds").get<double>(), result.at("exportSeconds").get<double>());
    EXPECT_TRUE(fs::exists(folder / "dune.jpg"));
    EXPECT_TRUE(fs::exists(folder / "storm.jpg"));

    EXPECT_EQ(runBench({"export-sheet", "--folder", (work / "nowhere").string(), (work / "dune.jpg").string()}).exitCode,
              2);
    EXPECT_EQ(runBench({"export-sheet", "--folder", folder.string()}).exitCode, 2);
}
