/*
 * Runs queued tasks on a fixed set of threads that share one lock. submit() puts a task at the
 * back of the queue and wakes a worker; work() takes from the front, lists the task's stop source
 * among the running ones and runs the task with the lock let go. Through that list the destructor
 * can still stop a task that has already left the queue.
 */
#include "VeltraneDirect/workspace/WorkerPool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QtGlobal>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct {

WorkerPool::WorkerPool(std::size_t threadCount)
{
    const std::size_t count = std::max<std::size_t>(threadCount, 1);
    workers_.reserve(count);
    for (std::size_t index = 0; index < count; ++index)
        workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (Queued& queued : waiting_)
            queued.stop.request_stop();
        waiting_.clear();
        for (std::stop_source& stop : running_)
            stop.request_stop();
    }
    wake_.notify_all();
    // Joined with the lock free: a worker ending its task needs it to erase its entry.
    workers_.clear(); // joins
}

std::stop_source WorkerPool::submit(Task task)
{
    std::stop_source stop;
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            stop.request_stop();
            return stop;
        }
        waiting_.push_back(Queued{std::move(task), stop});
    }
    wake_.notify_one();
    return stop;
}

void WorkerPool::work()
{
    for (;;) {
        Queued next;
        std::list<std::stop_source>::iterator runningEntry;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
            if (closing_)
                return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
            // The lock is released before next is destroyed, so a cancelled task's captures go
            // outside it too.
            if (next.stop.stop_requested())
                continue;
            runningEntry = running_.insert(running_.end(), next.stop);
        }
        try {
            Cancellation::Scope scope(next.stop.get_token());
            next.task();
        } catch (const EngineError& error) {
            if (error.category() != EngineError::Category::cancelled)
                qWarning("A background task failed: %s", error.what());
        } catch (const std::exception& error) {
            qWarning("A background task failed: %s", error.what());
        } catch (...) {
            qWarning("A background task failed with an unknown exception");
        }
        // The task's captures are released here, outside the lock.
        next.task = nullptr;
        std::lock_guard lock(mutex_);
        // A list keeps this iterator valid while other workers add and erase entries of their own.
        running_.erase(runningEntry);
    }
}

} // namespace veltrane::direct
