#pragma once
// Frame-0 pixel decoding of the image formats the engine reads (JPEG, PNG, WebP,
// HEIC/HEIF, TIFF), over libjpeg-turbo, libpng, libwebp, libheif and libtiff.
// describeFrame0 reads headers only and gives exactly the layout and colour space
// that decodeFrame0 produces, so inspection can plan without decoding pixels.
// The decoded layout of each format and case is written down in README.md.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "Platform/pixels/PlatformImage.h"
#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

class FrameRows;

// The state a decode left the image source in, in the platform's numbers.
enum class ImageStatus : int {
    complete = 0,
    incomplete = -1,
    readingHeader = -2,
    unknownType = -3,
    invalidData = -4,
    unexpectedEOF = -5,
};

// corruptData, with the status: unexpectedEOF when the data ends early,
// invalidData when it is damaged.
class CorruptImageError : public PlatformError {
public:
    CorruptImageError(ImageStatus status, const std::string& what)
        : PlatformError(Kind::corruptData, what), status_(status)
    {
    }
    ImageStatus status() const noexcept { return status_; }

private:
    ImageStatus status_;
};

namespace platformDecoder {

struct FrameDescription {
    PlatformImage::Layout layout;
    std::shared_ptr<const ColourSpace> colourSpace; // null when the decoder gives none
    // The EXIF-numbered orientation the decoder itself applies to the pixels
    // (HEIF's own rotation and mirror); 1 when it turns nothing. Layout and
    // pixels are then upright, and an EXIF orientation must not be applied again.
    int appliedOrientation = 1;
    // What the row decoder (openFrame0Rows) holds at once where that is more
    // than a band of 64 rows: a multi-scan JPEG's coefficients, an interlaced
    // PNG's even rows, a TIFF's strips or tiles taller than 64 rows (the band,
    // the library's block and the raw block it reads). 0 otherwise.
    std::int64_t rowDecoderHeldBytes = 0;
};

// typeIdentifier is the image source's type ("public.jpeg", "public.png",
// "org.webmproject.webp", "public.heic", "public.heif", "public.tiff").
// Throws PlatformError: unsupported for other types, corruptData for bytes
// whose headers do not parse.
FrameDescription describeFrame0(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes);

// Decodes frame 0 into a private buffer. poll is called between row blocks
// and may throw to stop the decode (cancellation). A truncated or corrupt
// stream throws CorruptImageError (a PlatformError of kind corruptData); no
// pixel the decoder did not write is ever returned.
PlatformImage decodeFrame0(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes,
                           const std::function<void()>& poll);

// Frame 0 decoded as far as finding damage takes, keeping no pixel: throws
// exactly what decodeFrame0 throws for the same bytes, and nothing where it
// returns. A JPEG's entropy-coded data is read whole but transformed to an
// eighth of its size; PNG and TIFF are read row by row.
void checkFrame0(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes,
                 const std::function<void()>& poll);

// The same frame decoded row by row (FrameRows), for JPEG, PNG and TIFF.
// Null for other types and codings, which are decoded whole. The bytes must
// outlive the rows. Throws as decodeFrame0 does for headers that do not parse.
std::unique_ptr<FrameRows> openFrame0Rows(std::string_view typeIdentifier, std::span<const std::uint8_t> bytes,
                                          std::function<void()> poll);

} // namespace platformDecoder

} // namespace veltrane::platform
