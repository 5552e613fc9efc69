#pragma once
// Background work off the main thread: a bounded set of std::jthread workers that
// take tasks in the order they were submitted. Each task runs under
// Cancellation::Scope with a stop source of its own, so Cancellation::check()
// inside it answers for that task alone.
//
// A pool is one lane. Work that must never wait behind another kind of work (a
// preview behind the reading of a thousand imported files) gets a pool of its own.
// Results go back to the main thread through MainQueue::post.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace veltrane::direct {

class WorkerPool {
public:
    using Task = std::function<void()>;

    // At least one thread.
    explicit WorkerPool(std::size_t threadCount);
    // Asks every task, waiting or running, to stop and waits for the running ones;
    // waiting tasks never start.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues task and returns its stop source: request_stop() cancels it. A task
    // cancelled before a worker takes it never runs; a running one sees the request
    // at its next Cancellation::check(). An exception that escapes a task ends that
    // task only. Safe from any thread.
    std::stop_source submit(Task task);

    std::size_t threadCount() const noexcept { return workers_.size(); }

private:
    struct Queued {
        Task task;
        std::stop_source stop;
    };

    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> waiting_;
    std::list<std::stop_source> running_;
    bool closing_ = false;
    std::vector<std::jthread> workers_;
};

} // namespace veltrane::direct
