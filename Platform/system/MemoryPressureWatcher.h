#pragma once
// A thread that looks at the system's memory pressure once per interval, and at
// once when the kernel's pressure trigger fires or a v1 memory cgroup sends a
// pressure notification, and hands every reading to its handler. It stops
// through an eventfd, so ending it never waits for a reading.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/system/MemoryInformation.h"

namespace veltrane::platform {

class MemoryPressureWatcher {
public:
    using Handler = std::function<void(const memoryInformation::PressureReading&)>;

    enum class Source {
        none,    // no pressure-stall file reads: only available memory is watched
        trigger, // the kernel accepted a trigger on the file (POLLPRI)
        poll,    // the trigger was refused: the file is read every interval
    };

    // What the binding memory cgroup (see memoryInformation::cgroupMemory) adds.
    enum class CgroupSource {
        none,            // no limit is set
        v1Notifications, // memory.pressure_level notifications, and usage against the limit
        v1Usage,         // the kernel refused the notifications: usage against the limit
        v2Events,        // memory.events counters (and the cgroup's memory.pressure above)
    };

    // Opens the pressure file and sets its trigger here, so source() is known at
    // once; the first reading comes one interval later (or with the first trigger).
    MemoryPressureWatcher(Handler handler, std::filesystem::path root = "/",
                          std::chrono::milliseconds interval = std::chrono::seconds(1));
    // Stops the thread and waits for it, unless this is the watcher's own thread
    // (its handler let the last owner go): then the thread ends by itself after
    // the handler returns.
    ~MemoryPressureWatcher();
    MemoryPressureWatcher(const MemoryPressureWatcher&) = delete;
    MemoryPressureWatcher& operator=(const MemoryPressureWatcher&) = delete;

    Source source() const noexcept { return source_; }
    CgroupSource cgroupSource() const noexcept { return cgroupSource_; }

    // The trigger: 200 ms of partial stalls within a 2 s window, the warning level's
    // share, so a rise wakes the watcher before the next interval.
    static constexpr const char* triggerText = "some 200000 2000000";

private:
    struct Shared;
    Source source_ = Source::none;
    CgroupSource cgroupSource_ = CgroupSource::none;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace veltrane::platform
