#pragma once
// Which metadata categories an output keeps, from the barest to the fullest.

#include <set>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataItem.h"

namespace veltrane {

enum class MetadataPolicy { clean, privacy, professional, preserve };

inline constexpr json::EnumNames<MetadataPolicy, 4> metadataPolicyNames{{{
    {MetadataPolicy::clean, "clean"},
    {MetadataPolicy::privacy, "privacy"},
    {MetadataPolicy::professional, "professional"},
    {MetadataPolicy::preserve, "preserve"},
}}};

std::string_view rawValue(MetadataPolicy policy);

// The categories an output under the policy may carry. Every policy carries the
// AI disclosure; none carries a thumbnail; technical and rendering-critical
// entries are always allowed in an output and are carried by none.
const std::set<MetadataCategory>& carriedCategories(MetadataPolicy policy);

} // namespace veltrane
