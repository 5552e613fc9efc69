// Many workers acquire, release and cancel at once while the pressure moves.
// It runs briefly in every suite; a ThreadSanitizer build (VELTRANE_TSAN) runs it
// for longer with VELTRANE_STRESS_SECONDS set, so races in the budget show up.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"

using namespace veltrane;

namespace {

// Fractions of a second count: "2.5" gives 2500 ms. Without the variable the run lasts 300 ms.
std::chrono::milliseconds stressDuration()
{
    if (const char* seconds = std::getenv("VELTRANE_STRESS_SECONDS"))
        return std::chrono::milliseconds(static_cast<long>(std::atof(seconds) * 1000));
    return std::chrono::milliseconds(300);
}

constexpr int workerCount = 16;
constexpr std::int64_t capacity = 1'000'000;

} // namespace

TEST(MemoryBudgetStress, InUseNeverPassesTheLimitAndTheBudgetEndsEmpty)
{
    const auto monitor = std::make_shared<MemoryPressureMonitor>(MemoryPressureLevel::normal, false);
    MemoryBudget budget(capacity, MemoryAdmissionPolicy::defaults(), monitor);
    // Follows the default policy's warning fraction of one half, giving 500000 bytes, and has to
    // change along with it.
    const std::int64_t warningLimit = capacity / 2;

    // Every admission is checked against the rule of its level, under the budget's lock.
    std::atomic<int> breaches{0};
    budget.setAdmissionProbe([&](const MemoryBudget::Admission& admission) {
        const std::int64_t total = admission.inUseBefore + admission.bytes;
        bool allowed = false;
        switch (admission.pressure) {
        case MemoryPressureLevel::normal:
            allowed = total <= capacity;
            break;
        case MemoryPressureLevel::warning:
            // Under warning a request above the limit may still run alone: 550000 bytes pass when
            // nothing is in use, but not beside even one byte. Without this exception such a
            // request could not run until the pressure eased.
            allowed = total <= warningLimit || (admission.inUseBefore == 0 && admission.bytes <= capacity);
            break;
        case MemoryPressureLevel::critical:
            allowed = false;
            break;
        }
        // Breaches are only counted here, on the workers' threads, and judged after the joins. The
        // joins also make the relaxed counting sufficient.
        if (!allowed)
            breaches.fetch_add(1, std::memory_order_relaxed);
    });

    // Each worker's current stop source, which the canceller may trigger.
    struct Slot {
        // Guards the stop source object itself, which its worker replaces while the canceller may
        // be using it.
        std::mutex lock;
        std::stop_source stop;
    };
    std::array<Slot, workerCount> slots;
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> leased{0}, cancelled{0}, refused{0};

    std::vector<std::thread> workers;
    for (int worker = 0; worker < workerCount; ++worker) {
        workers.emplace_back([&, worker] {
            // A fixed seed for each worker gives it the same sequence of sizes in every run,
            // though the threads still interleave differently.
            std::mt19937_64 random(static_cast<std::uint64_t>(worker) * 7919 + 1);
            // Now and then more than the capacity, so refusals race too.
            std::uniform_int_distribution<std::int64_t> size(-1000, capacity * 11 / 10);
            std::uniform_int_distribution<int> holdMicroseconds(0, 200);
            while (running.load(std::memory_order_relaxed)) {
                std::stop_token token;
                {
                    const std::lock_guard guard(slots[worker].lock);
                    // A stop source stays stopped once triggered, so each round needs a new one;
                    // otherwise a worker cancelled once would be cancelled in every later round.
                    // The token is taken under the same lock, so it belongs to this round's
                    // source.
                    slots[worker].stop = std::stop_source();
                    token = slots[worker].stop.get_token();
                }
                // acquire() is given no token, so the scope is what carries this round's token to
                // it and must be open before the call.
                const Cancellation::Scope scope(token);
                try {
                    // Dividing by 1 to 4 mixes the sizes. Only workers whose number is a multiple
                    // of 4 can ask for more than the capacity, up to 1100000 bytes; the next group
                    // reaches 550000, just above the warning limit.
                    const MemoryBudget::Lease lease = budget.acquire(size(random) / (1 + worker % 4));
                    leased.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::sleep_for(std::chrono::microseconds(holdMicroseconds(random)));
                    budget.release(lease);
                } catch (const EngineError& error) {
                    (error.category() == EngineError::Category::cancelled ? cancelled : refused)
                        .fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }

    std::thread canceller([&] {
        std::mt19937 random(17);
        std::uniform_int_distribution<int> pick(0, workerCount - 1);
        while (running.load(std::memory_order_relaxed)) {
            {
                Slot& slot = slots[pick(random)];
                const std::lock_guard guard(slot.lock);
                // A stop that arrives while the worker holds its lease does not end the hold; it
                // goes unused once the next round brings a new source.
                slot.stop.request_stop();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    std::thread weather([&] {
        std::mt19937 random(29);
        // Indexes 0, 1 and 2 come up in about 60, 30 and 10 percent of the draws and are cast
        // straight to a level, so this relies on the numeric values of MemoryPressureLevel.
        std::discrete_distribution<int> level({6, 3, 1});
        while (running.load(std::memory_order_relaxed)) {
            monitor->update(static_cast<MemoryPressureLevel>(level(random)));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::this_thread::sleep_for(stressDuration());
    running = false;
    canceller.join();
    // Joined before the pressure is set to normal, so no late update can raise it again and leave
    // a worker waiting while it is being joined.
    weather.join();
    // Whoever still waits under critical pressure must be let through to end.
    monitor->update(MemoryPressureLevel::normal);
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(breaches.load(), 0);
    EXPECT_EQ(budget.inUseBytes(), 0);
    EXPECT_EQ(budget.waitingCount(), 0u);
    const MemoryBudget::Statistics statistics = budget.statistics();
    // Each admission must have reached its caller as a lease. One granted to a worker that then
    // left as cancelled would make the budget's count the higher.
    EXPECT_EQ(statistics.admitted, leased.load());
    EXPECT_EQ(statistics.refused, refused.load());
    EXPECT_LE(statistics.peakAdmittedBytes, capacity);
    EXPECT_LE(statistics.peakRunning, workerCount);
    EXPECT_GT(leased.load(), 0);
    // At least one cancellation must have taken effect, or the run would say nothing about
    // cancelled waits.
    EXPECT_GT(cancelled.load(), 0);
    // Every lease was returned, so a request of the whole capacity fits at once.
    const MemoryBudget::Lease whole = budget.acquire(capacity);
    budget.release(whole);
}
