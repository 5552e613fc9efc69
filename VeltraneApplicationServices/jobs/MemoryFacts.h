#pragma once
// The two facts about the machine that the memory budget works from: how much
// physical memory the program may count on and how much of it the program holds
// already.

#include <cstdint>
#include <optional>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct MemoryFacts {
    // The machine's memory, or the container's limit when that is smaller.
    std::int64_t physicalMemoryBytes = 0;
    // The program's own anonymous resident memory and swap; 0 when unknown.
    std::int64_t processFootprintBytes = 0;
    // Inside a memory cgroup with a limit: what the cgroup leaves the program as a
    // whole, footprint included; that is the limit less what the rest of the
    // cgroup uses (its usage less the footprint). None without a limit.
    std::optional<std::int64_t> containerShareBytes;

    // What the binding memory cgroup says now.
    struct Container {
        std::uint64_t limitBytes = 0;
        std::uint64_t usageBytes = 0;
    };

    // Read afresh: the installed memory capped by the process's memory cgroup,
    // the footprint from the process's status, and the cgroup's usage.
    static MemoryFacts current();
    // The same rule over given readings; values beyond 64 signed bits are clamped.
    static MemoryFacts from(std::uint64_t installedBytes, std::optional<std::uint64_t> cgroupLimitBytes,
                            std::optional<std::uint64_t> footprintBytes,
                            std::optional<Container> container = std::nullopt);

    friend bool operator==(const MemoryFacts&, const MemoryFacts&) = default;

    Json toJson() const;
    static MemoryFacts fromJson(const Json& value);
};

} // namespace veltrane
