#pragma once
// A written output checked against its metadata plan: what it holds that the
// policy does not allow, which kept entries it does not show, and whether a
// thumbnail survived.

#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataItem.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"

namespace veltrane {

struct MetadataVerification {
    MetadataPolicy policy = MetadataPolicy::clean;
    std::vector<MetadataItem> unexpected; // in the output inspection's order
    std::vector<MetadataItem> missing;    // in the plan's order; reported, never failing
    bool thumbnailPresent = false;

    friend bool operator==(const MetadataVerification&, const MetadataVerification&) = default;

    [[nodiscard]] bool passed() const noexcept { return unexpected.empty() && !thumbnailPresent; }

    // Every key is required on reading.
    Json toJson() const;
    static MetadataVerification fromJson(const Json& value);
};

} // namespace veltrane
