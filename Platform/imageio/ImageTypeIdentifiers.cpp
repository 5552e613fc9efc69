/*
 * Builds both lists afresh on each call: one joins the decoded types of each known source format,
 * the other filters a fixed candidate list through the destination's own check.
 */
#include "Platform/imageio/ImageTypeIdentifiers.h"

#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform {

std::vector<std::string> imageSourceTypeIdentifiers()
{
    std::vector<std::string> types;
    for (const SourceFormat* format : sourceFormats::all())
        types.insert(types.end(), format->decodedTypeIdentifiers.begin(), format->decodedTypeIdentifiers.end());
    return types;
}

std::vector<std::string> imageDestinationTypeIdentifiers()
{
    std::vector<std::string> types;
    // The order here is the order of the result.
    for (const char* type : {"public.jpeg", "public.png", "org.webmproject.webp", "public.heic", "public.tiff"})
        if (ImageDestination::canWrite(type))
            types.emplace_back(type);
    return types;
}

} // namespace veltrane::platform
