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
    return from(platform::processInformation::physicalMemoryBytes(), platform::memoryInformation::cgroupMemoryLimit(),
                platform::memoryInformation::processFootprintBytes());
}

MemoryFacts MemoryFacts::from(std::uint64_t installedBytes, std::optional<std::uint64_t> cgroupLimitBytes,
                              std::optional<std::uint64_t> footprintBytes)
{
    // A container's limit is what the kernel enforces: counting past it invites
    // the OOM killer into the export.
    const std::uint64_t physical = cgroupLimitBytes ? std::min(installedBytes, *cgroupLimitBytes) : installedBytes;
    return MemoryFacts{clamped(physical), clamped(footprintBytes.value_or(0))};
}

namespace {

constexpr auto factFields = json::fields(json::required("physicalMemoryBytes", &MemoryFacts::physicalMemoryBytes),
                                         json::required("processFootprintBytes", &MemoryFacts::processFootprintBytes));

} // namespace

Json MemoryFacts::toJson() const { return factFields.write(*this); }

MemoryFacts MemoryFacts::fromJson(const Json& value) { return factFields.read(value, "MemoryFacts"); }

} // namespace veltrane
