/*
 * Checks the two ways of running a call later on the Qt event loop: a queue that accepts work from
 * the GUI thread or a worker, and a scheduler that runs a call after a delay unless its handle is
 * cancelled, replaced or destroyed first. Each test posts or schedules, then turns the event loop
 * with QTest::qWaitFor until a captured variable shows that the work ran. The captures are by
 * reference, so the variables have to outlive the waiting.
 */
#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/platform/QtScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veltrane::direct {
namespace {

using namespace std::chrono_literals;

TEST(QtMainQueue, RunsWorkPostedFromAWorkerOnTheGuiThreadInOrderAndNeverBeforePostReturns)
{
    QtMainQueue queue;
    std::vector<int> ran;
    // A plain bool is enough while the queue keeps its promise: the worker only posts, and the
    // calls that touch this and the vector run on the GUI thread.
    bool onGuiThread = true;
    // Posted ahead of the worker's 0 to 199, so ran[0] is -1 and ran[200] is 199, which is the
    // index minus one checked at the end.
    queue.post([&] { ran.push_back(-1); });
    EXPECT_TRUE(ran.empty());
    {
        // The jthread joins at the closing brace, so all 200 calls are posted before the wait
        // begins.
        std::jthread worker([&] {
            for (int index = 0; index < 200; ++index)
                queue.post([&, index] {
                    onGuiThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
                    ran.push_back(index);
                });
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 201; }, 10000));
    EXPECT_TRUE(onGuiThread);
    for (std::size_t index = 0; index < ran.size(); ++index)
        EXPECT_EQ(ran[index], static_cast<int>(index) - 1);
}

TEST(QtMainQueue, WorkThatPostsItselfAgainAfterWaitingEventsLetsTheWindowsTimersRun)
{
    // A 5 ms timer beside work that keeps the GUI thread busy 2 ms a turn and
    // asks for its next turn each time, as an import taking its files does.
    QtMainQueue queue;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    int beats = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&beats] { ++beats; });
    heartbeat.start(5);
    int turns = 0;
    int beatsDuringTurns = -1;
    // The function captures itself by reference in order to post itself again.
    std::function<void()> turn = [&] {
        const auto busyUntil = std::chrono::steady_clock::now() + 2ms;
        while (std::chrono::steady_clock::now() < busyUntil) {
        }
        // The first turn stores the beats so far as a negative and the last adds the total,
        // leaving the difference: 1 beat before and 25 at the end give 24.
        if (++turns == 1)
            beatsDuringTurns = -beats;
        if (turns < 60)
            queue.postAfterWaitingEvents(turn);
        else
            beatsDuringTurns += beats;
    };
    queue.postAfterWaitingEvents(turn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return turns == 60; }, 10000));
    // About one beat every two turns; work posted again would let none through.
    EXPECT_GE(beatsDuringTurns, 10);
}

TEST(QtScheduler, RunsACallNoEarlierThanItsDelay)
{
    QtScheduler scheduler;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 ranAfter = -1;
    // The handle is kept in a variable because dropping it would cancel the call.
    const auto handle = scheduler.after(30ms, [&] { ranAfter = elapsed.elapsed(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ranAfter >= 0; }, 5000));
    EXPECT_GE(ranAfter, 30);
}

TEST(QtScheduler, ACancelledDestroyedOrReplacedCallNeverRuns)
{
    QtScheduler scheduler;
    int stopped = 0;
    bool lastRan = false;
    auto cancelled = scheduler.after(5ms, [&] { ++stopped; });
    cancelled.cancel();
    { const auto dropped = scheduler.after(5ms, [&] { ++stopped; }); }
    auto replaced = scheduler.after(5ms, [&] { ++stopped; });
    // Assigning over the handle gives up its 5 ms call. The new call is due after the three
    // stopped ones would have been, so once it has run they have had their chance.
    replaced = scheduler.after(20ms, [&] { lastRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastRan; }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(stopped, 0);
    // After the call ran, cancelling is harmless.
    replaced.cancel();
}

TEST(QtScheduler, ACallMayCancelItsOwnHandleWhileRunning)
{
    QtScheduler scheduler;
    // Declared before the call is scheduled so that the lambda can reach it; the call runs only
    // later, when the handle has been assigned.
    Scheduler::Handle handle;
    int ran = 0;
    handle = scheduler.after(1ms, [&] {
        ++ran;
        handle.cancel();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran == 1; }, 5000));
    QTest::qWait(10);
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace veltrane::direct
