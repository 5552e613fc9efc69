// veltrane-bench workspace run as a user runs it: a folder and a FIFO imported
// through the headless window model, read, then exported; what it prints, what
// it writes and how it refuses.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

struct WorkspaceRun {
    int exitCode = -1;
    std::vector<Json> progress;
    // The sources and the report, printed over several lines after the progress.
    Json document;
    std::string errors;
};

WorkspaceRun runWorkspace(const std::vector<std::string>& arguments, const fs::path& errorsFile)
{
    std::string command = "'" VELTRANE_BENCH_TOOL "' workspace";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    WorkspaceRun run;
    FILE* pipe = popen((command + " 2>'" + errorsFile.string() + "'").c_str(), "r");
    if (!pipe)
        return run;
    std::string output;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.errors = readFile(errorsFile);
    std::string document;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        if (document.empty() && line.starts_with("{\""))
            run.progress.push_back(json::parse(line));
        else
            document += line + "\n";
    }
    if (document.find('{') != std::string::npos)
        run.document = json::parse(document);
    return run;
}

class BenchWorkspaceCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(photos);
        fs::create_directory(exports);
        ASSERT_TRUE(runTool("convert -seed 7 -size 320x240 plasma:fractal -blur 0x1 '" +
                            (photos / "dune.jpg").string() + "'"));
        ASSERT_TRUE(runTool("convert -seed 9 -size 300x200 plasma:fractal -depth 8 '" +
                            (photos / "storm.png").string() + "'"));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }

    WorkspaceRun run(const std::vector<std::string>& arguments) { return runWorkspace(arguments, work / "errors.txt"); }

    TemporaryDirectory work;
    fs::path photos = work / "photos";
    fs::path exports = work / "exports";
    fs::path fifo = work / "pipe.jpg";
};

} // namespace

TEST_F(BenchWorkspaceCommand, ImportsReadsThenExportsThroughTheWindowModel)
{
    const WorkspaceRun exported = run({"--export", exports.string(), "--workflow", "convert", "--limit", "1",
                                       photos.string(), fifo.string()});
    ASSERT_EQ(exported.exitCode, 0) << exported.errors;
    // The folder's images in natural order, then the FIFO, which fails without hanging the import.
    const Json expectedSources = Json::parse(R"([
        {"id": "s1", "path": ")" + (photos / "dune.jpg").string() + R"(", "status": "ready"},
        {"id": "s2", "path": ")" + (photos / "storm.png").string() + R"(", "status": "ready"},
        {"id": "s3", "path": ")" + fifo.string() + R"(", "status": "failed",
         "message": "The file could not be read."}])");
    EXPECT_EQ(exported.document.at("sources"), expectedSources);
    ASSERT_EQ(exported.progress.size(), 2u);
    EXPECT_EQ(exported.progress[0].at("outputID"), "s1::original");
    EXPECT_EQ(exported.progress[1].at("completed"), 2);
    const Json& report = exported.document.at("report").at("payload");
    EXPECT_EQ(report.at("totals").at("exported"), 2);
    EXPECT_EQ(report.at("maxConcurrency"), 1);
    EXPECT_TRUE(fs::exists(exports / "dune.jpg"));
    EXPECT_TRUE(fs::exists(exports / "storm.jpg"));
    const Json timings = json::parse(exported.errors.substr(0, exported.errors.find('\n')));
    EXPECT_GE(timings.at("mainQueueTasks").get<std::int64_t>(), 4);
    EXPECT_TRUE(timings.contains("exportSeconds"));

    // Without --export the sources are read and listed, and nothing is written.
    const WorkspaceRun imported = run({photos.string()});
    EXPECT_EQ(imported.exitCode, 0) << imported.errors;
    EXPECT_TRUE(imported.progress.empty());
    EXPECT_EQ(imported.document.at("sources").size(), 2u);
    EXPECT_FALSE(imported.document.contains("report"));
    EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 2);
}

TEST_F(BenchWorkspaceCommand, RefusalsExportNothing)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* error; // a part of standard error
    };
    const std::vector<Row> rows{
        {"no path", {"--export", exports.string()}, 2, "At least one path is needed."},
        {"folder missing", {"--export", (work / "nowhere").string(), photos.string()}, 2, "is not a folder."},
        {"unknown workflow", {"--workflow", "print", photos.string()}, 2, "Unknown workflow print."},
        {"limit not a number", {"--limit", "two", photos.string()}, 2, "--limit needs a whole number."},
        // Read, but nothing can be exported: the window's own reason, and no report.
        {"nothing readable", {"--export", exports.string(), fifo.string()}, 1, "No outputs are planned."},
    };
    for (const Row& row : rows) {
        const WorkspaceRun refused = run(row.arguments);
        EXPECT_EQ(refused.exitCode, row.exitCode) << row.name;
        EXPECT_NE(refused.errors.find(row.error), std::string::npos) << row.name << ": " << refused.errors;
        EXPECT_TRUE(refused.progress.empty()) << row.name;
        EXPECT_FALSE(refused.document.contains("report")) << row.name;
    }
    EXPECT_TRUE(fs::is_empty(exports));
}
