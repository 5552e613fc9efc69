#include "Platform/imageio/ImageTypeIdentifiers.h"

#include "Platform/imageio/ImageDestination.h"

namespace veltrane::platform {

std::vector<std::string> imageSourceTypeIdentifiers()
{
    return {"public.jpeg", "public.png", "org.webmproject.webp", "public.tiff", "public.heic", "public.heif"};
}

std::vector<std::string> imageDestinationTypeIdentifiers()
{
    std::vector<std::string> types;
    for (const char* type : {"public.jpeg", "public.png", "org.webmproject.webp", "public.heic", "public.tiff"})
        if (ImageDestination::canWrite(type))
            types.emplace_back(type);
    return types;
}

} // namespace veltrane::platform
