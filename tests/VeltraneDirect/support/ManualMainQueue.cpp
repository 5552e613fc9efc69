/*
 * Keeps posted work in a deque under one mutex; post() wakes runUntil(), which sleeps between
 * drains.
 */
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

#include <utility>

namespace veltrane::direct::testing {

void ManualMainQueue::post(Work work)
{
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    posted_.notify_all();
}

bool ManualMainQueue::runOne()
{
    Work next;
    {
        std::lock_guard lock(mutex_);
        if (work_.empty())
            return false;
        next = std::move(work_.front());
        work_.pop_front();
    }
    // Runs with the mutex released, so the work can post more without deadlock.
    next();
    return true;
}

std::size_t ManualMainQueue::drain()
{
    std::size_t ran = 0;
    while (runOne())
        ++ran;
    return ran;
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain();
        // Checked again only after new work arrives: a condition that another thread makes true
        // without posting goes unnoticed until then.
        if (done())
            return true;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !work_.empty(); }))
            return false;
    }
}

std::size_t ManualMainQueue::waiting() const
{
    std::lock_guard lock(mutex_);
    return work_.size();
}

} // namespace veltrane::direct::testing
