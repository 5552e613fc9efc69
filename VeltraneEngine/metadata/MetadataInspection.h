#pragma once
// The inventory of the metadata one encoded file carries: its classified
// entries, the provenance manifests found in its container, whether it embeds
// an EXIF thumbnail, and a warning per tag that had to be ignored.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataItem.h"

namespace veltrane {

struct ProvenanceReport {
    enum class Kind { c2pa };
    static constexpr json::EnumNames<Kind, 1> kindNames{{{{Kind::c2pa, "c2pa"}}}};

    Kind kind = Kind::c2pa;
    std::string container; // "PNG caBX chunk", "JPEG APP11 JUMBF" or "WebP C2PA chunk"
    std::int64_t bytes = 0;
    std::string statement;

    friend bool operator==(const ProvenanceReport&, const ProvenanceReport&) = default;

    Json toJson() const;
    static ProvenanceReport fromJson(const Json& value);
};

struct MetadataInspection {
    std::vector<MetadataItem> items;          // distinct, sorted by category raw value, then name
    std::vector<ProvenanceReport> provenance; // in file order
    bool hasThumbnail = false;
    std::vector<std::string> warnings;

    friend bool operator==(const MetadataInspection&, const MetadataInspection&) = default;

    // The categories of the items, plus thumbnail when there is one.
    std::set<MetadataCategory> presentCategories() const;
    std::vector<MetadataItem> itemsIn(MetadataCategory category) const;

    // Every key is required on reading.
    Json toJson() const;
    static MetadataInspection fromJson(const Json& value);
};

} // namespace veltrane
