/*
 * Checks how a signed byte count becomes text with a unit, including rounding, singular and
 * plural, and negative counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Platform/system/ByteCountFormat.h"

using namespace veltrane::platform;

TEST(ByteCountFormat, MemoryCountsInPowersOf1024)
{
    struct Case {
        std::int64_t bytes;
        std::string text;
    };
    // 160,000,000 / 1024² is 152.59, shown with one decimal; 6,571,947,673 / 1024³ is 6.12, shown
    // with two. The smallest int64 has no positive counterpart, so its sign can't simply be
    // negated away.
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1'048'575, "1 MB"}, // 1023.999 KB rounds up into the next unit
        {160'000'000, "152.6 MB"},
        {8LL << 30, "8 GB"},
        {6'571'947'673, "6.12 GB"},
        {(3LL << 40) + (1LL << 39), "3.5 TB"},
        {-2048, "-2 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-8192 PB"},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(byteCountFormat::memory(testCase.bytes), testCase.text) << testCase.bytes;
}
