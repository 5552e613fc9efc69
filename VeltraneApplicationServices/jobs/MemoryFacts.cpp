#include "VeltraneApplicationServices/jobs/MemoryFacts.h"

#include <algorithm>
#include <limits>

#include "Platform/system/MemoryInformation.h"
#include "Platform/system/ProcessInformation.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

std::int64_t clamped(std::uint64_t value)
{
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, largest));
}

} // namespace

MemoryFacts MemoryFacts::current()
{
    namespace info = platform::memoryInformation;
    std::optional<Container> container;
    if (const auto cgroup = info::cgroupMemory())
        container = Container{cgroup->limitBytes, cgroup->usageBytes};
    return from(platform::processInformation::physicalMemoryBytes(), info::cgroupMemoryLimit(),
                info::processFootprintBytes(), container);
}

MemoryFacts MemoryFacts::from(std::uint64_t installedBytes, std::optional<std::uint64_t> cgroupLimitBytes,
                              std::optional<std::uint64_t> footprintBytes, std::optional<Container> container)
{
    // A container's limit is what the kernel enforces: counting past it invites
    // the OOM killer into the export.
    const std::uint64_t physical = cgroupLimitBytes ? std::min(installedBytes, *cgroupLimitBytes) : installedBytes;
    MemoryFacts facts{clamped(physical), clamped(footprintBytes.value_or(0)), std::nullopt};
    if (container) {
        // The rest of the cgroup (a neighbour, the shell that started us) holds
        // usage less our footprint, and the kernel ends someone at the limit.
        const std::uint64_t footprint = std::min(footprintBytes.value_or(0), container->usageBytes);
        const std::uint64_t others = container->usageBytes - footprint;
        facts.containerShareBytes = clamped(container->limitBytes > others ? container->limitBytes - others : 0);
    }
    return facts;
}

namespace {

constexpr auto factFields = json::fields(json::required("physicalMemoryBytes", &MemoryFacts::physicalMemoryBytes),
                                         json::required("processFootprintBytes", &MemoryFacts::processFootprintBytes),
                                         json::optional("containerShareBytes", &MemoryFacts::containerShareBytes));

} // namespace

Json MemoryFacts::toJson() const { return factFields.write(*this); }

MemoryFacts MemoryFacts::fromJson(const Json& value) { return factFields.read(value, "MemoryFacts"); }

} // namespace veltrane
