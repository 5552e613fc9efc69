/*
 * Answers each host query by forwarding it to the platform layer's system and process helpers and
 * keeps no state, so code that holds the interface needs no knowledge of those helpers.
 */
#include "VeltraneApplicationServices/reports/HostEnvironment.h"

#include "Platform/system/ProcessInformation.h"
#include "Platform/system/SystemVersion.h"

namespace veltrane {

std::string ProcessHostEnvironment::operatingSystemVersion() const
{
    return platform::SystemVersion::current().numbers();
}

std::string ProcessHostEnvironment::architecture() const { return platform::processInformation::architecture(); }

std::int64_t ProcessHostEnvironment::activeProcessorCount() const
{
    return platform::processInformation::activeProcessorCount();
}

std::uint64_t ProcessHostEnvironment::physicalMemoryBytes() const
{
    return platform::processInformation::physicalMemoryBytes();
}

} // namespace veltrane
