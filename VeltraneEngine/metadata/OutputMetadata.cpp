#include "VeltraneEngine/metadata/OutputMetadata.h"

namespace veltrane {

Json OutputMetadata::toJson() const
{
    Json object{
        {"policy", std::string(rawValue(policy))},
        {"kept", veltrane::toJson(kept)},
        {"removed", veltrane::toJson(removed)},
        {"notCarried", veltrane::toJson(notCarried)},
    };
    if (xmp)
        object["xmp"] = json::writeBytes(*xmp);
    return object;
}

OutputMetadata OutputMetadata::fromJson(const Json& value)
{
    json::requireObject(value, "OutputMetadata");
    OutputMetadata metadata;
    metadata.policy = metadataPolicyNames.read(json::requireMember(value, "policy"));
    if (const Json* xmp = json::optionalMember(value, "xmp"))
        metadata.xmp = json::asBytes(*xmp);
    metadata.kept = json::requireArrayOf<MetadataItem>(value, "kept", MetadataItem::fromJson);
    metadata.removed = json::requireArrayOf<MetadataItem>(value, "removed", MetadataItem::fromJson);
    metadata.notCarried = json::requireArrayOf<MetadataItem>(value, "notCarried", MetadataItem::fromJson);
    return metadata;
}

} // namespace veltrane
