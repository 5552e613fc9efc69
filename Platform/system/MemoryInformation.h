#pragma once
// What Linux says about memory: the memory cgroup's limit, this process's
// footprint, pressure-stall averages and available memory. Every reader takes the
// root folder under which it finds /proc and the cgroup mounts ("/" on a running
// system), so tests run it on fixture files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::platform::memoryInformation {

// The smallest memory limit of the process's cgroup and its ancestors, in either
// hierarchy (v2 memory.max, v1 memory.limit_in_bytes); none when no level sets
// one ("max", or v1's near-2^63 "unlimited").
std::optional<std::uint64_t> cgroupMemoryLimit(const std::filesystem::path& root = "/");

// The memory cgroup that leaves this process the least room: among the process's
// cgroup and its ancestors that set a limit (in either hierarchy), the level whose
// limit less usage is smallest. Usage is v2's memory.current, or v1's
// memory.usage_in_bytes less the inactive file pages of memory.stat (cache the
// kernel drops before it would reclaim anything else). None without a limit.
struct CgroupMemory {
    enum class Hierarchy { v1, v2 };
    Hierarchy hierarchy = Hierarchy::v2;
    // The folder of the binding level, where its pressure files are.
    std::filesystem::path folder;
    std::uint64_t limitBytes = 0;
    // At most limitBytes: a cgroup may briefly be charged past its limit.
    std::uint64_t usageBytes = 0;

    std::uint64_t availableBytes() const noexcept { return limitBytes - usageBytes; }
    friend bool operator==(const CgroupMemory&, const CgroupMemory&) = default;
};
std::optional<CgroupMemory> cgroupMemory(const std::filesystem::path& root = "/");

// The counters of a v2 memory.events file: how often usage passed memory.high
// (and was throttled), reached memory.max (and was reclaimed), and ran out.
struct CgroupMemoryEvents {
    std::uint64_t high = 0;
    std::uint64_t max = 0;
    std::uint64_t oom = 0;

    friend bool operator==(const CgroupMemoryEvents&, const CgroupMemoryEvents&) = default;
};
// None when no counter is in the text.
std::optional<CgroupMemoryEvents> parseMemoryEvents(std::string_view text);
// One "name value" field of a v1 memory.stat or v2 memory.events file.
std::optional<std::uint64_t> counterField(std::string_view text, std::string_view name);

// RssAnon + VmSwap of /proc/self/status (VmSwap counts 0 when absent, as in a
// kernel without swap accounting); none when RssAnon cannot be read.
std::optional<std::uint64_t> processFootprintBytes(const std::filesystem::path& root = "/");

// The ten-second averages of one pressure-stall file, in percent.
struct PressureStall {
    double someAverage10 = 0;
    // Absent in kernels that only write the "some" line.
    std::optional<double> fullAverage10;

    friend bool operator==(const PressureStall&, const PressureStall&) = default;
};
// Reads the "some avg10=" and "full avg10=" fields; none without a "some" line.
std::optional<PressureStall> parsePressureStall(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo.
struct MemoryAvailability {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;

    friend bool operator==(const MemoryAvailability&, const MemoryAvailability&) = default;
};
std::optional<MemoryAvailability> parseMemoryAvailability(std::string_view text);
std::optional<MemoryAvailability> memoryAvailability(const std::filesystem::path& root = "/");

// The pressure-stall file that speaks for this process: its memory cgroup's
// memory.pressure when that reads, else the system's /proc/pressure/memory;
// none when neither reads.
std::optional<std::filesystem::path> pressureFile(const std::filesystem::path& root = "/");

// v1's notifications through cgroup.event_control, since the last reading.
struct CgroupPressureNotices {
    bool medium = false;
    bool critical = false;

    friend bool operator==(const CgroupPressureNotices&, const CgroupPressureNotices&) = default;
};

// One look at the system: each part is absent when it cannot be read.
struct PressureReading {
    std::optional<PressureStall> stall;
    std::optional<MemoryAvailability> memory;
    // The binding cgroup's limit and usage.
    std::optional<CgroupMemory> cgroup;
    // v2: the binding cgroup's memory.events counters as read now, and what they
    // grew by since the watcher's previous reading.
    std::optional<CgroupMemoryEvents> events;
    std::optional<CgroupMemoryEvents> eventsSincePrevious;
    // v1: the notifications that arrived since the previous reading.
    std::optional<CgroupPressureNotices> notices;
};
// The stall file, available memory, the binding cgroup and its v2 events.
PressureReading readPressure(const std::filesystem::path& pressureFile, const std::filesystem::path& root = "/");

// A whole small file (procfs and cgroupfs report a size of 0); none when it
// cannot be read.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);

} // namespace veltrane::platform::memoryInformation
