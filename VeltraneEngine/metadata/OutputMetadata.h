#pragma once
// The metadata planned for one output: the policy, the XMP packet to embed and
// what the plan kept, removed and could not carry. Encoders only read it.

#include <cstdint>
#include <optional>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataItem.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"

namespace veltrane {

struct OutputMetadata {
    MetadataPolicy policy = MetadataPolicy::clean;
    std::optional<std::vector<std::uint8_t>> xmp; // absent when the plan has nothing to write
    std::vector<MetadataItem> kept;
    std::vector<MetadataItem> removed;
    std::vector<MetadataItem> notCarried;

    friend bool operator==(const OutputMetadata&, const OutputMetadata&) = default;

    // "xmp" as a Base64 string, left out when absent.
    Json toJson() const;
    static OutputMetadata fromJson(const Json& value);
};

} // namespace veltrane
