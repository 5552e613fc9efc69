#pragma once
// Facts of the machine the process runs on, read afresh on every call: the
// processor architecture as uname reports it, the processors this process may
// run on, and the installed physical memory.

#include <cstdint>
#include <string>

namespace veltrane::platform::processInformation {

// The machine field of uname ("x86_64", "aarch64"); empty when uname fails.
std::string architecture();

// The processors in this process's affinity mask (what taskset or a cgroup's
// cpuset leaves it), at least 1; the online count when the mask cannot be read.
std::int64_t activeProcessorCount();

// Physical pages times the page size; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();

} // namespace veltrane::platform::processInformation
