#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "Platform/imageio/ImageDestination.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"

namespace veltrane::metadataPlanner {

namespace {

bool alwaysAllowed(MetadataCategory category)
{
    return category == MetadataCategory::technical || category == MetadataCategory::renderingCritical;
}

std::shared_ptr<const platform::ImageSource> openSource(std::span<const std::uint8_t> bytes)
{
    try {
        return platform::ImageSource::create(
            std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    } catch (const platform::PlatformError&) {
        return nullptr;
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> xmpPacket(const platform::ImageSource& source,
                                                   const std::vector<MetadataItem>& kept, MetadataPolicy policy,
                                                   std::size_t largestWhole)
{
    std::unordered_set<std::string> names;
    for (const MetadataItem& item : kept)
        if (!item.picture) // the packet is the first picture's
            names.insert(item.name);
    const std::vector<platform::MetadataTag>& tags = source.metadataTagsAtIndex0();
    std::vector<std::size_t> copied;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const platform::MetadataTag& tag = tags[i];
        if (tag.prefix && tag.name && tag.namespaceURI && tag.value && names.contains(*tag.prefix + ":" + *tag.name))
            copied.push_back(i);
    }
    // The source's packet kept whole is written as it is: writing it anew would
    // cost a serialisation, and the parse of the new text, for the same tags.
    // Only under preserve, which keeps whatever the packet holds: the other
    // policies promise to leave out what they do not name, and a packet's bytes
    // may hold what no tag shows (comments, text outside its body).
    const auto& whole = source.xmpPacketAtIndex0();
    if (policy == MetadataPolicy::preserve && whole && !copied.empty() && copied == whole->tags)
        if (auto packet = platform::xmpToolkit::packetAsWritten(whole->bytes); packet && packet->size() <= largestWhole)
            return packet;
    platform::XMPPacketBuilder packet;
    for (const std::size_t i : copied) {
        const platform::MetadataTag& tag = tags[i];
        // A failed registration leaves the tag to setTag, which refuses an unknown namespace.
        (void)packet.registerNamespace(*tag.namespaceURI, *tag.prefix);
        (void)packet.setTag(*tag.namespaceURI, *tag.name, *tag.value);
    }
    return packet.serialise();
}

OutputMetadata plan(const platform::ImageSource* source, const MetadataInspection& inspection, MetadataPolicy policy,
                    std::optional<ImageFormat> outputFormat)
{
    const std::set<MetadataCategory>& carried = carriedCategories(policy);
    OutputMetadata output;
    output.policy = policy;
    for (const MetadataItem& item : inspection.items) {
        if (alwaysAllowed(item.category))
            continue;
        if (item.picture) {
            // Another picture of the file: kept as it is under preserve; under the
            // other policies its metadata segments go, as the first picture's do.
            if (policy == MetadataPolicy::preserve)
                output.kept.push_back(item);
            else if (!carried.contains(item.category))
                output.removed.push_back(item);
            else
                output.notCarried.push_back(item);
            continue;
        }
        if (!carried.contains(item.category))
            output.removed.push_back(item);
        else if (item.source == "tag" && item.category != MetadataCategory::makerNotes &&
                 item.name.find(':') != std::string::npos)
            output.kept.push_back(item);
        else
            output.notCarried.push_back(item);
    }
    if (inspection.hasThumbnail)
        output.removed.push_back(
            MetadataItem{std::string(thumbnailEntryName), MetadataCategory::thumbnail, "container"});
    for (const ProvenanceReport& report : inspection.provenance)
        output.notCarried.push_back(
            MetadataItem{"C2PA manifest (" + report.container + ")", MetadataCategory::unknown, "container"});
    if (!output.kept.empty() && source)
        output.xmp = xmpPacket(*source, output.kept, policy,
                               outputFormat == ImageFormat::jpeg ? platform::ImageDestination::largestJPEGXMPPacket
                                                                 : SIZE_MAX);
    return output;
}

OutputMetadata plan(std::span<const std::uint8_t> sourceBytes, const MetadataInspection& inspection,
                    MetadataPolicy policy)
{
    // The source is opened only when there is something to copy from it.
    const bool keepsAnything =
        std::any_of(inspection.items.begin(), inspection.items.end(), [&](const MetadataItem& i) {
            return !i.picture && !alwaysAllowed(i.category) && carriedCategories(policy).contains(i.category) &&
                   i.source == "tag" && i.category != MetadataCategory::makerNotes &&
                   i.name.find(':') != std::string::npos;
        });
    const auto source = keepsAnything ? openSource(sourceBytes) : nullptr;
    return plan(source.get(), inspection, policy);
}

MetadataVerification verifyItems(const std::vector<MetadataItem>& outputItems, bool outputHasThumbnail,
                                 const OutputMetadata& plan)
{
    const std::set<MetadataCategory>& carried = carriedCategories(plan.policy);
    MetadataVerification verification;
    verification.policy = plan.policy;
    std::set<std::pair<std::string_view, std::int64_t>> outputNames;
    for (const MetadataItem& item : outputItems) {
        outputNames.emplace(item.name, item.picture.value_or(1));
        // Under preserve another picture is the source's, byte for byte.
        const bool keptPicture = item.picture && plan.policy == MetadataPolicy::preserve;
        const bool allowed = alwaysAllowed(item.category) || carried.contains(item.category) || keptPicture;
        const bool writerAdded =
            std::find(writerAddedTags.begin(), writerAddedTags.end(), item.name) != writerAddedTags.end();
        if (!allowed && !writerAdded)
            verification.unexpected.push_back(item);
    }
    for (const MetadataItem& item : plan.kept)
        if (!outputNames.contains({item.name, item.picture.value_or(1)}))
            verification.missing.push_back(item);
    verification.thumbnailPresent = outputHasThumbnail;
    return verification;
}

MetadataVerification verify(const MetadataInspection& output, const OutputMetadata& plan)
{
    return verifyItems(output.items, output.hasThumbnail, plan);
}

MetadataVerification verify(std::span<const std::uint8_t> outputBytes, const OutputMetadata& plan)
{
    return verify(metadataInspector::readMetadata(outputBytes), plan);
}

} // namespace veltrane::metadataPlanner
