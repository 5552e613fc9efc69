#pragma once
// The bridge between platform images and the engine's working buffers: region
// conversion into any pixel format and colour space, floating-point working
// buffers with Lanczos resampling and the gamut count, write-back into integer
// rasters, and the extended-range scan of floating-point images.
//
// Failures carry the context key "vImageError" with a negative code; the codes
// keep the numbers of the platform's buffer library, so reports read the same.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/pixels/PixelConverter.h"
#include "Platform/pixels/PixelMemory.h"
#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/pixels/SourceRows.h"

namespace veltrane {

namespace pixelConversion {

// Error codes of the "vImageError" context.
inline constexpr std::int64_t memoryAllocationError = -21771;
inline constexpr std::int64_t invalidParameter = -21773;
inline constexpr std::int64_t invalidImageFormat = -21778;
inline constexpr std::int64_t unsupportedConversion = -21783;

// Conversions and write-back run in blocks of at most this many rows, with a
// cancellation test before each.
inline constexpr std::int64_t blockRows = 256;
struct RowBlock {
    std::int64_t first = 0;
    std::int64_t count = 0;
    friend bool operator==(const RowBlock&, const RowBlock&) = default;
};
// The blocks that cover rows 0 to height − 1.
std::vector<RowBlock> rowBlocks(std::int64_t height);

// An owned buffer of pixels in one format; shared by reference, never copied.
class OwnedBuffer {
public:
    // The pixel memory: its address, size and row stride.
    struct Buffer {
        std::uint8_t* data = nullptr;
        std::int64_t height = 0;
        std::int64_t width = 0;
        std::int64_t rowBytes = 0;
    };
    struct GamutExcursion {
        std::int64_t count = 0;
        float maxExcursion = 0;
        friend bool operator==(const GamutExcursion&, const GamutExcursion&) = default;
    };

    // width × height pixels of the format, contents unspecified. Throws
    // EngineError(resourceLimitExceeded, "A working buffer could not be allocated.").
    static std::shared_ptr<OwnedBuffer> make(std::int64_t width, std::int64_t height,
                                             const platform::PixelFormat& format);

    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;

    const Buffer& buffer() const noexcept { return buffer_; }
    const platform::PixelFormat& format() const noexcept { return format_; }

    // For four-sample buffers (alpha last, colour premultiplied): the pixels whose
    // unpremultiplied colour lies more than tolerance outside 0 to 1, and the largest
    // excursion. Pixels with alpha at or below 0.000001 are never counted. Polls
    // cancellation every 64 rows.
    GamutExcursion outOfGamutCount(bool half, float tolerance) const;

    // A new buffer of the new size in the same format, scaled with the three-lobe
    // Lanczos kernel or the five-lobe one. Polls cancellation before, during and
    // after. Throws EngineError: resourceLimitExceeded (allocation), internalFailure
    // "Resampling failed.", cancelled.
    std::shared_ptr<OwnedBuffer> resampled(std::int64_t width, std::int64_t height, bool threeLobe, bool half) const;

    // Converts every row into destination memory of the given stride and format.
    // Throws EngineError: unsupportedFormat (no converter), internalFailure
    // "Pixel conversion failed.", cancelled.
    void write(std::uint8_t* destination, std::int64_t bytesPerRow, const platform::PixelFormat& format) const;

    // Adds the out-of-gamut pixels of one row of width four-sample pixels to into.
    static void countRow(const std::uint8_t* row, std::int64_t width, bool half, float tolerance,
                         std::vector<float>& scratch, GamutExcursion& into);

private:
    OwnedBuffer(platform::PixelMemory memory, Buffer buffer, platform::PixelFormat format);
    GamutExcursion countOutOfGamut(std::int64_t first, std::int64_t rows, bool half, float tolerance,
                                   const std::function<void()>& poll) const;

    platform::PixelMemory memory_;
    Buffer buffer_;
    platform::PixelFormat format_;
};

// A converter between two formats. Throws EngineError(unsupportedFormat) with
// "vImageError" when there is none.
std::shared_ptr<const platform::PixelConverter> makeConverter(const platform::PixelFormat& source,
                                                              const platform::PixelFormat& destination);

// Converts the rectangle (x, y, width, height) of the image into destination
// memory: height rows of width pixels, bytesPerRow apart, in the destination
// format. Throws EngineError: unsupportedFormat, internalFailure ("The region
// could not be extracted." also for a rectangle outside the image, "Pixel
// conversion failed."), cancelled.
void convertRegion(const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                   std::int64_t height, std::uint8_t* destination, std::int64_t bytesPerRow,
                   const platform::PixelFormat& format);

// The rectangle (x, y, width, height) of the image in the four-sample working
// format, scaled to targetWidth × targetHeight: what convertRegion into a
// buffer of that format followed by resampled() gives, byte for byte, but each
// source row is converted as the resampler reads it, so no buffer the size
// of the rectangle exists. Throws as those two do.
// With gamut, the region's out-of-gamut count (as OwnedBuffer::outOfGamutCount
// with gamut->tolerance gives it on the converted region) is taken on the
// converted rows as they pass, each row once, into gamut->result.
struct GamutCount {
    float tolerance = 0;
    OwnedBuffer::GamutExcursion result;
};
std::shared_ptr<OwnedBuffer> resampledRegion(const platform::PlatformImage& image, std::int64_t x, std::int64_t y,
                                             std::int64_t width, std::int64_t height,
                                             const platform::PixelFormat& format, std::int64_t targetWidth,
                                             std::int64_t targetHeight, bool threeLobe, bool half,
                                             GamutCount* gamut = nullptr);

// resampledRegion() followed by write() of its result into the destination,
// byte for byte, but each resampled row is written as it is made, so no
// buffer of the target size exists either. Throws as those do.
void resampleRegionInto(const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                        std::int64_t height, const platform::PixelFormat& workingFormat, std::int64_t targetWidth,
                        std::int64_t targetHeight, bool threeLobe, bool half, std::uint8_t* destination,
                        std::int64_t bytesPerRow, const platform::PixelFormat& destinationFormat,
                        GamutCount* gamut = nullptr);

// The rectangle converted into the working format and from it into the
// destination (height rows of width pixels, bytesPerRow apart, in
// destinationFormat): what convertRegion into an OwnedBuffer of the working
// format, its outOfGamutCount (when gamut is given) and write() give, byte
// for byte, but a block of rows at a time, so no buffer the size of the
// rectangle exists. Throws as those do.
void convertRegionThrough(const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                          std::int64_t height, const platform::PixelFormat& workingFormat, bool half,
                          std::uint8_t* destination, std::int64_t bytesPerRow,
                          const platform::PixelFormat& destinationFormat, GamutCount* gamut = nullptr);

// convertRegion, resampleRegionInto and convertRegionThrough for a region read
// from rows handed over top to bottom (a decoder's): the same bytes, but each
// source row is read once, in order, and only a few blocks of rows are held,
// so no buffer of the source exists. With more than one worker thread the
// rows are read ahead on a thread of their own while the workers convert
// them. The source is finished (read to its end) before they return, so a
// fault in it fails them as a whole decode would have failed; its
// EngineErrors pass through. Throws as those do, and internalFailure "The
// region could not be extracted." for a rectangle outside the source.
void convertRegion(SourceRows& rows, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                   std::uint8_t* destination, std::int64_t bytesPerRow, const platform::PixelFormat& format);
void resampleRegionInto(SourceRows& rows, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                        const platform::PixelFormat& workingFormat, std::int64_t targetWidth, std::int64_t targetHeight,
                        bool threeLobe, bool half, std::uint8_t* destination, std::int64_t bytesPerRow,
                        const platform::PixelFormat& destinationFormat, GamutCount* gamut = nullptr);
void convertRegionThrough(SourceRows& rows, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                          const platform::PixelFormat& workingFormat, bool half, std::uint8_t* destination,
                          std::int64_t bytesPerRow, const platform::PixelFormat& destinationFormat,
                          GamutCount* gamut = nullptr);

// Whether a floating-point image holds a colour sample below −tolerance or
// above 1 + tolerance (alpha is not tested). False for integer images and
// unreadable pixels. Polls cancellation every 64 rows.
bool hasExtendedRangeValues(const platform::PlatformImage& image, float tolerance);

} // namespace pixelConversion

} // namespace veltrane
