/*
 * Converts inspections and provenance reports to and from JSON and answers questions about
 * categories. One constant table of fields per type drives both its writing and its reading, so
 * the two directions use the same keys. The category queries scan the items on each call and keep
 * no index.
 */
#include "VeltraneEngine/metadata/MetadataInspection.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// A member added to the struct must be listed here too, or it is lost when a report is written and
// read back.
constexpr auto provenanceFields = json::fields(
    json::required("kind", &ProvenanceReport::kind, ProvenanceReport::kindNames),
    json::required("container", &ProvenanceReport::container), json::required("bytes", &ProvenanceReport::bytes),
    json::required("statement", &ProvenanceReport::statement));

constexpr auto inspectionFields = json::fields(json::required("items", &MetadataInspection::items),
                                               json::required("provenance", &MetadataInspection::provenance),
                                               json::required("hasThumbnail", &MetadataInspection::hasThumbnail),
                                               json::required("warnings", &MetadataInspection::warnings));

} // namespace

Json ProvenanceReport::toJson() const { return provenanceFields.write(*this); }

ProvenanceReport ProvenanceReport::fromJson(const Json& value)
{
    return provenanceFields.read(value, "ProvenanceReport");
}

std::set<MetadataCategory> MetadataInspection::presentCategories() const
{
    std::set<MetadataCategory> categories;
    for (const MetadataItem& item : items)
        categories.insert(item.category);
    // The flag counts even when no item has the thumbnail category; if one does, the set keeps a
    // single entry.
    if (hasThumbnail)
        categories.insert(MetadataCategory::thumbnail);
    return categories;
}

// Returns copies in the order of items, or an empty vector when none match.
std::vector<MetadataItem> MetadataInspection::itemsIn(MetadataCategory category) const
{
    std::vector<MetadataItem> found;
    for (const MetadataItem& item : items)
        if (item.category == category)
            found.push_back(item);
    return found;
}

Json MetadataInspection::toJson() const { return inspectionFields.write(*this); }

MetadataInspection MetadataInspection::fromJson(const Json& value)
{
    return inspectionFields.read(value, "MetadataInspection");
}

} // namespace veltrane
