#pragma once
// The conversion service: turns one conversion request into one verified,
// safely published output, or into a result that says why not.

#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"

namespace veltrane {

class ConversionService {
public:
    // Made only when the request names a metadata policy, from exactly the source
    // bytes that were hashed: what the source carries and what the output will.
    struct MetadataPlan {
        MetadataInspection inspection;
        OutputMetadata output;

        friend bool operator==(const MetadataPlan&, const MetadataPlan&) = default;
    };
};

} // namespace veltrane
