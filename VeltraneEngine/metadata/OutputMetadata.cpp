#include "VeltraneEngine/metadata/OutputMetadata.h"

namespace veltrane {

namespace {

Json itemsToJson(const std::vector<MetadataItem>& items)
{
    Json array = Json::array();
    for (const MetadataItem& item : items)
        array.push_back(item.toJson());
    return array;
}

} // namespace

Json OutputMetadata::toJson() const
{
    Json object{
        {"policy", std::string(rawValue(policy))},
        {"kept", itemsToJson(kept)},
        {"removed", itemsToJson(removed)},
        {"notCarried", itemsToJson(notCarried)},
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
