/*
 * Checks the hand-drained queue that stands in for the main thread in tests. Work posted from
 * whichever thread waits until the test's own thread drains the queue or runs it until a condition
 * holds. The order of posting, the thread the work runs on and the timeout are what tests built on
 * the queue rely on.
 */
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veltrane::direct::testing {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainQueue, RunsWorkInPostedOrderOnlyWhenDrained)
{
    ManualMainQueue queue;
    std::vector<std::string> ran;
    queue.post([&] {
        ran.push_back("first");
        // Posted while draining: runs in the same drain, after what was already waiting.
        queue.post([&] { ran.push_back("posted by first"); });
    });
    queue.post([&] { ran.push_back("second"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.waiting(), 2u);

    // Two tasks were waiting and the first posts one more, so the drain counts three.
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
    EXPECT_FALSE(queue.runOne());
}

TEST(ManualMainQueue, WorkPostedFromOtherThreadsRunsOnTheDrainingThreadInEachPostersOrder)
{
    ManualMainQueue queue;
    const auto drainingThread = std::this_thread::get_id();
    std::vector<int> ranFromFirst;
    std::vector<int> ranFromSecond;
    // A plain bool and plain vectors are enough, without a lock, because the tasks touch them on
    // the draining thread alone.
    bool everyRunOnDrainingThread = true;
    auto poster = [&](std::vector<int>& into) {
        return std::jthread([&] {
            for (int index = 0; index < 500; ++index)
                queue.post([&, index] {
                    everyRunOnDrainingThread &= std::this_thread::get_id() == drainingThread;
                    into.push_back(index);
                });
        });
    };
    {
        // The jthreads join at the end of this block, also when the assertion returns early, so
        // neither posts to a queue that is gone.
        auto first = poster(ranFromFirst);
        auto second = poster(ranFromSecond);
        ASSERT_TRUE(queue.runUntil([&] { return ranFromFirst.size() == 500 && ranFromSecond.size() == 500; }));
    }
    EXPECT_TRUE(everyRunOnDrainingThread);
    for (int index = 0; index < 500; ++index) {
        EXPECT_EQ(ranFromFirst[static_cast<std::size_t>(index)], index);
        EXPECT_EQ(ranFromSecond[static_cast<std::size_t>(index)], index);
    }
}

TEST(ManualMainQueue, RunUntilGivesUpAfterItsTimeout)
{
    ManualMainQueue queue;
    // The condition can never hold, so only the 20 ms limit ends the wait.
    EXPECT_FALSE(queue.runUntil([] { return false; }, 20ms));
}

} // namespace
} // namespace veltrane::direct::testing
