// Arbitrary bytes through the metadata-only rewrite of a JPEG, PNG or still
// WebP under every policy's plan (the container rebuilt around untouched image
// data, cleaned and inspected again; a JPEG's pictures as listed and its first
// alone), and the byte-level clean-ups on their own. Engine errors are the expected refusals; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/JPEGSegments.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)metadataRewriter::removeJPEGSegments(bytes, jpegSegments::app13);
    (void)metadataRewriter::removeEXIFThumbnail(bytes);
    (void)metadataRewriter::removePNGText(bytes);
    const auto type = platform::ImageSource::typeIdentifierOf(bytes).value_or("");
    try {
        const MetadataInspection inspection = metadataInspector::readMetadata(bytes);
        std::shared_ptr<const platform::ImageSource> source;
        try {
            source = platform::ImageSource::create(
                std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
        } catch (const platform::PlatformError&) {
        }
        for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
            const OutputMetadata plan = metadataPlanner::plan(bytes, inspection, policy);
            using Pictures = metadataRewriter::Pictures;
            for (const Pictures pictures : {Pictures::asListed, Pictures::firstAlone}) {
                if (!source || (pictures == Pictures::firstAlone && type != platform::typeIdentifier::jpeg))
                    continue;
                try {
                    const std::vector<std::uint8_t> rewritten = metadataRewriter::rewriteMetadata(
                        *source, plan, metadataRewriter::Formats::withWebP, nullptr, pictures);
                    (void)metadataRewriter::comparePayload(bytes, rewritten, type, pictures);
                } catch (const EngineError&) {
                }
            }
        }
    } catch (const EngineError&) {
    }
    return 0;
}
