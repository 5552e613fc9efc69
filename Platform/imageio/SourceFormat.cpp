/*
 * Keeps the one ordered table of format rows and answers lookups on it by type identifier. Both
 * lookups scan from the front and return the first row that matches, so the table's order decides
 * if two rows ever name the same identifier. One matches on what a row recognises and the other on
 * what it decodes, so an identifier may find a row through the first and null through the second.
 */
#include "Platform/imageio/SourceFormat.h"

#include <algorithm>
#include <array>

#include "Platform/imageio/BmpSource.h"
#include "Platform/imageio/GifSource.h"
#include "Platform/imageio/HeifSource.h"
#include "Platform/imageio/JpegSource.h"
#include "Platform/imageio/PngSource.h"
#include "Platform/imageio/TiffSource.h"
#include "Platform/imageio/WebPSource.h"

namespace veltrane::platform {

bool SourceFormat::decodes(std::string_view typeIdentifier) const
{
    return std::find(decodedTypeIdentifiers.begin(), decodedTypeIdentifiers.end(), typeIdentifier) !=
           decodedTypeIdentifiers.end();
}

std::span<const SourceFormat* const> sourceFormats::all()
{
    // HEIF comes last: its sniff reads the brands of a box any other format's mark would precede.
    static const std::array<const SourceFormat*, 7> formats{
        &jpegSource::format(), &pngSource::format(), &webpSource::format(), &gifSource::format(),
        &tiffSource::format(), &bmpSource::format(), &heifSource::format(),
    };
    // The array is a function static, so the span stays valid after the call.
    return formats;
}

const SourceFormat* sourceFormats::of(std::string_view typeIdentifier)
{
    for (const SourceFormat* format : all())
        if (std::find(format->typeIdentifiers.begin(), format->typeIdentifiers.end(), typeIdentifier) !=
            format->typeIdentifiers.end())
            return format;
    return nullptr;
}

const SourceFormat* sourceFormats::decoderOf(std::string_view typeIdentifier)
{
    for (const SourceFormat* format : all())
        if (format->decodes(typeIdentifier))
            return format;
    return nullptr;
}

} // namespace veltrane::platform
