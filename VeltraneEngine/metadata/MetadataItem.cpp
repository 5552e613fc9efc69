#include "VeltraneEngine/metadata/MetadataItem.h"

namespace veltrane {

std::string_view rawValue(MetadataCategory category) { return metadataCategoryNames.name(category); }

Json MetadataItem::toJson() const
{
    return Json{{"name", name}, {"category", std::string(rawValue(category))}, {"source", source}};
}

MetadataItem MetadataItem::fromJson(const Json& value)
{
    json::requireObject(value, "MetadataItem");
    return MetadataItem{json::requireString(value, "name"),
                        metadataCategoryNames.read(json::requireMember(value, "category")),
                        json::requireString(value, "source")};
}

Json toJson(const std::vector<MetadataItem>& items)
{
    Json array = Json::array();
    for (const MetadataItem& item : items)
        array.push_back(item.toJson());
    return array;
}

} // namespace veltrane
