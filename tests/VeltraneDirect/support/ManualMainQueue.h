#pragma once
// The main queue of headless tests: work posted from any thread waits until the
// test runs it, on the test's own thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "VeltraneDirect/workspace/MainQueue.h"

namespace veltrane::direct::testing {

class ManualMainQueue final : public MainQueue {
public:
    void post(Work work) override;

    // Runs the oldest waiting work; false when none was waiting.
    bool runOne();
    // Runs work in order until none waits, including work posted meanwhile;
    // returns how much ran.
    std::size_t drain();
    // Runs work as it arrives (posted by other threads too) until done() holds;
    // false when timeout passes first.
    [[nodiscard]] bool runUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> work_;
};

} // namespace veltrane::direct::testing
