#include "VeltraneEngine/metadata/MetadataPolicy.h"

namespace veltrane {

std::string_view rawValue(MetadataPolicy policy) { return metadataPolicyNames.name(policy); }

} // namespace veltrane
