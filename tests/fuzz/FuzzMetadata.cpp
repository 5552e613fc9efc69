// Arbitrary bytes through the metadata inspector, its four walkers, the container walks and the
// planner under every policy, and the plan's packet read back. Engine errors
// are expected; anything else — a crash, a sanitizer report, another
// exception — is a finding.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/JPEGSegments.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/metadataplanning/PNGChunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    const std::span<const std::uint8_t> bytes(data, size);
    // The walkers on their own, so that every input reaches each of them.
    (void)pngChunks::chunks(bytes);
    for (const jpegSegments::Segment& segment : jpegSegments::segments(bytes))
        (void)metadataInspector::exifHasThumbnail(segment.body);
    (void)metadataInspector::webPChunkTypes(bytes);
    (void)metadataInspector::exifHasThumbnail(bytes);
    // The container walks under their strict and their forgiving rules.
    for (const bool forgiving : {false, true}) {
        platform::JpegSegmentWalker jpeg(bytes, {.skipFillBytes = forgiving,
                                                 .stopAtEndOfImage = !forgiving,
                                                 .stopAtScan = !forgiving,
                                                 .allowCutLastSegment = forgiving});
        while (jpeg.next()) { }
        platform::PngChunkWalker png(bytes, {.stopAtEndChunk = !forgiving, .allowCutLastChunk = forgiving});
        while (const auto chunk = png.next())
            (void)png.crcMatches(*chunk);
    }
    try {
        const MetadataInspection inspection = metadataInspector::readMetadata(bytes);
        for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
            const OutputMetadata plan = metadataPlanner::plan(bytes, inspection, policy);
            if (plan.xmp)
                (void)platform::ImageSource::metadataTagsOfPacket(*plan.xmp);
            (void)metadataPlanner::verify(inspection, plan);
        }
    } catch (const EngineError&) {
    }
    return 0;
}
