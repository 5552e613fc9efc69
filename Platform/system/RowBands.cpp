/*
 * Cuts a range of rows into bands that the caller and pooled helper threads claim from one atomic
 * counter until none is left. run() sizes the bands by threadLimit(), offers a shared Run to the
 * pool, works on it too and waits for the last band. It waits for bands and not for helpers, so
 * the caller can finish alone when the pool is busy. Thread-local state, set by Run::work() and
 * ThreadShare, decides how many threads a run may use.
 */
#include "Platform/system/RowBands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace veltrane::platform {

namespace {

// Makes threadLimit() answer 1, so a run nested in a band stays on its thread instead of queueing
// more work on the pool.
thread_local bool insideBand = false;
thread_local int threadShare = 0; // 0: no share of its own
thread_local const std::atomic<std::int64_t>* threadWorking = nullptr; // the workers a share follows
std::atomic<int> chosenLimit{0};

// The processors this process may run on (taskset and container limits
// included), at most 8: beyond that, bands of a photograph get too short.
int defaultLimit() noexcept
{
    static const int processors = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // The call fails when the kernel's processor mask does not fit in cpu_set_t. The fallback
        // may return 0 for unknown, which the clamp below raises to 1.
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            return CPU_COUNT(&set);
        return static_cast<int>(std::thread::hardware_concurrency());
    }();
    return std::clamp(processors, 1, 8);
}

// One call's bands, taken one at a time by whichever thread is free.
struct Run {
    // Borrowed from the caller of run(). A helper that arrives after run() has returned finds no
    // band left to claim and so never follows this pointer.
    const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
    std::int64_t rows = 0;
    std::int64_t bandRows = 0;
    std::int64_t bands = 0;
    std::atomic<std::int64_t> next{0};
    // One slot per band, sized before the run is offered, so threads write to different elements
    // without a lock.
    std::vector<std::exception_ptr> errors;
    std::mutex mutex;
    std::condition_variable allFinished;
    std::int64_t finished = 0;

    void work()
    {
        const bool wasInside = insideBand;
        insideBand = true;
        // With 100 rows in bands of 34, the claims 0, 1 and 2 start at rows 0, 34 and 68, and the
        // last covers 32 rows. The counter goes on past bands, as each thread makes one claim that
        // fails.
        for (std::int64_t band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
            const std::int64_t first = band * bandRows;
            try {
                (*body)(first, std::min(bandRows, rows - first));
            } catch (...) {
                errors[static_cast<std::size_t>(band)] = std::current_exception();
            }
            // A band that threw is counted too, or the caller would wait forever. Counting under
            // the mutex also makes the stored error visible to the waiting caller.
            const std::lock_guard lock(mutex);
            if (++finished == bands)
                allFinished.notify_all();
        }
        insideBand = wasInside;
    }
};

// Helper threads, started as first needed and kept for the process.
class Pool {
public:
    ~Pool()
    {
        for (std::jthread& thread : threads_)
            thread.request_stop();
        wake_.notify_all();
    }

    // Offers the run to up to helpers threads.
    void offer(const std::shared_ptr<Run>& run, int helpers)
    {
        {
            const std::lock_guard lock(mutex_);
            // The pool grows to the largest number of helpers requested so far and does not
            // shrink.
            while (static_cast<int>(threads_.size()) < helpers) {
                try {
                    threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
                } catch (const std::system_error&) {
                    break; // fewer helpers; the caller takes the remaining bands
                }
            }
            // One entry per helper wanted. Each shares ownership, so the Run outlives the caller's
            // wait if a helper picks it up late.
            for (int i = 0; i < helpers; ++i)
                queue_.push_back(run);
        }
        wake_.notify_all();
    }

private:
    void serve(std::stop_token stop)
    {
        for (;;) {
            std::shared_ptr<Run> run;
            {
                std::unique_lock lock(mutex_);
                // This wait returns whether the queue holds something, even after a stop request,
                // so a thread leaves only once the queue is empty.
                if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }))
                    return;
                run = std::move(queue_.front());
                queue_.pop_front();
            }
            run->work();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::shared_ptr<Run>> queue_;
    std::vector<std::jthread> threads_; // last member: joined before the rest is destroyed
};

Pool& pool()
{
    static Pool shared;
    return shared;
}

} // namespace

int rowBands::workerLimit() noexcept
{
    const int chosen = chosenLimit.load(std::memory_order_relaxed);
    // A chosen limit can lower the default but not raise it.
    return chosen >= 1 ? std::min(chosen, defaultLimit()) : defaultLimit();
}

int rowBands::threadLimit() noexcept
{
    if (insideBand)
        return 1;
    // The counter is read anew for each run and takes precedence over a fixed share, which is why
    // the constructor taking a limit clears the pointer.
    if (threadWorking)
        return ThreadShare::of(threadWorking->load(std::memory_order_relaxed));
    return threadShare > 0 ? std::min(threadShare, workerLimit()) : workerLimit();
}

rowBands::ThreadShare::ThreadShare(int limit) noexcept : previous_(threadShare), previousWorking_(threadWorking)
{
    threadShare = std::max(1, limit);
    threadWorking = nullptr;
}

rowBands::ThreadShare::ThreadShare(const std::atomic<std::int64_t>& working) noexcept
    : previous_(threadShare), previousWorking_(threadWorking)
{
    threadWorking = &working;
}

rowBands::ThreadShare::~ThreadShare()
{
    // Restores the state of the thread it runs on, so a share must end on the thread that made it,
    // and nested shares in reverse order.
    threadShare = previous_;
    threadWorking = previousWorking_;
}

int rowBands::ThreadShare::of(std::int64_t workers) noexcept
{
    const std::int64_t limit = workerLimit();
    // With a limit of 8, 3 workers get 2 threads each, and 20 workers get 1 each, since the
    // quotient 0 is raised.
    return static_cast<int>(std::max<std::int64_t>(1, limit / std::max<std::int64_t>(1, workers)));
}

void rowBands::setWorkerLimit(int limit) noexcept { chosenLimit.store(limit, std::memory_order_relaxed); }

void rowBands::run(std::int64_t rows, std::int64_t minimumRows,
                   const std::function<void(std::int64_t first, std::int64_t count)>& body)
{
    if (rows <= 0)
        return;
    minimumRows = std::max<std::int64_t>(1, minimumRows);
    const int limit = threadLimit();
    // One band per thread: every band's start costs the rows its filters reach back to.
    const std::int64_t bandRows = std::max(minimumRows, (rows + limit - 1) / limit);
    // For 1000 rows, a minimum of 300 and a limit of 8, bandRows is the larger of 300 and 125,
    // which gives 4 bands, the last of 100 rows.
    const std::int64_t bands = (rows + bandRows - 1) / bandRows;
    if (bands <= 1) {
        // Runs without marking the thread as inside a band, so a run started by this body may
        // still use helpers.
        body(0, rows);
        return;
    }
    auto shared = std::make_shared<Run>();
    shared->body = &body;
    shared->rows = rows;
    shared->bandRows = bandRows;
    shared->bands = bands;
    shared->errors.resize(static_cast<std::size_t>(bands));
    // One less than the threads allowed, as the caller works too.
    pool().offer(shared, static_cast<int>(std::min<std::int64_t>(bands, limit) - 1));
    shared->work();
    {
        std::unique_lock lock(shared->mutex);
        shared->allFinished.wait(lock, [&] { return shared->finished == shared->bands; });
    }
    for (const std::exception_ptr& error : shared->errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace veltrane::platform
