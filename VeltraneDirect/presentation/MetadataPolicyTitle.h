#pragma once
// The display title of a metadata policy, wherever the window names one:
// "Clean", "Privacy", "Professional", "Preserve".

#include <string_view>

#include "VeltraneEngine/metadata/MetadataPolicy.h"

namespace veltrane::direct::metadataPolicy {

std::string_view title(MetadataPolicy policy) noexcept;

} // namespace veltrane::direct::metadataPolicy
