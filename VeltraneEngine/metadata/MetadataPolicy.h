#pragma once
// Which metadata categories an output keeps, from the barest to the fullest.

#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

enum class MetadataPolicy { clean, privacy, professional, preserve };

inline constexpr json::EnumNames<MetadataPolicy, 4> metadataPolicyNames{{{
    {MetadataPolicy::clean, "clean"},
    {MetadataPolicy::privacy, "privacy"},
    {MetadataPolicy::professional, "professional"},
    {MetadataPolicy::preserve, "preserve"},
}}};

std::string_view rawValue(MetadataPolicy policy);

} // namespace veltrane
