/*
 * Sends each frame-0 request to the table row of functions for the given type. Every entry point
 * looks the row up through decoderFor first, so an unknown type or empty input is refused with the
 * same errors before any format code runs. Describing and decoding then go straight to the row's
 * functions, while checking and row-by-row reading depend on whether the row can open a row reader
 * for these bytes.
 */
#include "Platform/imageio/PlatformDecoder.h"

#include <string>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSource.h"
#include "Platform/imageio/SourceFormat.h"
#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

// The row that decodes the type, once the bytes are known not to be empty.
const SourceFormat& decoderFor(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes)
{
    const SourceFormat* format = sourceFormats::decoderOf(typeIdentifier);
    // The type is judged before the bytes, so empty data of an unknown type is reported as
    // unsupported, not as corrupt.
    if (!format)
        throw PlatformError(PlatformError::Kind::unsupported,
                            "No decoder for the type " + std::string(typeIdentifier) + ".");
    if (bytes.empty())
        throw PlatformError(PlatformError::Kind::corruptData, "No image data.");
    return *format;
}

} // namespace

platformDecoder::FrameDescription platformDecoder::describeFrame0(std::string_view typeIdentifier,
                                                                  std::span<const std::uint8_t> bytes)
{
    return decoderFor(typeIdentifier, bytes).describe(bytes);
}

PlatformImage platformDecoder::decodeFrame0(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes,
                                            const std::function<void()>& poll)
{
    return decoderFor(typeIdentifier, bytes).decode(bytes, poll);
}

void platformDecoder::checkFrame0(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes,
                                  const std::function<void()>& poll)
{
    const SourceFormat& format = decoderFor(typeIdentifier, bytes);
    if (typeIdentifier == platform::typeIdentifier::jpeg)
        return jpegSource::check(bytes, poll);
    // Row reading can be ruled out twice: the format may have no rows function, or that function
    // may return null. Both cases fall through to the whole decode, whose image is dropped.
    if (format.rows)
        if (const auto rows = format.rows(bytes, poll)) {
            rows->finish();
            return;
        }
    (void)format.decode(bytes, poll);
}

std::unique_ptr<FrameRows> platformDecoder::openFrame0Rows(std::string_view typeIdentifier,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::function<void()> poll)
{
    const SourceFormat& format = decoderFor(typeIdentifier, bytes);
    return format.rows ? format.rows(bytes, std::move(poll)) : nullptr;
}

} // namespace veltrane::platform
