/*
 * Converts metadata items to and from JSON through one table of fields, and gives categories their
 * text from the same names that table uses.
 */
#include "VeltraneEngine/metadata/MetadataItem.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

std::string_view rawValue(MetadataCategory category) { return metadataCategoryNames.name(category); }

namespace {

// Only picture may be missing on reading; the other three keys are required.
constexpr auto itemFields =
    json::fields(json::required("name", &MetadataItem::name),
                 json::required("category", &MetadataItem::category, metadataCategoryNames),
                 json::required("source", &MetadataItem::source), json::optional("picture", &MetadataItem::picture));

} // namespace

Json MetadataItem::toJson() const { return itemFields.write(*this); }

MetadataItem MetadataItem::fromJson(const Json& value) { return itemFields.read(value, "MetadataItem"); }

Json toJson(const std::vector<MetadataItem>& items)
{
    // Starts as an array so that an empty list is written as [] and not null.
    Json array = Json::array();
    for (const MetadataItem& item : items)
        array.push_back(item.toJson());
    return array;
}

} // namespace veltrane
