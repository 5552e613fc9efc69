// Host facts checked against independent sources: the uname tool, the
// kernel's memory total, and an affinity mask narrowed on one thread.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "Platform/system/ProcessInformation.h"
#include "tests/support/TemporaryDirectory.h"

namespace veltrane::platform {
namespace {

// Runs a command through the shell and returns its standard output without trailing newlines and
// spaces. A command that can't be started gives an empty string, so callers must check for that
// before comparing.
std::string commandOutput(const char* command)
{
    std::string output;
    if (FILE* pipe = ::popen(command, "r")) {
        char buffer[256];
        // Output longer than the buffer arrives in pieces and is joined, so no line is cut.
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

TEST(ProcessInformation, ArchitectureIsTheMachinesOwn)
{
    const std::string machine = commandOutput("uname -m");
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(processInformation::architecture(), machine);
}

TEST(ProcessInformation, PhysicalMemoryIsTheKernelsTotal)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    std::uint64_t totalKiB = 0;
    while (std::getline(meminfo, line))
        if (line.rfind("MemTotal:", 0) == 0)
            std::istringstream(line.substr(9)) >> totalKiB;
    // Stays 0 if the file or its line can't be read; stopping here keeps the comparison below from
    // running against nothing.
    ASSERT_GT(totalKiB, 0u);
    const std::uint64_t bytes = processInformation::physicalMemoryBytes();
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
    // Both totals are unsigned, so the smaller is taken from the larger; a plain difference could
    // wrap to a huge number. They may differ by up to one page.
    EXPECT_LE(bytes > totalKiB * 1024 ? bytes - totalKiB * 1024 : totalKiB * 1024 - bytes, page);
}

TEST(ProcessInformation, ActiveProcessorsFollowTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(processInformation::activeProcessorCount(), CPU_COUNT(&all));

    // A thread of its own narrowed to one processor: the count is the mask's,
    // not the machine's online count.
    std::int64_t narrowed = -1;
    // On Linux the affinity mask belongs to a thread, so narrowing it here leaves the test's main
    // thread as it was.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first processor the process may already use; processor 0 need not be in the
        // mask.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        // If the mask can't be set, narrowed stays -1 and the check after the join fails.
        if (::sched_setaffinity(0, sizeof one, &one) == 0)
            narrowed = processInformation::activeProcessorCount();
    }).join();
    EXPECT_EQ(narrowed, 1);
}

// A sysfs tree of processors: each with its package, core and, when given, capacity.
struct Processor {
    int number;
    int package;
    int core;
    int capacity = 0; // 0: the file is absent
};

// Lays the files in sysfs's layout, each number followed by a newline. A capacity of 0 writes no
// file, which is how a machine without that information looks.
void writeProcessors(const std::filesystem::path& root, const std::vector<Processor>& processors)
{
    for (const Processor& processor : processors) {
        const auto folder = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(processor.number));
        std::filesystem::create_directories(folder / "topology");
        testing::writeFile(folder / "topology/physical_package_id", std::to_string(processor.package) + "\n");
        testing::writeFile(folder / "topology/core_id", std::to_string(processor.core) + "\n");
        if (processor.capacity > 0)
            testing::writeFile(folder / "cpu_capacity", std::to_string(processor.capacity) + "\n");
    }
}

TEST(ProcessInformation, PerformanceCoresAreThePhysicalCoresOfTheFastestKind)
{
    struct Row {
        const char* name;
        std::vector<Processor> processors;
        const char* coreList; // sys/devices/cpu_core/cpus; null: absent
        std::vector<int> affinity;
        std::optional<std::int64_t> cores;
    };
    // A physical core is a distinct pair of package and core. In the first row four processors
    // share two pairs, giving 2; with two packages the same core numbers make 4 pairs. Where
    // capacities differ, only the highest among the allowed processors counts, so a mask of just
    // the little cores gives 2 and not 0. In the hybrid row all capacities are equal and would
    // give 4 cores; the list 0-3 leaves cores 0 and 1, giving 2.
    const std::vector<Row> rows{
        {"two hyper-threads per core", {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}}, nullptr, {0, 1, 2, 3}, 2},
        {"two packages with the same core ids", {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}}, nullptr, {0, 1, 2, 3}, 4},
        {"big cores by capacity",
         {{0, 0, 0, 446}, {1, 0, 1, 446}, {2, 0, 2, 1024}, {3, 0, 3, 1024}, {4, 0, 4, 1024}},
         nullptr,
         {0, 1, 2, 3, 4},
         3},
        {"only little cores allowed", {{0, 0, 0, 446}, {1, 0, 1, 446}, {2, 0, 2, 1024}}, nullptr, {0, 1}, 2},
        {"the hybrid core list decides",
         {{0, 0, 0, 1024}, {1, 0, 0, 1024}, {2, 0, 1, 1024}, {3, 0, 1, 1024}, {4, 0, 8, 1024}, {5, 0, 9, 1024}},
         "0-3\n",
         {0, 1, 2, 3, 4, 5},
         2},
        {"outside the affinity mask", {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}, nullptr, {2}, 1},
        {"no topology", {}, nullptr, {0, 1}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TemporaryDirectory root;
        writeProcessors(root.path(), row.processors);
        // The folder is made only with a list, so in the other rows the file is absent, not empty.
        if (row.coreList) {
            std::filesystem::create_directories(root / "sys/devices/cpu_core");
            testing::writeFile(root / "sys/devices/cpu_core/cpus", row.coreList);
        }
        EXPECT_EQ(processInformation::performanceCoreCount(root.path(), row.affinity), row.cores);
    }

    // This machine: at least one core and no more than the processors it may use.
    const std::optional<std::int64_t> here = processInformation::performanceCoreCount();
    if (here) {
        EXPECT_GE(*here, 1);
        // Each counted core has at least one processor this thread may use, so there can't be more
        // cores than processors.
        EXPECT_LE(*here, processInformation::activeProcessorCount());
    }
}

TEST(ProcessInformation, ProcessorListsAsTheKernelWritesThem)
{
    EXPECT_EQ(processInformation::parseProcessorList("0-3,8,10-11\n"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
    EXPECT_EQ(processInformation::parseProcessorList("5"), std::vector<int>{5});
    // An empty list is valid and gives no processors, unlike malformed text, which gives no list.
    EXPECT_EQ(processInformation::parseProcessorList("\n"), std::vector<int>{});
    // One bad item refuses the whole text: a descending range, an empty item, an open range or a
    // letter never yields the part that could be read.
    for (const char* malformed : {"3-1", "a", "1,,2", "1-", "-1", "2-x"})
        EXPECT_EQ(processInformation::parseProcessorList(malformed), std::nullopt) << malformed;
}

} // namespace
} // namespace veltrane::platform
