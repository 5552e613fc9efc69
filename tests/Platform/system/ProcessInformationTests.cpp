// Host facts checked against independent sources: the uname tool, the
// kernel's memory total, and an affinity mask narrowed on one thread.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "Platform/system/ProcessInformation.h"

namespace veltrane::platform {
namespace {

std::string commandOutput(const char* command)
{
    std::string output;
    if (FILE* pipe = ::popen(command, "r")) {
        char buffer[256];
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
    ASSERT_GT(totalKiB, 0u);
    const std::uint64_t bytes = processInformation::physicalMemoryBytes();
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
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
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (::sched_setaffinity(0, sizeof one, &one) == 0)
            narrowed = processInformation::activeProcessorCount();
    }).join();
    EXPECT_EQ(narrowed, 1);
}

} // namespace
} // namespace veltrane::platform
