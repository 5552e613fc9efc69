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
// admit past the container's limit, where the kernel ends the export.
TEST(MemoryFacts, PhysicalMemoryIsTheSmallerOfTheMachineAndTheContainer)
{
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        std::string title;
        std::uint64_t installed;
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> footprint;
        MemoryFacts facts;
    };
    const std::vector<Case> cases{
        {"no container", 16 * GiB, std::nullopt, 300'000'000, {16LL << 30, 300'000'000}},
        {"a container smaller than the machine", 16 * GiB, 4 * GiB, 300'000'000, {4LL << 30, 300'000'000}},
        {"a container larger than the machine", 16 * GiB, 64 * GiB, std::nullopt, {16LL << 30, 0}},
        {"counts beyond 64 signed bits", std::numeric_limits<std::uint64_t>::max(), std::nullopt,
         std::numeric_limits<std::uint64_t>::max(),
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(MemoryFacts::from(testCase.installed, testCase.limit, testCase.footprint), testCase.facts)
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
