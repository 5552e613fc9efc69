/*
 * Tests how a range of rows is split into bands that run on several threads: that the rows are
 * covered, which failure is reported, how nested runs behave and how thread numbers are limited.
 * Two limits act together, a worker limit seen by every thread and a share that binds only the
 * thread holding it. Both are set through scope objects, so where a scope ends decides which limit
 * holds. The number of processors can lower the worker limit, which is why several expectations
 * are read from workerLimit().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/system/RowBands.h"

namespace rowBands = veltrane::platform::rowBands;

namespace {

// Restores the default worker count when a test ends.
struct WorkerLimit {
    explicit WorkerLimit(int limit) { rowBands::setWorkerLimit(limit); }
    // Goes back to the default, not to the limit that held before, so an inner WorkerLimit does
    // not bring back an outer one when it ends.
    ~WorkerLimit() { rowBands::setWorkerLimit(0); }
};

} // namespace

TEST(RowBands, EveryRowOnceInBandsOfAtLeastTheMinimum)
{
    struct Case {
        std::int64_t rows, minimum;
        int limit;
    };
    // Among the cases are fewer rows than the minimum (7 against 16), a minimum of 0 and a single
    // worker. With 1000 rows and a minimum of 256, at most four bands fit: three of 256 leave 232
    // for the last.
    for (const Case c : {Case{1, 1, 8}, Case{7, 16, 8}, Case{100, 16, 8}, Case{1000, 1, 3}, Case{1000, 256, 8},
                         Case{1081, 16, 2}, Case{5, 1, 8}, Case{64, 0, 8}, Case{300, 16, 1}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, minimum " + std::to_string(c.minimum) + ", " +
                     std::to_string(c.limit) + " workers");
        const WorkerLimit limit(c.limit);
        // Atomic because bands may run at the same time: if two overlapped by mistake, plain
        // counters could lose an increment and hide it.
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
        std::mutex mutex;
        std::vector<std::pair<std::int64_t, std::int64_t>> bands;
        rowBands::run(c.rows, c.minimum, [&](std::int64_t first, std::int64_t count) {
            for (std::int64_t y = first; y < first + count; ++y)
                ++seen[static_cast<std::size_t>(y)];
            // Bands finish in no fixed order, so the list needs the lock and is unsorted. The
            // check below therefore knows the last band by its end, not by its place in the list.
            const std::lock_guard lock(mutex);
            bands.emplace_back(first, count);
        });
        for (std::int64_t y = 0; y < c.rows; ++y)
            ASSERT_EQ(seen[static_cast<std::size_t>(y)], 1) << "row " << y;
        EXPECT_LE(bands.size(), static_cast<std::size_t>(std::max(1, c.limit)));
        for (const auto& [first, count] : bands)
            if (first + count != c.rows) { // only the last band may fall short
                // A minimum of 0 counts as 1, so an empty band fails here.
                EXPECT_GE(count, std::max<std::int64_t>(1, c.minimum));
            }
    }
}

TEST(RowBands, TheFirstFailureInBandOrderPassesThroughAfterEveryBandHasEnded)
{
    const WorkerLimit limit(4);
    std::atomic<int> ended{0};
    try {
        // With 400 rows and a minimum of 1, the worker limit alone decides the number of bands, so
        // the count of ended bands can be compared with it.
        rowBands::run(400, 1, [&](std::int64_t first, std::int64_t) {
            // Later bands fail first in time; the first band's failure still wins.
            if (first == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Counted before the throw, so a band that was skipped, or still asleep when run gave
            // up, would be missing from the total.
            ++ended;
            throw std::runtime_error("band " + std::to_string(first));
        });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "band 0");
    }
    EXPECT_EQ(ended, rowBands::workerLimit()); // four, or the processors there are
}

TEST(RowBands, NestedWorkAndOneWorkerRunOnTheCallingThread)
{
    const WorkerLimit limit(4);
    std::atomic<int> nestedOffThread{0};
    rowBands::run(64, 1, [&](std::int64_t, std::int64_t) {
        // This may be a worker's thread and not the test's own, so the inner run is compared with
        // the thread of its band.
        const auto band = std::this_thread::get_id();
        rowBands::run(64, 1, [&](std::int64_t, std::int64_t) {
            if (std::this_thread::get_id() != band)
                ++nestedOffThread;
        });
    });
    EXPECT_EQ(nestedOffThread, 0);

    const WorkerLimit one(1);
    const auto caller = std::this_thread::get_id();
    // A plain int is enough, because the single band runs on this thread.
    int calls = 0;
    rowBands::run(1000, 1, [&](std::int64_t first, std::int64_t count) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(count, 1000);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

TEST(RowBands, AThreadsShareBoundsItsRunsAndEndsWithIt)
{
    const WorkerLimit limit(8);
    // whole can be less than 8. On four processors, 4 / 8 gives 0, which is raised to 1 so that a
    // worker still has a thread.
    const int whole = rowBands::workerLimit();
    // Eight side-by-side workers on up to eight processors get one thread each;
    // one worker gets them all.
    EXPECT_EQ(rowBands::ThreadShare::of(8), std::max(1, whole / 8));
    EXPECT_EQ(rowBands::ThreadShare::of(1), whole);
    // Zero workers are treated like one, which also avoids a division by zero.
    EXPECT_EQ(rowBands::ThreadShare::of(0), whole);
    {
        const rowBands::ThreadShare share(1);
        EXPECT_EQ(rowBands::threadLimit(), 1);
        // Filled without a lock, which works only because a share of one keeps the run on this
        // thread.
        std::vector<std::thread::id> threads;
        rowBands::run(1000, 1, [&](std::int64_t, std::int64_t) { threads.push_back(std::this_thread::get_id()); });
        EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()}); // one band, on the caller
        // Another thread keeps the whole limit.
        int elsewhere = 0;
        // The join comes before elsewhere is read, so the write in the other thread is complete.
        std::thread([&] { elsewhere = rowBands::threadLimit(); }).join();
        EXPECT_EQ(elsewhere, whole);
    }
    EXPECT_EQ(rowBands::threadLimit(), whole);
}

TEST(RowBands, AShareThatFollowsTheWorkersChangesWithThemAndEndsWithIt)
{
    const WorkerLimit limit(8);
    const int whole = rowBands::workerLimit();
    std::atomic<std::int64_t> working{8};
    {
        // Refers to the counter instead of copying its value, so later calls of threadLimit() see
        // each change. The counter is declared first and so outlives the share.
        const rowBands::ThreadShare share(working);
        EXPECT_EQ(rowBands::threadLimit(), rowBands::ThreadShare::of(8));
        // The last two of a batch, or two admitted while the others wait for memory.
        working = 2;
        EXPECT_EQ(rowBands::threadLimit(), rowBands::ThreadShare::of(2));
        working = 0;
        EXPECT_EQ(rowBands::threadLimit(), whole);
        {
            // A fixed share inside it holds until it ends.
            const rowBands::ThreadShare fixed(1);
            EXPECT_EQ(rowBands::threadLimit(), 1);
        }
        // The fixed share has ended, so the outer one is in force again and still follows the
        // counter.
        working = 4;
        EXPECT_EQ(rowBands::threadLimit(), rowBands::ThreadShare::of(4));
    }
    EXPECT_EQ(rowBands::threadLimit(), whole);
}
