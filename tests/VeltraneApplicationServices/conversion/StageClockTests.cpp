/*
 * Checks that the clock hands back a body's value with its elapsed seconds, or the seconds alone
 * for a body that returns nothing, and lets whatever the body throws reach the caller. The timings
 * are lower bounds only, since a sleep may last longer than asked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "VeltraneApplicationServices/conversion/StageClock.h"
#include "VeltraneEngine/foundation/EngineError.h"

using namespace veltrane;
using namespace std::chrono_literals;

TEST(StageClock, ReturnsTheValueAndTheSecondsOfTheBody)
{
    const StageClock clock;
    // A value that can only be moved comes out whole.
    auto measured = clock.measure([] {
        std::this_thread::sleep_for(20ms);
        return std::make_unique<int>(7);
    });
    ASSERT_TRUE(measured.value);
    EXPECT_EQ(*measured.value, 7);
    EXPECT_GE(measured.seconds, 0.02);

    const double seconds = clock.measure([] { std::this_thread::sleep_for(10ms); });
    EXPECT_GE(seconds, 0.01);
}

TEST(StageClock, SecondsKeepTheFractionOfLongDurations)
{
    EXPECT_EQ(StageClock::seconds(0ns), 0.0);
    EXPECT_EQ(StageClock::seconds(1500ms), 1.5);
    // One microsecond on top of a whole day must survive the conversion; the sum has no exact
    // binary form, hence the comparison within a few units in the last place.
    EXPECT_DOUBLE_EQ(StageClock::seconds(86400s + 1us), 86400.000001);
}

TEST(StageClock, AFailingBodyPassesItsFailureOn)
{
    const StageClock clock;
    const EngineError refusal(EngineError::Category::sourceChanged, "changed");
    try {
        (void)clock.measure([&]() -> int { throw refusal; });
        ADD_FAILURE() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, refusal);
    }
    // A failure that is no EngineError must come through with its own type too.
    EXPECT_THROW(clock.measure([] { throw std::system_error(std::make_error_code(std::errc::io_error)); }),
                 std::system_error);
}
