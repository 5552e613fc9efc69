#pragma once
// The immutable image of the platform: a layout description over shared pixel
// bytes. The numbers of the alpha kinds, byte orders and the float flag are the
// platform's, so layout rules read as written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "Platform/pixels/PixelMemory.h"

namespace veltrane::platform {

class ColourSpace;

enum class AlphaInfo : std::uint32_t {
    none = 0,
    premultipliedLast = 1,
    premultipliedFirst = 2,
    last = 3,
    first = 4,
    noneSkipLast = 5,
    noneSkipFirst = 6,
    alphaOnly = 7,
};

enum class ByteOrder : std::uint32_t {
    defaultOrder = 0,
    order16Little = 4096,
    order32Little = 8192,
    order16Big = 12288,
    order32Big = 16384,
};

enum class RenderingIntent { defaultIntent, absoluteColorimetric, relativeColorimetric, perceptual, saturation };

struct BitmapInfo {
    static constexpr std::uint32_t alphaInfoMask = 0x1F;
    static constexpr std::uint32_t floatComponentsFlag = 256;
    static constexpr std::uint32_t byteOrderMask = 0x7000;

    AlphaInfo alphaInfo = AlphaInfo::none;
    ByteOrder byteOrder = ByteOrder::defaultOrder;
    bool floatComponents = false;

    std::uint32_t rawValue() const noexcept;
    // No value for alpha kinds or byte orders outside the platform's numbers.
    static std::optional<BitmapInfo> fromRawValue(std::uint32_t raw) noexcept;

    // premultiplied or straight alpha, first or last, or alpha only.
    bool hasAlpha() const noexcept;
    bool isPremultiplied() const noexcept;

    friend bool operator==(const BitmapInfo&, const BitmapInfo&) = default;
};

// Owned pixel bytes. Large buffers are fresh huge-page mappings (PixelMemory):
// zero already, and cheap to touch for the first time.
class PixelBuffer {
public:
    // Throws PlatformError(outOfMemory) when the allocation fails.
    explicit PixelBuffer(std::size_t size);
    // Adopts memory that already holds the pixels.
    explicit PixelBuffer(PixelMemory memory) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    std::uint8_t* data() noexcept { return memory_.data(); }
    const std::uint8_t* data() const noexcept { return memory_.data(); }
    std::size_t size() const noexcept { return memory_.size(); }

private:
    PixelMemory memory_;
};

class PlatformImage {
public:
    struct Layout {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t bitsPerComponent = 8;
        std::int64_t bitsPerPixel = 32;
        std::int64_t bytesPerRow = 0;
        BitmapInfo bitmapInfo;
        RenderingIntent renderingIntent = RenderingIntent::defaultIntent;

        // Components per pixel implied by bits per pixel and bits per component.
        std::int64_t bytesPerPixel() const noexcept { return bitsPerPixel / 8; }
        friend bool operator==(const Layout&, const Layout&) = default;
    };

    // Refuses (PlatformError invalidArgument) a non-positive size, a bytes-per-row
    // shorter than width × bits per pixel / 8, and pixel data shorter than
    // height × bytes per row, so every reader may index rows without further checks.
    PlatformImage(Layout layout, std::shared_ptr<const ColourSpace> colourSpace,
                  std::shared_ptr<const PixelBuffer> pixels, std::size_t offset = 0);

    const Layout& layout() const noexcept { return layout_; }
    std::int64_t width() const noexcept { return layout_.width; }
    std::int64_t height() const noexcept { return layout_.height; }
    std::int64_t bitsPerComponent() const noexcept { return layout_.bitsPerComponent; }
    std::int64_t bitsPerPixel() const noexcept { return layout_.bitsPerPixel; }
    std::int64_t bytesPerRow() const noexcept { return layout_.bytesPerRow; }
    BitmapInfo bitmapInfo() const noexcept { return layout_.bitmapInfo; }
    AlphaInfo alphaInfo() const noexcept { return layout_.bitmapInfo.alphaInfo; }
    RenderingIntent renderingIntent() const noexcept { return layout_.renderingIntent; }
    // May be null: an image without a colour space.
    const std::shared_ptr<const ColourSpace>& colourSpace() const noexcept { return colourSpace_; }

    // height × bytesPerRow bytes starting at row 0.
    std::span<const std::uint8_t> bytes() const noexcept;
    const std::uint8_t* row(std::int64_t y) const noexcept { return base_ + y * layout_.bytesPerRow; }
    const std::shared_ptr<const PixelBuffer>& buffer() const noexcept { return pixels_; }

    // A copy of the sub-image of a rectangle; no value when the
    // rectangle is empty, outside the image, or does not start on a byte.
    std::optional<PlatformImage> cropped(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) const;

private:
    Layout layout_;
    std::shared_ptr<const ColourSpace> colourSpace_;
    std::shared_ptr<const PixelBuffer> pixels_;
    const std::uint8_t* base_;
};

} // namespace veltrane::platform
