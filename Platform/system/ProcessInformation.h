#pragma once
// Facts of the machine the process runs on, read afresh on every call: the
// processor architecture as uname reports it, the processors this process may
// run on, its performance cores, and the installed physical memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform::processInformation {

// The machine field of uname ("x86_64", "aarch64"); empty when uname fails.
std::string architecture();

// The processors in this process's affinity mask (what taskset or a cgroup's
// cpuset leaves it), at least 1; the online count when the mask cannot be read.
std::int64_t activeProcessorCount();

// The processor numbers of this process's affinity mask; none when it cannot be read.
std::optional<std::vector<int>> affinityProcessors();

// The physical cores (distinct package and core id) among the affinity
// processors that are performance cores: those of the hybrid kernel's core PMU
// (sys/devices/cpu_core/cpus) where it exists, else those of the highest
// cpu_capacity where any processor states one, else all of them. None when
// sysfs states no topology for any of them. The files are read below root
// ("/" on a running system; a fixture folder in tests).
std::optional<std::int64_t> performanceCoreCount(const std::filesystem::path& root = "/");
std::optional<std::int64_t> performanceCoreCount(const std::filesystem::path& root, const std::vector<int>& processors);

// The processors of a kernel CPU list ("0-3,8,10-11"); none when it is malformed.
std::optional<std::vector<int>> parseProcessorList(std::string_view text);

// Physical pages times the page size; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();

} // namespace veltrane::platform::processInformation
