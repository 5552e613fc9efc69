#include "VeltraneApplicationServices/reports/MetadataSummary.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "Platform/imageio/ImageSource.h"
#include "Platform/system/TextServices.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/JPEGTrailer.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/sources/ImageInspector.h"

namespace veltrane {

namespace metadataSummaryText {

std::string_view title(MetadataCategory category)
{
    for (const CategoryTitle& entry : categoryTitles)
        if (entry.category == category)
            return entry.title;
    return {};
}

} // namespace metadataSummaryText

std::vector<std::string> MetadataSummary::namesIn(const std::vector<MetadataItem>& items, MetadataCategory category)
{
    // Normalise first, so names that differ only in normalisation meet as
    // duplicates; the UTF-8 byte order of the NFC forms is their code-point order.
    std::vector<std::string> names;
    for (const MetadataItem& item : items)
        if (item.category == category)
            names.push_back(platform::textServices::nfc(item.name) +
                            (item.picture ? " (picture " + std::to_string(*item.picture) + ")" : ""));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

MetadataSummary::MetadataSummary(const MetadataInspection& inspection, const OutputMetadata& planned, bool metadataOnly)
    : policy(planned.policy), metadataOnly(metadataOnly), thumbnailRemoved(inspection.hasThumbnail)
{
    // The embedded thumbnail and a provenance manifest are parts of the file the
    // inspection reports as flags, not as items; the plan names them. Whatever the
    // plan keeps, removes or cannot carry came from the source, so it is found too,
    // and no category reads "none found" beside a list of what it removes.
    std::vector<MetadataItem> sourceParts = inspection.items;
    for (const std::vector<MetadataItem>* list : {&planned.kept, &planned.removed, &planned.notCarried})
        sourceParts.insert(sourceParts.end(), list->begin(), list->end());
    // A re-encoded output is one picture: what preserve keeps of the others stays behind.
    // A rewrite under preserve keeps the data after the picture, which a re-encode cannot.
    OutputMetadata route = planned;
    if (metadataOnly)
        jpegTrailer::keptByRewrite(route);
    std::vector<MetadataItem> kept = std::move(route.kept);
    std::vector<MetadataItem> notCarried = std::move(route.notCarried);
    if (!metadataOnly) {
        const auto otherPicture = [](const MetadataItem& item) { return item.picture.has_value(); };
        std::copy_if(kept.begin(), kept.end(), std::back_inserter(notCarried), otherPicture);
        std::erase_if(kept, otherPicture);
    }
    categories.reserve(metadataSummaryText::categoryTitles.size());
    for (const auto& [category, title] : metadataSummaryText::categoryTitles)
        categories.push_back(Category{category, std::string(title), namesIn(sourceParts, category),
                                      namesIn(kept, category), namesIn(planned.removed, category),
                                      namesIn(notCarried, category)});
    std::map<std::int64_t, std::set<MetadataCategory>> pictures;
    for (const MetadataItem& item : inspection.items)
        if (item.picture && item.category != MetadataCategory::technical &&
            item.category != MetadataCategory::renderingCritical)
            pictures[*item.picture].insert(item.category);
    for (const auto& [picture, held] : pictures)
        otherPictures.push_back(OtherPicture{picture, std::vector<MetadataCategory>(held.begin(), held.end())});
    if (!inspection.provenance.empty())
        provenance = std::string(metadataOnly ? metadataSummaryText::provenanceMetadataOnly
                                              : metadataSummaryText::provenanceReencoded);
}

MetadataSummary MetadataSummary::ofFile(const std::filesystem::path& fileURL, MetadataPolicy policy, bool metadataOnly)
{
    // What an inspection reads of it: the headers and metadata of a large file, not its image data.
    return ofSource(platform::ImageSource::create(ImageInspector::readForInspection(fileURL)), policy, metadataOnly);
}

MetadataSummary MetadataSummary::ofBytes(platform::SharedBytes bytes, MetadataPolicy policy, bool metadataOnly)
{
    return ofSource(platform::ImageSource::create(std::move(bytes)), policy, metadataOnly);
}

MetadataSummary MetadataSummary::ofSource(const std::shared_ptr<const platform::ImageSource>& source,
                                          MetadataPolicy policy, bool metadataOnly)
{
    // One image source serves the inspection and the plan.
    if (!source)
        throw EngineError(EngineError::Category::invalidInput, std::string(metadataInspector::unreadableMessage));
    const MetadataInspection inspection = metadataInspector::inspect(*source);
    const OutputMetadata planned = metadataPlanner::plan(source.get(), inspection, policy);
    MetadataSummary summary(inspection, planned, metadataOnly);
    if (const std::optional<profileWarnings::UnusedProfile> why = profileWarnings::unusedProfile(*source))
        summary.leaveOutProfile(*why);
    return summary;
}

void MetadataSummary::leaveOutProfile(profileWarnings::UnusedProfile why)
{
    // The inspection lists only a profile the colours are read with; this one is
    // in the file all the same, and goes.
    profileNotCarried = why;
    const std::string name(metadataInspector::iccProfileEntryName);
    for (Category& category : categories)
        if (category.category == MetadataCategory::renderingCritical)
            for (std::vector<std::string>* names : {&category.found, &category.notCarried})
                if (const auto place = std::lower_bound(names->begin(), names->end(), name);
                    place == names->end() || *place != name)
                    names->insert(place, name);
}

Json MetadataSummary::Category::toJson() const
{
    return Json{
        {"category", std::string(id())}, {"title", title}, {"found", found}, {"kept", kept}, {"removed", removed},
        {"notCarried", notCarried}};
}

Json MetadataSummary::toJson() const
{
    Json categoryList = Json::array();
    for (const Category& category : categories)
        categoryList.push_back(category.toJson());
    Json object{{"policy", std::string(rawValue(policy))},
                {"metadataOnly", metadataOnly},
                {"categories", std::move(categoryList)},
                {"thumbnailRemoved", thumbnailRemoved}};
    json::putOptional(object, "provenance", provenance);
    if (profileNotCarried)
        object["profileNotCarried"] =
            *profileNotCarried == profileWarnings::UnusedProfile::damaged ? "damaged" : "mismatched";
    if (!otherPictures.empty()) {
        Json pictures = Json::array();
        for (const OtherPicture& other : otherPictures) {
            Json held = Json::array();
            for (const MetadataCategory category : other.categories)
                held.push_back(std::string(rawValue(category)));
            pictures.push_back(Json{{"picture", other.picture}, {"categories", std::move(held)}});
        }
        object["otherPictures"] = std::move(pictures);
    }
    return object;
}

} // namespace veltrane
