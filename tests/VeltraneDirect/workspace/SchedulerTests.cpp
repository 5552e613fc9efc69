// The fake clock stands in for the application's timers in every headless test,
// so it must keep the scheduler's promises: order, cancellation, never early.
#include "tests/VeltraneDirect/support/FakeClock.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrane::direct::testing {
namespace {

using namespace std::chrono_literals;

// The handles are kept in named variables because dropping one cancels its call. A negative delay
// counts as zero, so "now" runs at 0 in the first step.
TEST(FakeClock, RunsCallsAtTheirDueTimeEarliestFirstAndTiesInOrderScheduled)
{
    FakeClock clock;
    std::vector<std::string> ran;
    auto record = [&](std::string name) {
        // The name is captured by copy because the parameter is gone by the time the call runs.
        return [&, name] { ran.push_back(name + "@" + std::to_string(clock.now() / 1ms)); };
    };
    const auto late = clock.after(300ms, record("late"));
    const auto first = clock.after(100ms, record("first"));
    const auto tie = clock.after(100ms, record("tie"));
    const auto negative = clock.after(-5ms, record("now"));

    clock.advance(99ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"now@0"}));
    clock.advance(1ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"now@0", "first@100", "tie@100"}));
    // Ends at 100 + 1000 = 1100 ms, yet "late" records 300: during a call the clock reads that
    // call's due time, not the end of the step.
    clock.advance(1s);
    EXPECT_EQ(ran.back(), "late@300");
    EXPECT_EQ(clock.now(), 1100ms);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(FakeClock, CallsScheduledByACallRunWhenTheyFallWithinTheStep)
{
    FakeClock clock;
    std::vector<std::chrono::nanoseconds> ranAt;
    // Declared outside the callback, or the inner call would be cancelled as soon as the outer one
    // returned.
    Scheduler::Handle inner;
    const auto outer = clock.after(100ms, [&] {
        ranAt.push_back(clock.now());
        inner = clock.after(50ms, [&] { ranAt.push_back(clock.now()); });
    });
    // The inner call is due at 100 + 50 = 150 ms, counted from when the outer one ran, so it waits
    // past 140.
    clock.advance(140ms);
    EXPECT_EQ(ranAt, (std::vector<std::chrono::nanoseconds>{100ms}));
    clock.advance(10ms);
    EXPECT_EQ(ranAt, (std::vector<std::chrono::nanoseconds>{100ms, 150ms}));
}

TEST(SchedulerHandle, CancellingDestroyingOrReplacingStopsTheCall)
{
    FakeClock clock;
    int ran = 0;
    auto count = [&] { ++ran; };

    auto cancelled = clock.after(10ms, count);
    cancelled.cancel();
    { const auto dropped = clock.after(10ms, count); }
    auto replaced = clock.after(10ms, count);
    replaced = clock.after(20ms, count); // the first call is gone, the second stays
    auto moved = clock.after(10ms, count);
    const Scheduler::Handle kept = std::move(moved);
    EXPECT_FALSE(moved);

    // Five calls were scheduled; left are the 20 ms replacement and the one whose handle was
    // moved.
    EXPECT_EQ(clock.pending(), 2u);
    clock.advance(1s);
    EXPECT_EQ(ran, 2);
}

TEST(SchedulerHandle, CancellingAfterTheCallRanOrAfterTheClockWentIsHarmless)
{
    int ran = 0;
    Scheduler::Handle outlives;
    {
        FakeClock clock;
        auto handle = clock.after(1ms, [&] { ++ran; });
        const auto other = clock.after(5ms, [&] { ++ran; });
        clock.advance(2ms);
        handle.cancel();
        EXPECT_EQ(clock.pending(), 1u);
        // Due at 3 ms but never run, as the clock is destroyed at 2 ms with the call still
        // waiting.
        outlives = clock.after(1ms, [&] { ++ran; });
    }
    outlives.cancel();
    EXPECT_EQ(ran, 1);
}

TEST(SchedulerHandle, ACallMayCancelItsOwnHandleWhileRunning)
{
    FakeClock clock;
    // Declared before the call is scheduled so the callback can reach its own handle by reference.
    Scheduler::Handle handle;
    int ran = 0;
    handle = clock.after(1ms, [&] {
        ++ran;
        handle.cancel();
    });
    clock.advance(1ms);
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace veltrane::direct::testing
