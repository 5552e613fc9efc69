/*
 * Checks that a kernel release text is cut to three numbers: missing ones become 0, and a fourth
 * is dropped.
 */
#include <gtest/gtest.h>

#include "Platform/system/SystemVersion.h"

namespace veltrane::platform {
namespace {

TEST(SystemVersion, ReleaseTextsGiveThreeNumbers)
{
    struct Case {
        const char* release;
        const char* numbers;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"6.8", "6.8.0"},
        {"6", "6.0.0"},
        {"", "0.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemVersion::fromRelease(c.release).numbers(), c.numbers) << c.release;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(SystemVersion::current().text().rfind("Linux ", 0), 0u);
}

} // namespace
} // namespace veltrane::platform
