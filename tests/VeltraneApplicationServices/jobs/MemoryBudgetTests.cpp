/*
 * Checks how MemoryBudget lets requests in, makes them wait, refuses them and counts them,
 * together with the pressure monitor it follows. The table-driven test replays short scripts: each
 * step acts on the budget, the monitor or one named request, then settle waits for the threads to
 * come to rest, and standing turns the state into a line of text to compare. A Request blocks in
 * acquire on its own thread, so the test thread stays free to make the next move. The later tests
 * cover error texts, capacity arithmetic, unknown leases, the JSON form and the timing of waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"

using namespace veltrane;
using Level = MemoryPressureLevel;

namespace {

// One acquire on a thread of its own, under its own stop token, as a worker
// of an export run calls it.
class Request {
public:
    // The thread keeps a reference to the budget and a pointer to this object, so the budget must
    // outlive the request and the request must stay at one address; the tests hold it by
    // unique_ptr or as a local.
    Request(MemoryBudget& budget, std::int64_t bytes, bool cancelledBefore)
    {
        // Before the thread starts, so acquire finds its token already stopped instead of racing
        // with the stop.
        if (cancelledBefore)
            stop_.request_stop();
        outcome_ = promise_.get_future();
        thread_ = std::thread([&budget, bytes, token = stop_.get_token(), this] {
            // The scope makes the token the current one of this thread, which is how acquire
            // learns of it: its only argument is the byte count.
            const Cancellation::Scope scope(token);
            try {
                promise_.set_value(Outcome{budget.acquire(bytes), std::nullopt});
            } catch (const EngineError& error) {
                // A refusal and a cancellation both arrive as EngineError and become an outcome;
                // another exception type would leave the thread function and end the whole test
                // program.
                promise_.set_value(Outcome{std::nullopt, error});
            }
        });
    }
    // Stops before it joins: an acquire still in the queue has to give up, or the join would wait
    // for ever. The destructor returns no lease, so admitted bytes stay counted in the budget.
    ~Request()
    {
        stop_.request_stop();
        thread_.join();
    }

    // One of the two is set: the lease when acquire returned, the error when it threw.
    struct Outcome {
        std::optional<MemoryBudget::Lease> lease;
        std::optional<EngineError> error;
    };

    // A wait of zero seconds polls without blocking, so settle can ask on every turn of its loop.
    bool finished() const { return outcome_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Blocks until acquire has returned or thrown. The reference stays good for the life of the
    // request, since a shared_future can be read more than once.
    const Outcome& outcome() const { return outcome_.get(); }
    void cancel() { stop_.request_stop(); }

private:
    std::stop_source stop_;
    std::promise<Outcome> promise_;
    std::shared_future<Outcome> outcome_;
    std::thread thread_;
};

// Waits until every request has either finished or is queued, so the budget's
// state is what the script says, not what a slow thread has not yet done.
void settle(const MemoryBudget& budget, const std::map<std::string, std::unique_ptr<Request>>& requests)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::size_t pending = 0;
        for (const auto& [name, request] : requests)
            pending += request->finished() ? 0 : 1;
        // A request leaves the queue before its thread has stored the outcome: after a release
        // that lets two in, waitingCount may already be 0 while pending is still 2, and the loop
        // goes on until both promises are set.
        if (pending == budget.waitingCount())
            return;
        // A failed ASSERT leaves settle alone, not the test: the caller goes on and compares the
        // standing, which then shows who was stuck.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "requests never settled";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// How each named request stands: "+N" admitted with lease id N, "." waiting,
// "x" cancelled, "!" refused for its size.
std::string standing(const std::map<std::string, std::unique_ptr<Request>>& requests)
{
    // The map is ordered by name, so the text is too, whatever order the threads finished in. A
    // released request keeps its outcome and still shows its id: after the release of a, the first
    // case reads a+1 b+2 c+3.
    std::ostringstream text;
    for (const auto& [name, request] : requests) {
        text << (text.tellp() > 0 ? " " : "") << name;
        if (!request->finished())
            text << ".";
        else if (const auto& lease = request->outcome().lease)
            text << "+" << lease->id;
        else if (request->outcome().error->category() == EngineError::Category::cancelled)
            text << "x";
        else
            text << "!";
    }
    return text.str();
}

// request and requestCancelled differ in one thing: whether the stop comes before acquire is
// called.
enum class Act { request, requestCancelled, release, cancel, pressure };

// Which fields count depends on act: bytes for the two requests, level for pressure, and name for
// all but pressure. after and inUse are checked for every step.
struct Step {
    Act act;
    std::string name;
    std::int64_t bytes = 0;
    Level level = Level::normal;
    // The standing of every request so far, and the bytes in use, once settled.
    std::string after;
    std::int64_t inUse = 0;
};

// The statistics are listed as capacity, peak bytes, requests admitted, most running at once,
// requests that waited, refusals and highest pressure. The wait times are left out and stay zero,
// which holds because the clock of the test does not move.
struct BudgetCase {
    std::string title;
    std::int64_t capacity;
    Level start;
    std::vector<Step> steps;
    MemoryBudget::Statistics statistics;
};

// The builders fill the fields their act does not read with neutral values, so a row in the table
// names only what its step uses.
Step request(std::string name, std::int64_t bytes, std::string after, std::int64_t inUse)
{
    return {Act::request, std::move(name), bytes, Level::normal, std::move(after), inUse};
}
Step requestCancelled(std::string name, std::int64_t bytes, std::string after, std::int64_t inUse)
{
    return {Act::requestCancelled, std::move(name), bytes, Level::normal, std::move(after), inUse};
}
Step release(std::string name, std::string after, std::int64_t inUse)
{
    return {Act::release, std::move(name), 0, Level::normal, std::move(after), inUse};
}
Step cancel(std::string name, std::string after, std::int64_t inUse)
{
    return {Act::cancel, std::move(name), 0, Level::normal, std::move(after), inUse};
}
// No request is named, so a failed check of such a step prints an empty name.
Step pressure(Level level, std::string after, std::int64_t inUse)
{
    return {Act::pressure, "", 0, level, std::move(after), inUse};
}

// Decimal gigabytes; the case that uses them depends on how the sizes compare, not on the unit.
constexpr std::int64_t GB = 1'000'000'000;

// In the first case a holds 3 GB of 4; b would make 5 and waits, and c, which would make exactly
// 4, waits behind it. When a leaves, both enter in order: 2 + 1 = 3 GB. The limits are inclusive:
// under warning 300 + 200 = 500 is let in at half of 1000, and 1 more is not. A queued request
// already has its id, so after b is cancelled c enters as 3, at 700 + 200 = 900. An oversized
// request is refused even when cancelled, as d shows.
const std::vector<BudgetCase> budgetCases{
    {"the head of the queue holds back a smaller request that would fit",
     4 * GB,
     Level::normal,
     {request("a", 3 * GB, "a+1", 3 * GB),
      request("b", 2 * GB, "a+1 b.", 3 * GB),
      request("c", 1 * GB, "a+1 b. c.", 3 * GB),
      release("a", "a+1 b+2 c+3", 3 * GB)},
     {4 * GB, 3 * GB, 3, 2, 2, 0, Level::normal}},
    {"a lone conversion may use the whole capacity under warning pressure",
     1000,
     Level::warning,
     {request("a", 800, "a+1", 800),
      // 900 is past the warning limit of 500 and something is in use.
      request("b", 100, "a+1 b.", 800),
      release("a", "a+1 b+2", 100)},
     {1000, 800, 2, 1, 1, 0, Level::warning}},
    {"under warning pressure the limit is half the capacity once something runs",
     1000,
     Level::warning,
     {request("a", 300, "a+1", 300),
      request("b", 200, "a+1 b+2", 500),
      request("c", 1, "a+1 b+2 c.", 500),
      pressure(Level::normal, "a+1 b+2 c+3", 501)},
     {1000, 501, 3, 3, 1, 0, Level::warning}},
    {"critical pressure admits nothing, not even into an empty budget, until the level falls",
     1000,
     Level::critical,
     {request("a", 1, "a.", 0),
      pressure(Level::warning, "a+1", 1)},
     {1000, 1, 1, 1, 1, 0, Level::critical}},
    {"a release under critical pressure admits nothing",
     1000,
     Level::normal,
     {request("a", 600, "a+1", 600),
      pressure(Level::critical, "a+1", 600),
      request("b", 300, "a+1 b.", 600),
      release("a", "a+1 b.", 0),
      pressure(Level::normal, "a+1 b+2", 300)},
     {1000, 600, 2, 1, 1, 0, Level::critical}},
    {"requests of zero or fewer bytes are admitted as zero",
     1000,
     Level::normal,
     {request("a", 1000, "a+1", 1000),
      request("b", -5, "a+1 b+2", 1000),
      request("c", 0, "a+1 b+2 c+3", 1000)},
     {1000, 1000, 3, 3, 0, 0, Level::normal}},
    {"a capacity of zero refuses any byte; a request equal to the capacity is not refused",
     0,
     Level::normal,
     {request("a", 1, "a!", 0),
      request("b", 0, "a! b+1", 0)},
     {0, 0, 1, 1, 0, 1, Level::normal}},
    {"ids count the requests that were not refused, cancelled ones included",
     1000,
     Level::normal,
     {request("a", 2000, "a!", 0),
      requestCancelled("b", 10, "a! bx", 0),
      request("c", 10, "a! bx c+2", 10),
      requestCancelled("d", 5000, "a! bx c+2 d!", 10)},
     {1000, 10, 1, 1, 0, 2, Level::normal}},
    {"cancelling a queued request admits the waiters behind it that now fit",
     1000,
     Level::normal,
     {request("a", 700, "a+1", 700),
      request("b", 500, "a+1 b.", 700),
      request("c", 200, "a+1 b. c.", 700),
      cancel("b", "a+1 bx c+3", 900)},
     {1000, 900, 2, 2, 2, 0, Level::normal}},
    {"a request cancelled after admission keeps its lease",
     1000,
     Level::normal,
     {request("a", 700, "a+1", 700),
      cancel("a", "a+1", 700),
      request("b", 400, "a+1 b.", 700),
      release("a", "a+1 b+2", 400)},
     {1000, 700, 2, 1, 1, 0, Level::normal}},
    {"a monitor that starts at warning is the highest pressure seen",
     1000,
     Level::warning,
     {request("a", 10, "a+1", 10)},
     {1000, 10, 1, 1, 0, 0, Level::warning}},
};

} // namespace

// Each row gets a budget and a monitor of its own, and the checks run after each step, so a wrong
// admission is reported at the step that caused it.
TEST(MemoryBudget, BudgetCases)
{
    for (const BudgetCase& budgetCase : budgetCases) {
        SCOPED_TRACE(budgetCase.title);
        // With false the monitor does not follow the machine the test runs on; the level moves by
        // update alone.
        const auto monitor = std::make_shared<MemoryPressureMonitor>(budgetCase.start, false);
        MemoryBudget budget(budgetCase.capacity, MemoryAdmissionPolicy::defaults(), monitor);
        // A clock that stands still: these cases count waits, the next test times them.
        budget.setClock([] { return platform::MonotonicClock::time_point{}; });
        // Declared after the budget and so destroyed before it: the threads are joined while the
        // budget they refer to still exists.
        std::map<std::string, std::unique_ptr<Request>> requests;
        for (const Step& step : budgetCase.steps) {
            switch (step.act) {
            case Act::request:
            case Act::requestCancelled:
                // Names must be unique within a row: storing a second request under one name would
                // destroy the first and join its thread.
                requests[step.name] = std::make_unique<Request>(budget, step.bytes, step.act == Act::requestCancelled);
                break;
            case Act::release:
                // outcome() would block on a request still waiting, and the dereference needs a
                // lease, so a row may release only a request already admitted.
                budget.release(*requests.at(step.name)->outcome().lease);
                break;
            case Act::cancel:
                requests.at(step.name)->cancel();
                break;
            case Act::pressure:
                // update calls the budget's handler before it returns, so the budget has heard of
                // the new level when settle starts to count.
                monitor->update(step.level);
                break;
            }
            settle(budget, requests);
            EXPECT_EQ(standing(requests), step.after) << "after " << step.name;
            EXPECT_EQ(budget.inUseBytes(), step.inUse) << "after " << step.name;
        }
        // Compared before the clean-up below, which may let waiters in or cancel them and so
        // change the counts.
        EXPECT_EQ(budget.statistics(), budgetCase.statistics);
        // Let whatever still waits go before the budget does.
        monitor->update(Level::normal);
        for (auto& [name, request] : requests)
            request->cancel();
        // Reports a waiter that does not react to its stop before a destructor would have to join
        // it.
        settle(budget, requests);
    }
}

TEST(MemoryBudget, RefusalCarriesItsSentenceAndContext)
{
    // The sentence below gives sizes in units of 2^30 bytes: 8LL << 30 reads as 8 GB, and
    // 6,571,947,673 / 1,073,741,824 = 6.1206 as 6.12 GB.
    constexpr std::int64_t capacity = 6'571'947'673;
    MemoryBudget budget(capacity);
    try {
        (void)budget.acquire(8LL << 30);
        FAIL() << "a request above the capacity was not refused";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), EngineError::Category::resourceLimitExceeded);
        EXPECT_EQ(error.message(),
                  "This output needs an estimated 8 GB of working memory, more than Veltrane uses on this computer "
                  "(6.12 GB). Nothing was written. A smaller output size or another computer with more memory can "
                  "process it.");
        // The context keeps the exact byte counts as decimal text, where the sentence rounds them.
        EXPECT_EQ(error.context(), (EngineError::Context{{"issue", "batchMemory"},
                                                         {"estimatedBytes", "8589934592"},
                                                         {"budgetBytes", "6571947673"}}));
    }
    // A refusal is counted but leaves nothing in the queue.
    EXPECT_EQ(budget.statistics().refused, 1);
    EXPECT_EQ(budget.waitingCount(), 0u);
}

TEST(MemoryBudget, CancelledRequestFailsWithTheCancellationError)
{
    MemoryBudget budget(1000);
    std::stop_source stop;
    stop.request_stop();
    // Named, so that it lives to the end of the test; a temporary would take the token away again
    // before acquire runs.
    const Cancellation::Scope scope(stop.get_token());
    try {
        (void)budget.acquire(10);
        FAIL() << "a cancelled task was admitted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
    }
    // 10 bytes would fit in 1000, yet the stop decides, and a request cancelled before it queues
    // does not count as one that waited.
    EXPECT_EQ(budget.statistics().waited, 0);
}

TEST(MemoryBudget, CapacityIsTheShareOfPhysicalMemoryLessTheFootprint)
{
    const MemoryAdmissionPolicy policy = MemoryAdmissionPolicy::defaults();
    // 0.4 * 17,179,869,184 = 6,871,947,673.6, cut to whole bytes, less the footprint of
    // 300,000,000 gives 6,571,947,673. The third field, what others leave of a cgroup's limit, is
    // absent here and sets no cap.
    EXPECT_EQ(MemoryBudget::capacity({17'179'869'184, 300'000'000, std::nullopt}, policy), 6'571'947'673);
    // The footprint is past 40 % of the memory: nothing is left.
    EXPECT_EQ(MemoryBudget::capacity({1'000'000'000, 500'000'000, std::nullopt}, policy), 0);
    // The constructor that takes the facts comes to the same number, and it accepts a null
    // monitor.
    EXPECT_EQ(MemoryBudget(MemoryFacts{17'179'869'184, 300'000'000, std::nullopt}, policy, nullptr).capacityBytes(),
              6'571'947'673);
    // In a 1 GiB cgroup a neighbour's 740 MB leaves less than 40 % of the limit;
    // what it leaves is the cap, and the footprint comes off either way.
    EXPECT_EQ(MemoryBudget::capacity({1LL << 30, 60'000'000, (1LL << 30) - 740'000'000}, policy),
              (1LL << 30) - 740'000'000 - 60'000'000);
    // With no neighbour the whole limit is left, so the 40 % share is the smaller: 429,496,729 -
    // 60,000,000 = 369,496,729.
    EXPECT_EQ(MemoryBudget::capacity({1LL << 30, 60'000'000, 1LL << 30}, policy),
              static_cast<std::int64_t>(0.4 * (1LL << 30)) - 60'000'000);
    // 50,000,000 left less a footprint of 60,000,000 would be negative, and the result stops at
    // zero.
    EXPECT_EQ(MemoryBudget::capacity({1LL << 30, 60'000'000, 50'000'000}, policy), 0);
    EXPECT_EQ(MemoryBudget(-5).capacityBytes(), 0);

    // The peak less the process baseline is 100,000,000 bytes; the amount to admit is 1.6 times
    // that. It is not cut to the capacity, here just 1000.
    WorkingMemoryEstimate estimate;
    estimate.peakBytes = 116'777'216;
    estimate.processBaselineBytes = 16'777'216;
    EXPECT_EQ(MemoryBudget(1000).admissionBytes(estimate), 160'000'000);
}

// Returning a lease the budget does not hold, or one already returned, once took
// its bytes off the leases still held, and the budget then admitted past its
// capacity.
TEST(MemoryBudget, UnknownAndRepeatedReleasesAreIgnored)
{
    MemoryBudget budget(1000);
    const MemoryBudget::Lease held = budget.acquire(600);
    const MemoryBudget::Lease returned = budget.acquire(300);
    budget.release(returned);
    // In a debug build the statement dies in a child process and the budget here is untouched;
    // with NDEBUG it runs in this process and must change nothing, which the checks below confirm.
    // The death checks come before the test starts a thread of its own, because a fork copies only
    // the calling thread.
    EXPECT_DEBUG_DEATH(budget.release(returned), "does not hold");
    EXPECT_DEBUG_DEATH(budget.release(MemoryBudget::Lease{77, 500}), "does not hold");
    // A known id with other bytes is not that lease either.
    EXPECT_DEBUG_DEATH(budget.release(MemoryBudget::Lease{held.id, 100}), "does not hold");
    // Of the 900 bytes admitted, just the one valid return of 300 has counted.
    EXPECT_EQ(budget.inUseBytes(), 600);
    EXPECT_EQ(budget.statistics().peakRunning, 2);

    // Still only 400 free: a request of 500 must wait.
    std::stop_source stop;
    // On a thread of its own, as acquire blocks until held is returned: 600 + 500 is over 1000.
    auto waiting = std::async(std::launch::async, [&] {
        const Cancellation::Scope scope(stop.get_token());
        return budget.acquire(500);
    });
    // held must not be returned before the request is queued; otherwise it would be let in at once
    // and nothing would be proved.
    while (budget.waitingCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(budget.inUseBytes(), 600);
    budget.release(held);
    EXPECT_EQ(waiting.get().bytes, 500);
}

TEST(MemoryBudget, StatisticsRoundTripThroughJson)
{
    // The numbers all differ, so two fields swapped on the way would show; 63.5 and 62.25 are
    // exact in binary, so plain equality holds.
    const MemoryBudget::Statistics statistics{1000, 900, 5, 3, 2, 1, Level::critical, 63.5, 62.25};
    const Json json = statistics.toJson();
    EXPECT_EQ(json.at("highestPressure"), "critical");
    EXPECT_EQ(json.at("peakAdmittedBytes"), 900);
    EXPECT_EQ(json.at("waitSeconds"), 63.5);
    EXPECT_EQ(MemoryBudget::Statistics::fromJson(json), statistics);
    // A report written before waits were timed reads as one that never waited.
    Json untimed = json;
    untimed.erase("waitSeconds");
    untimed.erase("pressureWaitSeconds");
    MemoryBudget::Statistics withoutWaits = statistics;
    withoutWaits.waitSeconds = withoutWaits.pressureWaitSeconds = 0;
    EXPECT_EQ(MemoryBudget::Statistics::fromJson(untimed), withoutWaits);
    Json unknownLevel = json;
    // An unknown level name is an error and is not quietly read as normal.
    unknownLevel["highestPressure"] = "severe";
    EXPECT_THROW((void)MemoryBudget::Statistics::fromJson(unknownLevel), JsonDecodingError);
}

TEST(MemoryBudget, FollowsItsMonitorOnlyWhileItLives)
{
    const auto monitor = std::make_shared<MemoryPressureMonitor>(Level::normal, false);
    std::weak_ptr<MemoryPressureMonitor> held = monitor;
    auto budget = std::make_unique<MemoryBudget>(1000, MemoryAdmissionPolicy::defaults(), monitor);
    // The budget records a level without any request being made: its handler notes the highest as
    // the change comes.
    monitor->update(Level::critical);
    EXPECT_EQ(budget->statistics().highestPressure, Level::critical);
    budget.reset();
    // The handler is gone with the budget: a change now reaches nothing.
    monitor->update(Level::warning);
    // The monitor counts both changes itself, whether or not an observer is left.
    EXPECT_EQ(monitor->changes(), 2);
}

// What holds the first waiter back, and how long: told to the observer at each
// change (held back, the reason changing with the pressure, let in), timed on
// the budget's clock, a wait still going counted up to now.
TEST(MemoryBudget, TheWaitSaysWhatHoldsTheFirstRequestBackAndIsTimed)
{
    using Reason = MemoryBudget::Wait::Reason;
    const auto monitor = std::make_shared<MemoryPressureMonitor>(Level::normal, false);
    MemoryBudget budget(1000, MemoryAdmissionPolicy::defaults(), monitor);
    // Atomic, because the waiting thread may read the clock and call the observer while the test
    // thread uses the same values.
    std::atomic<std::int64_t> seconds = 0;
    budget.setClock([&] { return platform::MonotonicClock::time_point(std::chrono::seconds(seconds)); });
    std::atomic<int> changes = 0;
    budget.setWaitObserver([&] { ++changes; });
    // Polls, since the other thread reaches the queue in its own time; wait() is compared only
    // after the expected change has been reported.
    const auto waitFor = [&](int count) {
        while (changes < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    const MemoryBudget::Lease held = budget.acquire(600);
    EXPECT_FALSE(budget.wait());
    EXPECT_EQ(changes, 0) << "admitted at once: nothing waited";

    // 600 + 500 exceed the capacity: the other output holds it back.
    Request second(budget, 500, false);
    waitFor(1);
    EXPECT_EQ(budget.wait(), (MemoryBudget::Wait{Reason::otherOutputs, Level::normal, 1}));
    // The clock moves before the level does, so the first 10 seconds are booked to the other
    // output and the pressure's share starts at 10.
    seconds = 10;
    // Under critical pressure nothing is let in: the pressure holds it back.
    monitor->update(Level::critical);
    waitFor(2);
    EXPECT_EQ(budget.wait(), (MemoryBudget::Wait{Reason::pressure, Level::critical, 1}));
    seconds = 25;
    // From 0 to 25 is the whole wait, from 10 to 25 the part under pressure.
    EXPECT_DOUBLE_EQ(budget.statistics().waitSeconds, 25.0) << "the wait still going counts";
    EXPECT_DOUBLE_EQ(budget.statistics().pressureWaitSeconds, 15.0);
    // Warning, where 1100 would not fit at normal pressure either: the other output again.
    monitor->update(Level::warning);
    waitFor(3);
    EXPECT_EQ(budget.wait()->reason, Reason::otherOutputs);
    // The 5 seconds since 25 go to the other output: the total becomes 30 and the pressure's part
    // stays at 15.
    seconds = 30;
    budget.release(held);
    // outcome() blocks until the second request is in; an ASSERT, because its lease is
    // dereferenced below.
    ASSERT_TRUE(second.outcome().lease);
    waitFor(4);
    EXPECT_FALSE(budget.wait());
    seconds = 100;
    // The clock now stands at 100, but a wait that has ended no longer grows.
    const MemoryBudget::Statistics statistics = budget.statistics();
    EXPECT_DOUBLE_EQ(statistics.waitSeconds, 30.0);
    EXPECT_DOUBLE_EQ(statistics.pressureWaitSeconds, 15.0);
    EXPECT_EQ(statistics.waited, 1);
    budget.release(*second.outcome().lease);
    EXPECT_EQ(changes, 4) << "a release with nothing waiting changes no wait";
}
