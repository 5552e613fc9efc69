/*
 * Gives each policy its stored name and the fixed set of categories its outputs may carry, as
 * shared sets built on first use and returned by reference.
 */
#include "VeltraneEngine/metadata/MetadataPolicy.h"

namespace veltrane {

std::string_view rawValue(MetadataPolicy policy) { return metadataPolicyNames.name(policy); }

// The four sets are nested: each holds the whole of the one before it, so a step up in policy adds
// categories and drops none.
const std::set<MetadataCategory>& carriedCategories(MetadataPolicy policy)
{
    using enum MetadataCategory;
    static const std::set<MetadataCategory> clean{aiDisclosure};
    static const std::set<MetadataCategory> privacy{aiDisclosure, authorshipRights, descriptive};
    static const std::set<MetadataCategory> professional{aiDisclosure, authorshipRights, descriptive,
                                                         deviceModel,  captureSettings,  dateTime};
    static const std::set<MetadataCategory> preserve{location,     deviceIdentity,       deviceModel, captureSettings,
                                                     dateTime,     authorshipRights,     descriptive, editingHistory,
                                                     aiDisclosure, generationParameters, makerNotes,  unknown};
    switch (policy) {
    case MetadataPolicy::clean:
        return clean;
    case MetadataPolicy::privacy:
        return privacy;
    case MetadataPolicy::professional:
        return professional;
    case MetadataPolicy::preserve:
        return preserve;
    }
    // Reached only by a value outside the enumeration, such as one made by a cast; it then gets
    // the barest set.
    return clean;
}

} // namespace veltrane
