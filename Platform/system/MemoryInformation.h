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

// One look at the system: either part is absent when it cannot be read.
struct PressureReading {
    std::optional<PressureStall> stall;
    std::optional<MemoryAvailability> memory;
};
PressureReading readPressure(const std::filesystem::path& pressureFile, const std::filesystem::path& root = "/");

// A whole small file (procfs and cgroupfs report a size of 0); none when it
// cannot be read.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);

} // namespace veltrane::platform::memoryInformation
