#pragma once
// Frame 0 of a source decoded into memory within the request's limits, and moved
// upright when the orientation policy asks for it. The source is read and opened
// once; the limits are checked on the inspection and on the decoder's header
// description before any pixel buffer is allocated.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/pixels/SourceRows.h"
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

// A source opened for decoding: what decode() has checked before it decodes a
// pixel (the inspection, the preflight, the frame-0 description and the
// decoded size within the limits). The pixels are decoded whole (decode) or
// as their rows are read (decodeRows).
struct OpenedFrame {
    // Holds the source's bytes.
    std::shared_ptr<const platform::ImageSource> imageSource;
    SourceInspection inspection;
    platform::platformDecoder::FrameDescription description;
    OrientationPolicy policy = OrientationPolicy::normalize;
    // The orientation the decoder turns by (orientationToApply).
    std::int64_t orientation = 1;
    // The pixels are turned upright after decoding.
    bool normalising = false;

    // The decoded image's width and height (upright when normalised).
    PixelSize pixelSize() const noexcept;
    // 1 under normalize; under preserveTag the source's known orientation, else 1.
    std::int64_t orientationTag() const noexcept;
    // Bytes per row × height of the decoded frame.
    std::int64_t pixelBytes() const noexcept;
};

// Frame 0 of an opened source decoded as its rows are read, top to bottom: the
// pixels decode() gives, and its errors where the decoder meets the damage,
// with no buffer of the whole frame. Only for frames that are not turned.
class DecodedRows final : public SourceRows {
public:
    DecodedRows(const DecodedRows&) = delete;
    DecodedRows& operator=(const DecodedRows&) = delete;
    ~DecodedRows() override;

    const OpenedFrame& frame() const noexcept { return frame_; }

    const platform::PixelFormat& format() const noexcept override { return format_; }
    std::int64_t width() const noexcept override;
    std::int64_t height() const noexcept override;
    std::int64_t keepColumns(std::int64_t x, std::int64_t width) override;
    std::int64_t rowWidth() const noexcept override;
    void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) override;
    void skip(std::int64_t rows) override;
    void finish() override;

    // Whether the rows have failed or been finished: nothing more is read.
    bool ended() const noexcept { return ended_; }

private:
    friend class ImageDecoder;
    DecodedRows(OpenedFrame frame, std::unique_ptr<platform::FrameRows> rows, platform::PixelFormat format);
    template <typename Step> void run(Step&& step);

    OpenedFrame frame_;
    std::unique_ptr<platform::FrameRows> rows_;
    platform::PixelFormat format_;
    bool ended_ = false;
};

class ImageDecoder {
public:
    explicit ImageDecoder(ImageInspector inspector) : inspector_(std::move(inspector)) { }

    DecodedImage decode(const std::filesystem::path& url, const ResourceLimits& limits, OrientationPolicy policy) const;
    // The same for bytes already in memory (an encoded preview, a file read by
    // the caller); fileName only names the source in the inspection.
    DecodedImage decode(platform::SharedBytes data, const std::string& fileName, const ResourceLimits& limits,
                        OrientationPolicy policy) const;

    // decode() in two steps: the opening with every check made before a pixel
    // is decoded, and the decoding of the opened frame.
    OpenedFrame open(platform::SharedBytes data, const std::string& fileName, const ResourceLimits& limits,
                     OrientationPolicy policy) const;
    OpenedFrame open(const std::filesystem::path& url, const ResourceLimits& limits, OrientationPolicy policy) const;
    static DecodedImage decode(OpenedFrame frame);
    // The opened frame's rows, or null when its format or coding is only
    // decoded whole, its pixels are turned upright or cannot be converted.
    // Throws as decode() does for a stream that fails before its first row.
    static std::unique_ptr<DecodedRows> decodeRows(const OpenedFrame& frame);

    // Frame 0 of these bytes decoded as far as finding damage takes, keeping no
    // pixel: throws the errors decode() gives damaged data of this type (a
    // PNG's structure first, then what the decoder refuses), with the same
    // sentences and codes, and returns where decode() would decode it.
    static void checkFrame0(const std::string& typeIdentifier, std::span<const std::uint8_t> bytes);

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
