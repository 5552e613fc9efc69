// veltrane-bench preview-latency REQUEST.json [--runs N] [--burst K] [--source-bytes N]:
// the preview controller in process, on a main loop of this command's own (the
// real monotonic clock, one thread draining posted work and due timers). Each run
// times one direct conversionPreview::make of the request and sends a fresh
// controller a burst of K requests 30 ms apart (each replacing the last during its
// pause; the last is the request itself), timing from the last request to the
// phase ready; the two take turns at going first. Prints one document {"runs",
// "directMs", "latencyMs", "medianDirectMs", "medianLatencyMs", "limitMs",
// "longestMainTaskMs", "longestMainTaskWallMs", "mainTasks"}: every main-thread
// task of the controller (its requests, timers and results) is timed in the
// thread's processor time and on the wall clock, which on a shared machine also
// counts other processes. The limit is the pause plus 1.1 × the median direct
// preview. Exit 0 when the median latency is within the limit and no
// main-loop task took over 2 ms, 1 otherwise, 2 when the request cannot be read
// or a render fails.

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/conversion/ConversionPreview.h"
#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/PreviewController.h"
#include "VeltraneDirect/workspace/Scheduler.h"
#include "VeltraneDirect/workspace/WorkerPool.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

using Clock = platform::MonotonicClock;
using namespace std::chrono_literals;

double millisecondsOf(Clock::duration duration) { return static_cast<double>(duration.count()) / 1e6; }

// The calling thread's processor time: what a task itself cost, without the
// time the shared machine spent on other processes while it ran.
std::chrono::nanoseconds threadTime() { return platform::threadProcessorClock::used(); }

// Wall and processor time of the longest main-thread task so far.
struct TaskTimes {
    Clock::duration longestWall{0};
    std::chrono::nanoseconds longestProcessor{0};
    std::int64_t count = 0;

    template <typename Body> void time(Body&& body)
    {
        const auto wallStart = Clock::now();
        const auto processorStart = threadTime();
        body();
        longestProcessor = std::max(longestProcessor, threadTime() - processorStart);
        longestWall = std::max(longestWall, Clock::now() - wallStart);
        ++count;
    }
};

// The main thread of this command: posted work and due timers, run one at a time
// on the thread that calls runUntil, each task timed.
class BenchMainLoop final : public direct::MainQueue, public direct::Scheduler {
public:
    using Work = std::function<void()>;

    void post(Work work) override
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->posted.push_back(std::move(work));
        }
        state_->wake.notify_all();
    }

    [[nodiscard]] Handle after(std::chrono::nanoseconds delay, Work work) override
    {
        std::lock_guard lock(state_->mutex);
        const auto key =
            std::make_pair(Clock::now() + std::max(delay, std::chrono::nanoseconds::zero()), state_->nextOrder++);
        state_->timers.emplace(key, std::move(work));
        return Handle([weak = std::weak_ptr<State>(state_), key] {
            if (const auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->timers.erase(key);
            }
        });
    }

    // Runs work until done() holds or the deadline passes.
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        while (!done()) {
            Work next;
            {
                std::unique_lock lock(state_->mutex);
                for (;;) {
                    const auto now = Clock::now();
                    if (!state_->timers.empty() && state_->timers.begin()->first.first <= now) {
                        next = std::move(state_->timers.begin()->second);
                        state_->timers.erase(state_->timers.begin());
                        break;
                    }
                    if (!state_->posted.empty()) {
                        next = std::move(state_->posted.front());
                        state_->posted.pop_front();
                        break;
                    }
                    if (now >= deadline)
                        return false;
                    auto wakeAt = deadline;
                    if (!state_->timers.empty())
                        wakeAt = std::min(wakeAt, state_->timers.begin()->first.first);
                    // Clock is not a standard clock: wait by duration.
                    state_->wake.wait_for(lock, wakeAt - now);
                }
            }
            times.time(next);
        }
        return true;
    }

    TaskTimes times;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Work> posted;
        std::uint64_t nextOrder = 0;
        std::map<std::pair<Clock::time_point, std::uint64_t>, Work> timers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int runPreviewLatency(const std::vector<std::string>& arguments)
{
    std::optional<std::string> requestPath;
    int runs = 5;
    int burst = 5;
    std::optional<std::int64_t> sourceBytes;
    std::optional<ConversionRequest> request;
    try {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const bool hasValue = i + 1 < arguments.size();
            if (arguments[i] == "--runs" && hasValue)
                runs = std::max(1, std::stoi(arguments[++i]));
            else if (arguments[i] == "--burst" && hasValue)
                burst = std::max(1, std::stoi(arguments[++i]));
            else if (arguments[i] == "--source-bytes" && hasValue)
                sourceBytes = std::stoll(arguments[++i]);
            else if (!requestPath)
                requestPath = arguments[i];
            else
                throw std::runtime_error("unexpected argument " + arguments[i]);
        }
        if (!requestPath)
            throw std::runtime_error("a request file is needed");
        request = ConversionRequest::fromJson(json::parse(userFiles::text(*requestPath)));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 2;
    }

    const ConversionService service(applicationCodecs::registry(), std::make_shared<ImageIOCodecCapabilityProvider>());
    const FileURL temporary = FileURL::fromPath(std::filesystem::temp_directory_path());
    auto loop = std::make_shared<BenchMainLoop>();
    auto lane = std::make_shared<direct::WorkerPool>(direct::PreviewController::laneThreads);
    PlannedOutput output;
    output.id = "bench";

    // The burst's earlier requests differ from the last only in their file name.
    std::vector<ConversionRequest> requests;
    for (int index = 1; index < burst; ++index) {
        ConversionRequest earlier = *request;
        earlier.destination =
            FileURL::fromPath(request->destination.path().parent_path() /
                              ("burst-" + std::to_string(index) + "." + request->destination.pathExtension()));
        requests.push_back(std::move(earlier));
    }
    requests.push_back(*request);

    std::vector<double> directMs;
    std::vector<double> latencyMs;
    auto timeDirect = [&]() -> bool {
        const auto directStart = Clock::now();
        const ConversionPreview direct = conversionPreview::make(service, *request, 0, sourceBytes, temporary);
        directMs.push_back(millisecondsOf(Clock::now() - directStart));
        if (!outputState::isVerified(direct.result.state)) {
            std::cerr << "the direct preview ended " << rawValue(direct.result.state) << ": "
                      << direct.summary.explanation << "\n";
            return false;
        }
        return true;
    };
    auto timeController = [&]() -> bool {
        auto controller = std::make_shared<direct::PreviewController>(loop, loop, lane);
        Clock::time_point lastRequest;
        for (std::size_t index = 0; index < requests.size(); ++index) {
            if (index > 0)
                loop->runUntil([] { return false; }, Clock::now() + 30ms);
            lastRequest = Clock::now();
            loop->times.time([&] { controller->request(output, requests[index], sourceBytes, service); });
        }
        const bool rendered = loop->runUntil(
            [&] {
                const auto phase = *controller->phase();
                return phase == direct::PreviewController::Phase::ready ||
                       phase == direct::PreviewController::Phase::failed;
            },
            Clock::now() + 600s);
        if (!rendered || *controller->phase() != direct::PreviewController::Phase::ready) {
            std::cerr << "the controller's render did not end ready\n";
            return false;
        }
        latencyMs.push_back(millisecondsOf(Clock::now() - lastRequest));
        return true;
    };
    // Taking turns at going first, so neither side always meets a cold cache.
    for (int run = 0; run < runs; ++run) {
        const bool directFirst = run % 2 == 0;
        if (!(directFirst ? timeDirect() && timeController() : timeController() && timeDirect()))
            return 2;
    }
    // Superseded renders still converting end with the lane.
    lane.reset();

    const double medianDirect = median(directMs);
    const double medianLatency = median(latencyMs);
    const double limit = 250.0 + 1.1 * medianDirect;
    const double longestTask = millisecondsOf(loop->times.longestProcessor);
    Json document{{"runs", runs},
                  {"directMs", directMs},
                  {"latencyMs", latencyMs},
                  {"medianDirectMs", medianDirect},
                  {"medianLatencyMs", medianLatency},
                  {"limitMs", limit},
                  {"longestMainTaskMs", longestTask},
                  {"longestMainTaskWallMs", millisecondsOf(loop->times.longestWall)},
                  {"mainTasks", loop->times.count}};
    std::cout << document.dump() << std::endl;
    return medianLatency <= limit && longestTask <= 2.0 ? 0 : 1;
}

const BenchCommandRegistration registration{
    {"preview-latency", "REQUEST.json [--runs N] [--burst K] [--source-bytes N]", runPreviewLatency}};

} // namespace
} // namespace veltrane::bench
