// File sizes in decimal multiples, without the locale, including the roundings
// that carry into the next unit.

#include <gtest/gtest.h>

#include <limits>

#include "VeltraneDirect/presentation/ByteCountText.h"

using veltrane::direct::byteCountText;

TEST(ByteCountText, DecimalMultiples)
{
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"}, // 1,000 KB read as the next unit
        {5'000'000, "5 MB"},
        {4'200'000, "4.2 MB"},
        {4'249'999, "4.2 MB"},
        {4'250'000, "4.3 MB"}, // exactly half, decided in integers
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'500'000'000, "1.5 GB"},
        {2'000'000'000'000, "2 TB"},
        {-4'200'000, "-4.2 MB"},
        {std::numeric_limits<std::int64_t>::max(), "9.2 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.2 EB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(byteCountText(bytes), text) << bytes;
    }
}
