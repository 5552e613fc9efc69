#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Platform/system/ProcessInformation.h"
#include "VeltraneApplicationServices/jobs/MemoryFacts.h"

using namespace veltrane;

// Counting all of the machine's memory inside a smaller container let the budget
// admit past the container's limit, where the kernel ends the export; counting
// all of the limit let it admit into memory a neighbour in the cgroup held.
TEST(MemoryFacts, PhysicalMemoryIsTheSmallerOfTheMachineAndTheContainer)
{
    constexpr std::uint64_t GiB = 1ull << 30;
    using Container = MemoryFacts::Container;
    struct Case {
        std::string title;
        std::uint64_t installed;
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> footprint;
        std::optional<Container> container;
        MemoryFacts facts;
    };
    const std::vector<Case> cases{
        {"no container", 16 * GiB, std::nullopt, 300'000'000, std::nullopt, {16LL << 30, 300'000'000, std::nullopt}},
        {"a container smaller than the machine", 16 * GiB, 4 * GiB, 300'000'000, std::nullopt,
         {4LL << 30, 300'000'000, std::nullopt}},
        {"a container larger than the machine", 16 * GiB, 64 * GiB, std::nullopt, std::nullopt,
         {16LL << 30, 0, std::nullopt}},
        {"counts beyond 64 signed bits", std::numeric_limits<std::uint64_t>::max(), std::nullopt,
         std::numeric_limits<std::uint64_t>::max(), std::nullopt,
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), std::nullopt}},
        // 1 GiB with a 740 MB neighbour: the program may hold what the neighbour leaves.
        {"a neighbour in the cgroup", 16 * GiB, GiB, 60'000'000, Container{GiB, 800'000'000},
         {1LL << 30, 60'000'000, (1LL << 30) - 740'000'000}},
        {"the program alone in the cgroup", 16 * GiB, GiB, 60'000'000, Container{GiB, 60'000'000},
         {1LL << 30, 60'000'000, 1LL << 30}},
        // A footprint counted larger than the cgroup's usage (it includes swap) leaves no one else.
        {"a footprint above the usage", 16 * GiB, GiB, 90'000'000, Container{GiB, 80'000'000},
         {1LL << 30, 90'000'000, 1LL << 30}},
        {"others beyond the limit", 16 * GiB, GiB, 0, Container{GiB, 2 * GiB}, {1LL << 30, 0, 0}},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(MemoryFacts::from(testCase.installed, testCase.limit, testCase.footprint, testCase.container),
                  testCase.facts)
            << testCase.title;
}

TEST(MemoryFacts, CurrentReadsThisProcess)
{
    const MemoryFacts facts = MemoryFacts::current();
    EXPECT_GT(facts.physicalMemoryBytes, 0);
    EXPECT_LE(static_cast<std::uint64_t>(facts.physicalMemoryBytes), platform::processInformation::physicalMemoryBytes());
    EXPECT_GT(facts.processFootprintBytes, 0);
    EXPECT_LT(facts.processFootprintBytes, facts.physicalMemoryBytes);
    EXPECT_EQ(MemoryFacts::fromJson(facts.toJson()), facts);
}
