// veltrane-bench memory run as a user runs it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"

using namespace veltrane;

namespace {

struct MemoryRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

MemoryRun runMemory(const std::string& arguments)
{
    MemoryRun run;
    FILE* pipe = popen(("'" VELTRANE_BENCH_TOOL "' memory " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return run;
    std::string output;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        run.lines.push_back(output.substr(start, end - start));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return run;
}

} // namespace

TEST(BenchMemoryCommand, PrintsTheBudgetsStartingPoint)
{
    const MemoryRun run = runMemory("");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const Json summary = json::parse(run.lines[0]);
    const std::int64_t ram = summary.at("ramBytes").get<std::int64_t>();
    const std::int64_t physical = summary.at("facts").at("physicalMemoryBytes").get<std::int64_t>();
    EXPECT_GT(ram, 0);
    if (summary.at("cgroupLimitBytes").is_null())
        EXPECT_EQ(physical, ram);
    else
        EXPECT_EQ(physical, std::min(ram, summary.at("cgroupLimitBytes").get<std::int64_t>()));
    EXPECT_GT(summary.at("facts").at("processFootprintBytes").get<std::int64_t>(), 0);
    EXPECT_GT(summary.at("capacityBytes").get<std::int64_t>(), 0);
    EXPECT_LE(summary.at("capacityBytes").get<std::int64_t>(), physical);
    const std::string level = summary.at("level");
    EXPECT_TRUE(level == "normal" || level == "warning" || level == "critical") << level;
    const std::string source = summary.at("source");
    EXPECT_TRUE(source == "psi-trigger" || source == "psi-poll" || source == "none") << source;
}

TEST(BenchMemoryCommand, WatchesForTheTimeAskedAndRefusesBadArguments)
{
    const auto start = std::chrono::steady_clock::now();
    const MemoryRun run = runMemory("--watch 0.3");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_GE(run.lines.size(), 1u);
    // Every line after the summary is one change of level.
    for (std::size_t line = 1; line < run.lines.size(); ++line)
        EXPECT_EQ(json::parse(run.lines[line]).size(), 1u) << run.lines[line];

    EXPECT_EQ(runMemory("--watch").exitCode, 2);
    EXPECT_EQ(runMemory("--watch -1").exitCode, 2);
    EXPECT_EQ(runMemory("--watch soon").exitCode, 2);
    EXPECT_EQ(runMemory("--wait 1").exitCode, 2);
}
