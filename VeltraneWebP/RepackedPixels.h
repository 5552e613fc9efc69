#pragma once
// A prepared reference's pixels as libwebp takes them: 8-bit R, G, B, A per
// pixel, alpha straight, in the image's own colour space (the base space of an
// indexed one). Images whose rows already hold R, G, B (and a straight alpha or
// an ignored fourth byte) are used in place: libwebp imports them as they are,
// which spares a copy of the whole picture.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"

namespace veltrane::webp {

class RepackedPixels {
public:
    // Refuses an image that is not 8 bits per component, whose layout cannot be
    // described, or that has no colour space (invalidRequest, "The libwebp
    // adapter needs an 8-bit prepared reference."), and one whose colour cannot
    // be expressed as RGBA (internalFailure). Polls cancellation between blocks
    // of rows.
    static RepackedPixels of(const platform::PlatformImage& image);

    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }
    // 4 (R, G, B, A or X), or 3 (R, G, B) for 24-bit rows used in place.
    std::int32_t bytesPerPixel() const noexcept { return bytesPerPixel_; }
    // Bytes from one row to the next: width × 4 for a repacked copy, the image's
    // own bytes per row when used in place.
    std::int32_t stride() const noexcept { return stride_; }
    // height rows of stride bytes, each starting with width × bytesPerPixel bytes.
    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    // False when the image carries no alpha: a fourth byte is then 255 in a
    // copy, and undefined in place.
    bool hasAlphaChannel() const noexcept { return hasAlphaChannel_; }
    // True when the image's own bytes are used without a copy.
    bool usesImageInPlace() const noexcept { return !owned_; }
    // The space the samples are in: the image's, or the base of an indexed one.
    const platform::ColourSpace::Ptr& colourSpace() const noexcept { return colourSpace_; }

private:
    RepackedPixels() = default;

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t bytesPerPixel_ = 4;
    std::int32_t stride_ = 0;
    bool hasAlphaChannel_ = false;
    std::span<const std::uint8_t> bytes_;
    std::shared_ptr<const std::vector<std::uint8_t>> owned_;
    std::shared_ptr<const platform::PixelBuffer> imageBuffer_;
    platform::ColourSpace::Ptr colourSpace_;
};

} // namespace veltrane::webp
