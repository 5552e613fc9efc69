#include "VeltraneEngine/metadata/MetadataInspection.h"

namespace veltrane {

Json ProvenanceReport::toJson() const
{
    return Json{{"kind", std::string(kindNames.name(kind))},
                {"container", container},
                {"bytes", bytes},
                {"statement", statement}};
}

ProvenanceReport ProvenanceReport::fromJson(const Json& value)
{
    json::requireObject(value, "ProvenanceReport");
    return ProvenanceReport{kindNames.read(json::requireMember(value, "kind")), json::requireString(value, "container"),
                            json::requireInteger(value, "bytes"), json::requireString(value, "statement")};
}

std::set<MetadataCategory> MetadataInspection::presentCategories() const
{
    std::set<MetadataCategory> categories;
    for (const MetadataItem& item : items)
        categories.insert(item.category);
    if (hasThumbnail)
        categories.insert(MetadataCategory::thumbnail);
    return categories;
}

std::vector<MetadataItem> MetadataInspection::itemsIn(MetadataCategory category) const
{
    std::vector<MetadataItem> found;
    for (const MetadataItem& item : items)
        if (item.category == category)
            found.push_back(item);
    return found;
}

Json MetadataInspection::toJson() const
{
    Json reports = Json::array();
    for (const ProvenanceReport& report : provenance)
        reports.push_back(report.toJson());
    return Json{{"items", veltrane::toJson(items)},
                {"provenance", std::move(reports)},
                {"hasThumbnail", hasThumbnail},
                {"warnings", warnings}};
}

MetadataInspection MetadataInspection::fromJson(const Json& value)
{
    json::requireObject(value, "MetadataInspection");
    MetadataInspection inspection;
    inspection.items = json::requireArrayOf<MetadataItem>(value, "items", MetadataItem::fromJson);
    inspection.provenance = json::requireArrayOf<ProvenanceReport>(value, "provenance", ProvenanceReport::fromJson);
    inspection.hasThumbnail = json::requireBool(value, "hasThumbnail");
    inspection.warnings = json::requireArrayOf<std::string>(value, "warnings", json::asString);
    return inspection;
}

} // namespace veltrane
