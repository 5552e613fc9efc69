#include "Platform/imageio/PlatformDecoder.h"

#include <string>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/HeifSource.h"
#include "Platform/imageio/JpegSource.h"
#include "Platform/imageio/PngSource.h"
#include "Platform/imageio/TiffSource.h"
#include "Platform/imageio/WebPSource.h"
#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

enum class Codec { jpeg, png, webp, heif, tiff };

Codec codecFor(std::string_view typeIdentifier)
{
    if (typeIdentifier == "public.jpeg")
        return Codec::jpeg;
    if (typeIdentifier == "public.png")
        return Codec::png;
    if (typeIdentifier == "org.webmproject.webp")
        return Codec::webp;
    if (typeIdentifier == "public.heic" || typeIdentifier == "public.heif")
        return Codec::heif;
    if (typeIdentifier == "public.tiff")
        return Codec::tiff;
    throw PlatformError(PlatformError::Kind::unsupported,
                        "No decoder for the type " + std::string(typeIdentifier) + ".");
}

} // namespace

platformDecoder::FrameDescription platformDecoder::describeFrame0(std::string_view typeIdentifier,
                                                                  std::span<const std::uint8_t> bytes)
{
    const Codec codec = codecFor(typeIdentifier);
    if (bytes.empty())
        throw PlatformError(PlatformError::Kind::corruptData, "No image data.");
    switch (codec) {
    case Codec::jpeg:
        return jpegSource::describe(bytes);
    case Codec::png:
        return pngSource::describe(bytes);
    case Codec::webp:
        return webpSource::describe(bytes);
    case Codec::heif:
        return heifSource::describe(bytes);
    case Codec::tiff:
        return tiffSource::describe(bytes);
    }
    throw PlatformError(PlatformError::Kind::unsupported, "No decoder for this type.");
}

PlatformImage platformDecoder::decodeFrame0(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes,
                                            const std::function<void()>& poll)
{
    const Codec codec = codecFor(typeIdentifier);
    if (bytes.empty())
        throw PlatformError(PlatformError::Kind::corruptData, "No image data.");
    switch (codec) {
    case Codec::jpeg:
        return jpegSource::decode(bytes, poll);
    case Codec::png:
        return pngSource::decode(bytes, poll);
    case Codec::webp:
        return webpSource::decode(bytes, poll);
    case Codec::heif:
        return heifSource::decode(bytes, poll);
    case Codec::tiff:
        return tiffSource::decode(bytes, poll);
    }
    throw PlatformError(PlatformError::Kind::unsupported, "No decoder for this type.");
}

std::unique_ptr<FrameRows> platformDecoder::openFrame0Rows(std::string_view typeIdentifier,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::function<void()> poll)
{
    const Codec codec = codecFor(typeIdentifier);
    if (bytes.empty())
        throw PlatformError(PlatformError::Kind::corruptData, "No image data.");
    switch (codec) {
    case Codec::jpeg:
        return jpegSource::rows(bytes, std::move(poll));
    case Codec::png:
        return pngSource::rows(bytes, std::move(poll));
    case Codec::tiff:
        return tiffSource::rows(bytes, std::move(poll));
    case Codec::webp:
    case Codec::heif:
        return nullptr;
    }
    return nullptr;
}

} // namespace veltrane::platform
