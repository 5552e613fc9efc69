#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Platform/system/ThreadProcessorClock.h"

namespace veltrane::platform {
namespace {

using namespace std::chrono_literals;

// What a search's budget relies on: waiting does not spend it, working does, and
// another thread's work is not counted.
TEST(ThreadProcessorClock, CountsOnlyTheCallingThreadsOwnWork)
{
    const std::chrono::nanoseconds beforeSleep = threadProcessorClock::used();
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(threadProcessorClock::used() - beforeSleep, 50ms);

    std::vector<std::jthread> busy;
    for (int thread = 0; thread < 2; ++thread)
        busy.emplace_back([] {
            const auto until = std::chrono::steady_clock::now() + 200ms;
            while (std::chrono::steady_clock::now() < until) {
            }
        });
    const std::chrono::nanoseconds beforeJoin = threadProcessorClock::used();
    busy.clear();
    EXPECT_LT(threadProcessorClock::used() - beforeJoin, 50ms);

    // Working moves it (within any wait for a processor this machine may impose).
    const std::chrono::nanoseconds beforeWork = threadProcessorClock::used();
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (threadProcessorClock::used() - beforeWork < 5ms && std::chrono::steady_clock::now() < giveUp) { }
    EXPECT_GE(threadProcessorClock::used() - beforeWork, 5ms);
}

} // namespace
} // namespace veltrane::platform
