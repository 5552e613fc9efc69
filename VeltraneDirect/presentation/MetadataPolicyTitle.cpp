/*
 * Maps a metadata policy to its fixed English title.
 */
#include "VeltraneDirect/presentation/MetadataPolicyTitle.h"

namespace veltrane::direct::metadataPolicy {

std::string_view title(MetadataPolicy policy) noexcept
{
    switch (policy) {
    case MetadataPolicy::clean:
        return "Clean";
    case MetadataPolicy::privacy:
        return "Privacy";
    case MetadataPolicy::professional:
        return "Professional";
    case MetadataPolicy::preserve:
        // Shares the return after the switch, so a value outside the four cases also reads
        // "Preserve".
        break;
    }
    return "Preserve";
}

} // namespace veltrane::direct::metadataPolicy
