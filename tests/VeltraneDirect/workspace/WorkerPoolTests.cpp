/*
 * Exercises the worker pool through its visible behaviour: how many tasks run at once, in what
 * order, and what becomes of tasks that are cancelled, throw or outlive the pool. Tasks report
 * back through atomics, promises and a latch, while the gate holds workers in place so that a test
 * can act at a known moment. Most tests first wait until a task has really started, because
 * cancelling or destroying earlier would exercise a waiting task instead of a running one.
 */
#include "VeltraneDirect/workspace/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/Cancellation.h"

namespace veltrane::direct {
namespace {

using namespace std::chrono_literals;

// Blocks the tasks that wait on it until opened.
class Gate {
public:
    // Opening is permanent: the flag is never cleared, so a task that reaches the gate later
    // passes straight through.
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        // The predicate covers both a spurious wakeup and a gate opened before this call, whose
        // notification would otherwise be missed.
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(WorkerPool, NeverRunsMoreTasksAtOnceThanItHasThreads)
{
    // Declared outside the pool's block, so the counters outlive the workers that write to them.
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::atomic<int> finished = 0;
    {
        WorkerPool pool(3);
        EXPECT_EQ(pool.threadCount(), 3u);
        for (int index = 0; index < 24; ++index)
            (void)pool.submit([&] {
                const int now = ++running;
                int seen = mostAtOnce.load();
                // Raises the maximum without a lock. A failed exchange reloads seen, so with now
                // at 2 and another task having just stored 3, the loop ends and leaves 3 in place.
                while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
                }
                // Hold each task until three have been seen at once, so a loaded
                // machine that starts threads late cannot hide the pool's width;
                // the deadline keeps a narrower pool from hanging the test.
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (mostAtOnce.load() < 3 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                --running;
                ++finished;
            });
        // Destroying the pool drops tasks still waiting, so the block may not end before all 24
        // have run.
        while (finished < 24)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(mostAtOnce.load(), 3);
}

TEST(WorkerPool, AOneThreadPoolRunsTasksInTheOrderSubmitted)
{
    std::vector<int> order;
    std::promise<void> done;
    {
        WorkerPool pool(0); // at least one thread
        for (int index = 0; index < 50; ++index)
            (void)pool.submit([&order, index] { order.push_back(index); });
        (void)pool.submit([&] { done.set_value(); });
        // The single worker reaches this last task only after the 50 before it, which is also why
        // order needs no lock.
        done.get_future().wait();
    }
    ASSERT_EQ(order.size(), 50u);
    for (int index = 0; index < 50; ++index)
        EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
}

TEST(WorkerPool, EachTaskSeesItsOwnStopSourceThroughCancellation)
{
    WorkerPool pool(2);
    Gate gate;
    std::latch bothStarted(2);
    std::promise<bool> cancelledSaw;
    std::promise<bool> otherSaw;

    std::stop_source cancelled = pool.submit([&] {
        bothStarted.count_down();
        gate.wait();
        cancelledSaw.set_value(Cancellation::isCancelled());
        Cancellation::check(); // throws; the pool ends the task quietly
        ADD_FAILURE() << "check() did not stop a cancelled task";
    });
    (void)pool.submit([&] {
        bothStarted.count_down();
        gate.wait();
        otherSaw.set_value(Cancellation::isCancelled());
    });
    // Both tasks must be running before the stop is requested: one cancelled while still waiting
    // would never run, and its promise would never be set.
    bothStarted.wait();
    cancelled.request_stop();
    gate.open();
    EXPECT_TRUE(cancelledSaw.get_future().get());
    EXPECT_FALSE(otherSaw.get_future().get());
    // The submitting thread's own token is untouched.
    EXPECT_FALSE(Cancellation::isCancelled());
}

TEST(WorkerPool, ATaskCancelledBeforeItStartsNeverRuns)
{
    WorkerPool pool(1);
    Gate gate;
    std::promise<void> blockerStarted;
    (void)pool.submit([&] {
        blockerStarted.set_value();
        gate.wait();
    });
    // With the only worker held at the gate, the next task submitted is certain to be still
    // waiting when it is cancelled.
    blockerStarted.get_future().wait();
    std::atomic<bool> ran = false;
    std::stop_source waiting = pool.submit([&] { ran = true; });
    std::promise<void> after;
    (void)pool.submit([&] { after.set_value(); });
    waiting.request_stop();
    gate.open();
    // This task was queued behind the cancelled one on the same thread, so once it has run, the
    // cancelled one's turn has passed.
    after.get_future().wait();
    EXPECT_FALSE(ran.load());
}

TEST(WorkerPool, AThrowingTaskLeavesItsWorkerServing)
{
    WorkerPool pool(1);
    (void)pool.submit([] { throw std::runtime_error("broken task"); });
    std::promise<void> next;
    (void)pool.submit([&] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, DestroyingThePoolStopsRunningTasksWaitsForThemAndDropsWaitingOnes)
{
    std::atomic<bool> runningSawStop = false;
    std::atomic<bool> waitingRan = false;
    // Kept outside the block so that its stop state can still be asked for after the pool has
    // gone.
    std::stop_source running;
    {
        WorkerPool pool(1);
        std::promise<void> started;
        running = pool.submit([&] {
            started.set_value();
            while (!Cancellation::isCancelled())
                std::this_thread::sleep_for(1ms);
            runningSawStop = true;
        });
        (void)pool.submit([&] { waitingRan = true; });
        // Without this wait the first task might itself still be waiting at destruction, and would
        // be dropped instead of stopped.
        started.get_future().wait();
    }
    EXPECT_TRUE(runningSawStop.load());
    EXPECT_FALSE(waitingRan.load());
    EXPECT_TRUE(running.stop_requested());
}

TEST(WorkerPool, ALaneOfItsOwnIsNotHeldUpByABusyPool)
{
    WorkerPool busy(1);
    WorkerPool lane(1);
    Gate gate;
    // The first task occupies the busy pool's only thread and the other 99 queue behind it.
    for (int index = 0; index < 100; ++index)
        (void)busy.submit([&] { gate.wait(); });
    std::promise<void> laneRan;
    (void)lane.submit([&] { laneRan.set_value(); });
    EXPECT_EQ(laneRan.get_future().wait_for(10s), std::future_status::ready);
    gate.open();
}

} // namespace
} // namespace veltrane::direct
