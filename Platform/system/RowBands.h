#pragma once
// Splitting row-by-row pixel work into bands that run on a small pool of worker
// threads while the caller waits, as the platform's vector library tiles its
// operations across cores. Each band must compute its rows exactly as a single
// pass would, so that the number of bands never changes a result.

#include <atomic>
#include <cstdint>
#include <functional>

namespace veltrane::platform {

namespace rowBands {

// Runs body(first, count) over bands that cover rows 0 to rows − 1, each at
// least minimumRows long (the last may be shorter), on up to workerLimit()
// threads; the calling thread runs a band too. Returns when every band has
// finished. When bodies throw, the first exception (in band order) passes
// through once all bands have ended; the others are dropped. Called from
// inside a band, the work runs on the calling thread alone.
void run(std::int64_t rows, std::int64_t minimumRows,
         const std::function<void(std::int64_t first, std::int64_t count)>& body);

// Threads one run may use, the caller's included: the processors this
// process may run on, at most 8, unless set lower.
int workerLimit() noexcept;
// Threads a run started on the calling thread would use: workerLimit(), or the
// thread's share of it, or 1 inside a band.
int threadLimit() noexcept;
// 1 runs every band on the caller's thread; values below 1 restore the default.
void setWorkerLimit(int limit) noexcept;

// While it lives, runs started on the constructing thread use at most `limit`
// threads (the caller's included; at least 1): each of several workers that
// convert side by side takes its share of the processors, instead of all of
// them offering bands to a pool the siblings keep busy.
class ThreadShare {
public:
    explicit ThreadShare(int limit) noexcept;
    // The share of as many workers as `working` counts at the start of each run:
    // when fewer work side by side (the last of a batch, or while the others
    // wait for memory), each takes more of the processors. The counter outlives
    // the share.
    explicit ThreadShare(const std::atomic<std::int64_t>& working) noexcept;
    ~ThreadShare();
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

    // The share each of `workers` side-by-side workers takes of workerLimit().
    [[nodiscard]] static int of(std::int64_t workers) noexcept;

private:
    int previous_;
    const std::atomic<std::int64_t>* previousWorking_;
};

} // namespace rowBands

} // namespace veltrane::platform
