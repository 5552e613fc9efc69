#pragma once
// Frame 0 of a source decoded into memory within the request's limits, and moved
// upright when the orientation policy asks for it. The source is read and opened
// once; the limits are checked on the inspection and on the decoder's header
// description before any pixel buffer is allocated.

#include <cstdint>
#include <filesystem>
#include <string>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

struct DecodedImage {
    // Pixels of frame 0 in a private buffer; copies share it.
    platform::PlatformImage image;
    SourceInspection inspection;
    // The image's width and height (upright when normalised).
    PixelSize pixelSize;
    // 1 under normalize; under preserveTag the source's known orientation, else 1.
    std::int64_t orientationTag = 1;
    OrientationPolicy orientationPolicy = OrientationPolicy::normalize;
    bool orientationWasNormalized = false;

    // Bytes per row × height.
    std::int64_t pixelBytes() const noexcept { return image.bytesPerRow() * image.height(); }
    bool hasAlpha() const noexcept { return image.bitmapInfo().hasAlpha(); }
    std::int64_t bitsPerComponent() const noexcept { return image.bitsPerComponent(); }
};

class ImageDecoder {
public:
    explicit ImageDecoder(ImageInspector inspector) : inspector_(std::move(inspector)) { }

    DecodedImage decode(const std::filesystem::path& url, const ResourceLimits& limits, OrientationPolicy policy) const;
    // The same for bytes already in memory (an encoded preview, a file read by
    // the caller); fileName only names the source in the inspection.
    DecodedImage decode(platform::SharedBytes data, const std::string& fileName, const ResourceLimits& limits,
                        OrientationPolicy policy) const;

    // The checks made before anything is decoded; throws on the first that fails.
    static void preflight(const SourceInspection& inspection, const ResourceLimits& limits, OrientationPolicy policy);

    // The orientation the decoder turns by: the known orientation, except for
    // HEIF, whose decoder already applies the file's own rotation and mirror, so
    // an EXIF orientation stored with it is never applied on top. 1 otherwise.
    static std::int64_t orientationToApply(const SourceInspection& inspection);

    // Moves whole pixels upright for an EXIF orientation from 2 to 8 into a new,
    // tightly packed buffer with the image's pixel format and colour space.
    // Cancellation is tested before every 64th source row.
    static platform::PlatformImage turnUpright(const platform::PlatformImage& image, std::int64_t orientation);

    const ImageInspector& inspector() const noexcept { return inspector_; }

private:
    ImageInspector inspector_;
};

// Texts of the decoder that callers and tests compare.
namespace decoderMessage {
inline constexpr const char* notV1Input = "Format is not a V1 input format.";
inline constexpr const char* multiFrame = "Animated and multi-frame images are not supported.";
inline constexpr const char* dimensionsExceedLimit = "Image dimensions exceed the configured limit.";
inline constexpr const char* memoryLimit = "Decoding would exceed the configured memory limit.";
inline constexpr const char* colourModel = "Colour model cannot be processed yet.";
inline constexpr const char* cannotDecode = "Image data cannot be decoded.";
inline constexpr const char* noColourSpace = "Image has no colour space.";
inline constexpr const char* incompleteOrCorrupt = "Image data is incomplete or corrupt.";
inline constexpr const char* shorterThanDimensions = "Decoded image data is shorter than its dimensions require.";
inline constexpr const char* notWrapped = "Decoded pixels could not be wrapped as an image.";
inline constexpr const char* subBytePixels = "Orientation cannot be normalised for pixels smaller than one byte.";
} // namespace decoderMessage

} // namespace veltrane
