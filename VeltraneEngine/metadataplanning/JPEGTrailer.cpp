/*
 * Finds where a JPEG's own data ends and records whatever follows as one entry in an inspection or
 * a plan. The search walks the header to the first scan, then the scans to the end of image, and
 * last takes in the pictures a multi-picture index lists. The plan functions recognise that entry
 * by its source, picture and name.
 */
#include "VeltraneEngine/metadataplanning/JPEGTrailer.h"

#include <algorithm>
#include <iterator>

#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/MultiPictureIndex.h"
#include "Platform/system/ByteCountFormat.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"

namespace veltrane::jpegTrailer {

std::size_t pictureEnd(std::span<const std::uint8_t> jpeg, std::size_t scan)
{
    platform::JpegSegmentWalker walker(jpeg, {.skipFillBytes = true, .stopAtScan = false}, scan);
    while (walker.next()) { }
    // The walker stops on the end of image marker itself, so two more bytes step past it: a marker
    // at 798 gives 800.
    if (walker.stop() == platform::JpegSegmentWalker::Stop::endOfImage)
        return walker.position() + 2;
    return jpeg.size();
}

std::optional<std::size_t> start(std::span<const std::uint8_t> jpeg)
{
    platform::JpegSegmentWalker header(jpeg, {.skipFillBytes = true});
    while (header.next()) { }
    if (header.stop() != platform::JpegSegmentWalker::Stop::startOfScan)
        return std::nullopt;
    std::size_t end = pictureEnd(jpeg, header.position());
    if (end >= jpeg.size())
        return std::nullopt;
    const platform::ListedPictures listed = platform::ListedPictures::locate(jpeg);
    if (listed.state == platform::ListedPictures::State::damaged)
        return std::nullopt;
    // The further end wins: with a first picture ending at 800 and a listed one at 950, the data
    // begins at 950.
    for (const platform::ListedPictures::Picture& picture : listed.pictures)
        end = std::max(end, picture.end);
    if (end >= jpeg.size())
        return std::nullopt;
    return end;
}

MetadataItem entry(std::uint64_t bytes)
{
    return MetadataItem{std::string(entryName) + " (" +
                            platform::byteCountFormat::file(static_cast<std::int64_t>(bytes)) + ")",
                        MetadataCategory::unknown, "container"};
}

bool isEntry(const MetadataItem& item)
{
    return item.source == "container" && !item.picture && item.name.starts_with(entryName);
}

void keptByRewrite(OutputMetadata& plan)
{
    if (plan.policy != MetadataPolicy::preserve)
        return;
    // The stable partition keeps both groups in plan order, so the entries moved to kept arrive as
    // they were listed.
    const auto moved = std::stable_partition(plan.notCarried.begin(), plan.notCarried.end(),
                                             [](const MetadataItem& item) { return !isEntry(item); });
    std::move(moved, plan.notCarried.end(), std::back_inserter(plan.kept));
    plan.notCarried.erase(moved, plan.notCarried.end());
}

void nameFromWholeFile(OutputMetadata& plan, std::span<const std::uint8_t> jpeg)
{
    // An entry already in one of the lists is left as it is, so the data is not named twice.
    for (const std::vector<MetadataItem>* list : {&plan.kept, &plan.removed, &plan.notCarried})
        if (std::any_of(list->begin(), list->end(), isEntry))
            return;
    if (const auto at = start(jpeg))
        (plan.policy == MetadataPolicy::preserve ? plan.kept : plan.removed).push_back(entry(jpeg.size() - *at));
}

} // namespace veltrane::jpegTrailer
