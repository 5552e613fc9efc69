// veltrane-bench memory run as a user runs it.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;

namespace {

// Runs the memory command and checks the JSON it prints, one value to a line: a summary first,
// then any changes of level while watching. runMemory starts the tool through a shell and splits
// its output for the first two tests. The last test builds a memory cgroup, fills most of it with
// a neighbour process and runs the tool inside, with limits sized from the tool's own peak memory.
// That test needs a v1 hierarchy it can write to and skips itself elsewhere.
struct MemoryRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

// The arguments reach the shell unquoted, so one string such as "--watch 0.3" becomes two words.
// Standard error is discarded, and the exit code stays -1 if the pipe cannot be opened or the
// command does not exit normally.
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
    // A newline at the end adds no empty last line, so the size of lines is the number of lines
    // printed.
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
    // The smaller of the two counts: with 16 GiB of RAM and a 512 MiB limit the physical memory is
    // 512 MiB. A null limit means that the RAM alone decides.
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
    const std::string capacitySource = summary.at("capacitySource");
    EXPECT_TRUE(capacitySource == "physical-memory" || capacitySource == "cgroup-limit" ||
                capacitySource == "cgroup-v1-usage" || capacitySource == "cgroup-v2-usage")
        << capacitySource;
    EXPECT_TRUE(summary.contains("cgroupSource"));
}

TEST(BenchMemoryCommand, WatchesForTheTimeAskedAndRefusesBadArguments)
{
    // Taken before the launch, so the time measured includes starting the tool. Only a lower bound
    // is checked, as a busy machine can make the run longer.
    const auto start = std::chrono::steady_clock::now();
    const MemoryRun run = runMemory("--watch 0.3");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_GE(run.lines.size(), 1u);
    // Every line after the summary is one change of level.
    for (std::size_t line = 1; line < run.lines.size(); ++line)
        EXPECT_EQ(json::parse(run.lines[line]).size(), 1u) << run.lines[line];

    // In turn: a missing value, a negative one, one that is not a number, and an unknown option.
    EXPECT_EQ(runMemory("--watch").exitCode, 2);
    EXPECT_EQ(runMemory("--watch -1").exitCode, 2);
    EXPECT_EQ(runMemory("--watch soon").exitCode, 2);
    EXPECT_EQ(runMemory("--wait 1").exitCode, 2);
}

// Inside a memory cgroup made for the test (v1 here, where the machine mounts
// it; skipped where no cgroup can be made): the capacity and the level come
// from the cgroup, and a neighbour's memory is not counted as free.
TEST(BenchMemoryCommand, InsideAMemoryCgroupTheCgroupSpeaks)
{
    std::string mount;
    {
        FILE* table = std::fopen("/proc/self/mountinfo", "r");
        ASSERT_NE(table, nullptr);
        char line[4096];
        while (mount.empty() && std::fgets(line, sizeof line, table)) {
            const std::string text(line);
            // In mountinfo the file system type, the source and the options follow the dash.
            // Searching for memory from there on keeps a mount path that contains the word from
            // matching.
            const std::size_t dash = text.find(" - cgroup cgroup ");
            if (dash != std::string::npos && text.find("memory", dash) != std::string::npos) {
                // Skipping four spaces leads to the fifth field, the mount point: in "36 25 0:31 /
                // /sys/fs/cgroup/memory rw" that is /sys/fs/cgroup/memory.
                std::size_t start = 0;
                for (int field = 0; field < 4; ++field)
                    start = text.find(' ', start) + 1;
                mount = text.substr(start, text.find(' ', start) - start);
            }
        }
        std::fclose(table);
    }
    const std::string group = mount + "/veltrane-test-" + std::to_string(::getpid());
    // An empty mount is tested first, so mkdir is never tried at the root of the file system. The
    // process number in the name keeps test processes running at once apart.
    if (mount.empty() || ::mkdir(group.c_str(), 0755) != 0)
        GTEST_SKIP() << "no v1 memory cgroup can be made here";
    const auto write = [](const std::string& path, const std::string& text) {
        FILE* file = std::fopen(path.c_str(), "w");
        const bool written = file && std::fputs(text.c_str(), file) >= 0;
        // Output is buffered, so the kernel's refusal of a cgroup value may show only when fclose
        // flushes it. The file is closed even if fputs failed.
        return file && std::fclose(file) == 0 && written;
    };
    // The tool needs about 30 MiB beside the neighbour, a sanitizer build several hundred.
    // The neighbour holds more than 60 % of the limit whatever the tool's size, so that what
    // the cgroup has left, not 40 % of its limit, bounds the capacity.
    ASSERT_EQ(runMemory("").exitCode, 0);
    // RUSAGE_CHILDREN covers only children already waited for, so the run just above has to come
    // first. Linux gives ru_maxrss in KiB; the shift by 10 turns it into bytes.
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    const std::int64_t toolPeak = static_cast<std::int64_t>(children.ru_maxrss) << 10;
    // With a tool peak of 30 MiB the room is 162 MiB, the neighbour 350 and the limit 512, of
    // which the neighbour holds 68 %. With a peak of 300 MiB they become 360, 720 and 1080, or 67
    // %.
    const std::int64_t room = std::max<std::int64_t>(162ll << 20, toolPeak + (60ll << 20));
    const std::int64_t neighbour = std::max<std::int64_t>(350ll << 20, 2 * room);
    const std::int64_t limit = neighbour + room;
    ASSERT_TRUE(write(group + "/memory.limit_in_bytes", std::to_string(limit)));
    // The shell joins the cgroup, a neighbour there takes its share, then the tool runs beside it.
    const veltrane::testing::TemporaryDirectory folder;
    const std::string ready = (folder / "ready").string();
    // The shell has to join the cgroup before it starts anything, since children inherit it. It
    // then waits up to 10 seconds, 200 times 0.05, for the neighbour to report that it holds its
    // memory. The processes left are killed at the end because a cgroup with members cannot be
    // removed.
    ASSERT_TRUE(write((folder / "run.sh").string(),
                      "echo $$ > " + group + "/cgroup.procs || exit 1\n"
                      "python3 -c 'import time; held = b\"x\" * " + std::to_string(neighbour) + "; print(\"ready\", flush=True); "
                      "time.sleep(60)' > " + ready + " &\n"
                      "neighbour=$!\n"
                      "for i in $(seq 200); do grep -q ready " + ready + " && break; sleep 0.05; done\n"
                      "grep -q ready " + ready + " || { echo no neighbour; kill $neighbour; exit 0; }\n"
                      "'" VELTRANE_BENCH_TOOL "' memory\n"
                      "kill $neighbour\n"
                      // A python3 that is a version manager's shim leaves the interpreter behind.
                      "for pid in $(cat " + group + "/cgroup.procs); do [ $pid = $$ ] || kill $pid; done\n"));
    FILE* pipe = popen(("sh " + (folder / "run.sh").string() + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    pclose(pipe);
    // Killed processes may take a moment to leave the cgroup, and rmdir fails until they have, so
    // it is tried for up to 5 seconds.
    for (int attempt = 0; attempt < 100 && ::rmdir(group.c_str()) != 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Checked only after the cgroup has been removed, so a skipped test leaves none behind.
    if (output.starts_with("no neighbour"))
        GTEST_SKIP() << "python3 could not hold the neighbour's memory";
    const Json summary = json::parse(output.substr(0, output.find('\n')));
    ASSERT_FALSE(summary.at("cgroup").is_null()) << output;
    EXPECT_EQ(summary.at("cgroup").at("hierarchy"), "v1");
    EXPECT_EQ(summary.at("cgroup").at("limitBytes"), limit);
    EXPECT_GE(summary.at("cgroup").at("usageBytes").get<std::int64_t>(), neighbour);
    // 40 % of a 512 MiB limit would be 205 MiB; a 350 MiB neighbour leaves about 160 MiB.
    EXPECT_EQ(summary.at("capacitySource"), "cgroup-v1-usage");
    // The difference is the room, and the tool's own use has to come off it too, hence strictly
    // less. In the 512 MiB case 40 % of the limit, about 205 MiB, would exceed the 162 MiB and
    // fail.
    EXPECT_LT(summary.at("capacityBytes").get<std::int64_t>(), limit - neighbour);
    EXPECT_EQ(summary.at("cgroupSource"), "cgroup-v1-notifications");
}
