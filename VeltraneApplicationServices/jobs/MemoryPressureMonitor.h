#pragma once
// Follows the system's memory pressure and tells its observers of every change
// of level. A monitor that observes the system runs one watcher thread over the
// kernel's pressure-stall information and available memory; one that does not
// changes level only through update(), which is how tests drive a budget.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "Platform/system/Uuid.h"
#include "VeltraneApplicationServices/jobs/MemoryPressureLevel.h"

namespace veltrane {

namespace platform {
class MemoryPressureWatcher;
namespace memoryInformation {
struct PressureReading;
}
} // namespace platform

class MemoryPressureMonitor {
public:
    using Handler = std::function<void(MemoryPressureLevel)>;

    // Where a system-observing monitor hears of pressure.
    enum class Source {
        none,       // not observing, or no pressure-stall file could be read
        psiTrigger, // the kernel wakes the watcher through a pressure trigger; read every second too
        psiPoll,    // the trigger was refused: read every second
    };
    // What a limited memory cgroup adds to it.
    enum class CgroupSource {
        none,            // not observing, or no cgroup sets a limit
        v1Notifications, // memory.pressure_level notifications, and usage against the limit every second
        v1Usage,         // the notifications were refused: usage against the limit every second
        v2Events,        // memory.events every second, beside the cgroup's own pressure stalls
    };

    // What is observed: the files under root ("/" on a running system; a fixture
    // folder in tests), read again every interval.
    struct SystemObservation {
        std::filesystem::path root = "/";
        std::chrono::milliseconds interval{1000};
    };

    // Starts at level; without one, at the kernel's level when observing the
    // system, else at normal.
    explicit MemoryPressureMonitor(std::optional<MemoryPressureLevel> level = std::nullopt,
                                   bool observesSystem = false);
    MemoryPressureMonitor(std::optional<MemoryPressureLevel> level, std::optional<SystemObservation> observation);
    // Stops the watcher and waits for it.
    ~MemoryPressureMonitor();
    MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
    MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

    MemoryPressureLevel level() const;
    // How many times the level has changed since creation.
    std::int64_t changes() const;
    Source source() const noexcept { return source_; }
    CgroupSource cgroupSource() const noexcept { return cgroupSource_; }

    // The handler is called, outside the monitor's lock and on the thread that
    // changed the level, with every later change.
    platform::Uuid addObserver(Handler handler);
    // An unknown identity changes nothing.
    void removeObserver(const platform::Uuid& identity);
    // A level equal to the current one changes nothing and calls no handler.
    void update(MemoryPressureLevel level);

    // One reading of the system's pressure; normal when nothing can be read.
    static MemoryPressureLevel kernelPressureLevel();
    // The higher of what the system and the binding memory cgroup say. System:
    // critical when full stalls average 10 % over ten seconds or less than 5 % of
    // memory is available; warning at 10 % partial stalls or less than 10 %
    // available. A v1 cgroup: critical at a critical notification or from 95 % of
    // its limit in use, warning at a medium notification or from 80 %. A v2
    // cgroup (whose stalls are the ones read above): critical when it reached
    // memory.max or ran out since the previous reading, warning when it passed
    // memory.high. Otherwise, and for absent readings, normal.
    static MemoryPressureLevel levelOf(const platform::memoryInformation::PressureReading& reading);

    static std::string_view rawValue(Source source);
    static std::string_view rawValue(CgroupSource source);

private:
    struct State {
        MemoryPressureLevel level = MemoryPressureLevel::normal;
        std::map<platform::Uuid, Handler> observers;
        std::int64_t changes = 0;
    };

    mutable std::mutex lock_;
    State state_;
    Source source_ = Source::none;
    CgroupSource cgroupSource_ = CgroupSource::none;
    // Last, so it stops before anything it calls into goes away.
    std::unique_ptr<platform::MemoryPressureWatcher> watcher_;
};

} // namespace veltrane
