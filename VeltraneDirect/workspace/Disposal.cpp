#include "VeltraneDirect/workspace/Disposal.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace veltrane::direct::disposal {

namespace {

// Weights freed since the pages were last given back above which they are given
// back again: malloc_trim walks every arena, so it waits for large values only.
constexpr std::size_t trimmedWeight = 20'000;

// Set once the thread has ended at the process's exit; constant-initialised, so
// it may be read after.
std::atomic<bool> closed = false;

class Thread {
public:
    Thread() : thread_([this] { run(); }) { }
    ~Thread()
    {
        {
            const std::lock_guard guard(lock_);
            ending_ = true;
        }
        wake_.notify_all();
        thread_.join();
        closed = true;
    }

    void add(std::function<void()> free, std::size_t weight)
    {
        {
            const std::lock_guard guard(lock_);
            waiting_.emplace_back(std::move(free), weight);
            ++handedOver_;
        }
        wake_.notify_all();
    }

    void settle()
    {
        std::unique_lock guard(lock_);
        const std::uint64_t target = handedOver_;
        settled_.wait(guard, [&] { return done_ >= target; });
    }

private:
    void run()
    {
        std::unique_lock guard(lock_);
        std::size_t weight = 0;
        for (;;) {
            wake_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            auto [free, freedWeight] = std::move(waiting_.front());
            waiting_.pop_front();
            guard.unlock();
            free();
            free = nullptr;
            weight += freedWeight;
            guard.lock();
            if (waiting_.empty() && weight >= trimmedWeight) {
                guard.unlock();
                (void)::malloc_trim(0);
                weight = 0;
                guard.lock();
            }
            ++done_;
            settled_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::deque<std::pair<std::function<void()>, std::size_t>> waiting_;
    std::uint64_t handedOver_ = 0;
    std::uint64_t done_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

Thread& thread()
{
    // Ends at the process's exit after freeing what it was given.
    static Thread instance;
    return instance;
}

} // namespace

void later(std::function<void()> free, std::size_t weight)
{
    if (closed) {
        free();
        return;
    }
    thread().add(std::move(free), weight);
}

void settle()
{
    if (!closed)
        thread().settle();
}

} // namespace veltrane::direct::disposal
