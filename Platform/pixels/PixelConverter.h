#pragma once
// The any-to-any pixel converter: reads any layout the decoders produce
// (1/2/4/8/16-bit integers, 16/32-bit floats; grey, RGB, CMYK, Lab, indexed;
// every alpha kind and byte order), converts colour with lcms2, premultiplies
// or unpremultiplies alpha, clamps, rounds and writes the destination layout.
//
// Rules the callers rely on:
// - Colour values travel as floats; integer destinations are clamped to 0…1 and
//   rounded half away from zero; float destinations are clamped to 0…1 unless
//   the destination space uses extended range.
// - Equal source and destination spaces (same ICC bytes, or both with sRGB's
//   colours: ColourSpace::hasSRGBColours) skip the colour transform, so 8- and
//   16-bit samples round-trip through float exactly.
// - A missing source alpha is opaque; a destination without alpha receives the
//   colour over black (the premultiplied colour), as with no background colour.
// - Rendering intent: the destination format's when not default, else the
//   source's, else relative colorimetric. Absolute and saturation are served as
//   relative colorimetric and perceptual.
// - Byte orders: default is big-endian words; 16/32-bit little orders reverse
//   the bytes of each 16/32-bit word (so 8-bit ARGB in 32Little is B, G, R, A
//   in memory).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"

namespace veltrane::platform {

// The description of pixels in memory.
struct PixelFormat {
    std::int64_t bitsPerComponent = 8;
    std::int64_t bitsPerPixel = 32;
    std::shared_ptr<const ColourSpace> colourSpace;
    BitmapInfo bitmapInfo;
    RenderingIntent renderingIntent = RenderingIntent::defaultIntent;

    // The format of an image's own pixels; none when the image has no colour
    // space or a layout the converter cannot read.
    static std::optional<PixelFormat> of(const PlatformImage& image);
    // Whether the converter can read (and, for non-indexed spaces, write) this format.
    bool isSupported() const noexcept;
    // The image layout of width × height pixels in this format.
    PlatformImage::Layout layout(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow) const noexcept;

    // Colour spaces compare by value.
    friend bool operator==(const PixelFormat& a, const PixelFormat& b) noexcept;
};

// Pixel memory: height rows of width pixels, bytesPerRow apart.
struct ConstPixels {
    const std::uint8_t* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
};

struct MutablePixels {
    std::uint8_t* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
};

class PixelConverter {
public:
    // Largest number of rows converted between two polls.
    static constexpr std::int64_t blockRows = 256;

    // Throws PlatformError(unsupported) when a format cannot be read or written
    // (an indexed destination, an unknown layout, a missing colour space) or lcms2
    // builds no transform between the spaces. Converters are cached: equal
    // format pairs share one.
    static std::shared_ptr<const PixelConverter> make(const PixelFormat& source, const PixelFormat& destination);

    const PixelFormat& sourceFormat() const noexcept { return source_; }
    const PixelFormat& destinationFormat() const noexcept { return destination_; }

    // Converts source.width × source.height pixels. Throws
    // PlatformError(invalidArgument) when the sizes differ or a row stride is
    // shorter than a row. Safe to call from several threads at once.
    void convert(const ConstPixels& source, const MutablePixels& destination) const;
    // The same in blocks of at most blockRows rows, calling poll before each
    // block; an exception from poll stops the conversion and passes through,
    // leaving the blocks written so far.
    void convert(const ConstPixels& source, const MutablePixels& destination, const std::function<void()>& poll) const;

    // When this converter writes each pixel of opaque 8-bit red, green and blue
    // (bytes 0 to 2 of a pixel of three or four bytes) as four half floats, each
    // colour sample looked up by its code and alpha 1, with nothing else done:
    // the source's bytes per pixel and the halves' bits by code.
    struct OpaqueCodes {
        int sourceBytesPerPixel = 3;
        std::array<std::uint16_t, 256> halves{};
    };
    std::optional<OpaqueCodes> opaqueCodes() const;

    // When this converter writes each pixel of premultiplied halves (red, green,
    // blue, alpha) as 8-bit red, green and blue (bytes 0 to 2 of three or four,
    // a fourth written as zero) by unpremultiplying, taking the colour over
    // black, clamping to 0…1 and rounding half up, with no colour change: the
    // destination's bytes per pixel.
    std::optional<int> opaqueBytesFromHalves() const;

    // A new image of the whole of image in the destination format, with tight rows.
    // Throws as make and convert do, and PlatformError(unsupported) for an image
    // whose own format cannot be described.
    static PlatformImage convertImage(const PlatformImage& image, const PixelFormat& destination,
                                      const std::function<void()>& poll = {});

    struct Implementation;
    PixelConverter(PixelFormat source, PixelFormat destination, std::shared_ptr<const Implementation> implementation);

private:
    PixelFormat source_;
    PixelFormat destination_;
    std::shared_ptr<const Implementation> implementation_;
};

} // namespace veltrane::platform
