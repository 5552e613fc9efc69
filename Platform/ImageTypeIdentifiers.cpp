/*
 * Lists type identifiers according to what this machine's codecs can do: the readable list is
 * fixed apart from HEIC and HEIF, which need an HEVC decoder, and the writable list is filtered
 * through ImageDestination::canWrite.
 */
#include "ImageTypeIdentifiers.h"

#include "HeifLibrary.h"
#include "ImageDestination.h"

namespace veltrane::platform {

namespace {

// Loads libheif: without it, or without an HEVC decoder in it, HEIC cannot be read.
bool heifCanDecodeHEVC()
{
    const HeifLibrary* heif = HeifLibrary::load();
    return heif && heif->heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

} // namespace

std::vector<std::string> imageSourceTypeIdentifiers()
{
    std::vector<std::string> types{"public.jpeg", "public.png", "org.webmproject.webp", "public.tiff"};
    if (heifCanDecodeHEVC()) {
        types.emplace_back("public.heic");
        types.emplace_back("public.heif");
    }
    return types;
}

std::vector<std::string> imageDestinationTypeIdentifiers()
{
    std::vector<std::string> types;
    // Candidates keep this order in the result. public.heif is not among them, so it is listed for
    // reading only.
    for (const char* type : {"public.jpeg", "public.png", "org.webmproject.webp", "public.heic", "public.tiff"})
        if (ImageDestination::canWrite(type))
            types.emplace_back(type);
    return types;
}

} // namespace veltrane::platform
