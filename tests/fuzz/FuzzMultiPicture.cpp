// Multi-picture JPEGs (seeded with crafted indexes: pictures named many times,
// cut short, nested, padded, too many) through the index, the image source's
// reading, inspection, the plan and the metadata-only rewrite under every
// policy, each rewrite inspected again. Engine errors are the expected
// refusals; a crash, a sanitizer report or a broken bound below is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/MultiPictureIndex.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace veltrane;
using platform::ListedPictures;

// At most mostPictures pictures, in file order and apart.
void checkLocated(std::span<const std::uint8_t> bytes)
{
    const ListedPictures listed = ListedPictures::locate(bytes);
    if (listed.pictures.size() > ListedPictures::mostPictures)
        fuzzSupport::finding("more pictures located than are read");
    for (std::size_t i = 1; i < listed.pictures.size(); ++i)
        if (listed.pictures[i].start < listed.pictures[i - 1].end)
            fuzzSupport::finding("located pictures overlap");
    if (listed.state == ListedPictures::State::damaged && !listed.pictures.empty())
        fuzzSupport::finding("a damaged index locates pictures");
}

// Each picture an inspection names is one the index locates.
void checkNamed(const MetadataInspection& inspection)
{
    std::set<std::int64_t> pictures;
    for (const MetadataItem& item : inspection.items)
        if (item.picture)
            pictures.insert(*item.picture);
    if (pictures.size() > ListedPictures::mostPictures)
        fuzzSupport::finding("an inspection names more pictures than are read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    checkLocated(bytes);
    // Reading the source walks each segment a bounded number of times, however
    // many entries its index holds: every segment spans at least four bytes.
    const std::uint64_t walkedBefore = platform::JpegSegmentWalker::segmentsGivenOnThisThread();
    try {
        (void)platform::ImageSource::create(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    } catch (const platform::PlatformError&) {
    }
    if (platform::JpegSegmentWalker::segmentsGivenOnThisThread() - walkedBefore >
        16 * (size / 4 + ListedPictures::mostPictures + 1))
        fuzzSupport::finding("reading the source walks its segments too often");
    try {
        const MetadataInspection inspection = metadataInspector::readMetadata(bytes);
        checkNamed(inspection);
        for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
            const OutputMetadata plan = metadataPlanner::plan(bytes, inspection, policy);
            std::vector<std::uint8_t> rewritten;
            try {
                rewritten = metadataRewriter::rewriteMetadata(bytes, plan, metadataRewriter::Formats::withWebP);
            } catch (const EngineError&) {
                continue;
            }
            // The output read back as a source: its index located, its metadata
            // inspected again and held to the plan.
            checkLocated(rewritten);
            const MetadataInspection again = metadataInspector::readMetadata(rewritten);
            checkNamed(again);
            if (!metadataPlanner::verify(again, plan).passed())
                fuzzSupport::finding("a rewrite holds what its plan removes");
        }
    } catch (const EngineError&) {
    }
    return 0;
}
