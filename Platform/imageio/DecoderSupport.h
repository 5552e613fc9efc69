#pragma once
// Shared pieces of the format decoders behind platformDecoder: tight layouts,
// pixel allocation, colour spaces of decoded frames, and a way to carry an
// exception (cancellation from poll) across a C library's callback.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/pixels/PlatformImage.h"
#include "Platform/system/PlatformError.h"

namespace veltrane::platform::decoding {

// Rows decoded between two calls of poll.
inline constexpr std::int64_t rowsPerPoll = 64;

[[noreturn]] void throwCorrupt(const std::string& what, ImageStatus status = ImageStatus::invalidData);
[[noreturn]] void throwUnsupported(const std::string& what);

// Rows packed without padding: width × channels × bits per component / 8. 16-bit
// and 32-bit float samples are little-endian (the host's order). Throws
// corruptData for a size below 1 and unsupported when a row does not fit 64 bits.
PlatformImage::Layout tightLayout(std::int64_t width, std::int64_t height, int channels, int bitsPerComponent,
                                  AlphaInfo alphaInfo, bool floatComponents = false);

// height × bytesPerRow uninitialised bytes; throws outOfMemory.
std::shared_ptr<PixelBuffer> allocatePixels(const PlatformImage::Layout& layout);

// Colour spaces of decoded frames. colourChannels is 1 (grey), 3 (RGB) or 4 (CMYK).
// An embedded profile is used when it parses and its model matches the pixels;
// otherwise the format's default (sRGB for RGB, device grey for grey, none for CMYK).
std::shared_ptr<const ColourSpace> colourSpaceFor(std::span<const std::uint8_t> iccProfile, int colourChannels);

// The space of coding-independent code points (PNG cICP, HEIF nclx) over the
// embedded profile's space, which may be null. When the code points name nothing
// that can be built, the embedded space, else the format's default.
std::shared_ptr<const ColourSpace> colourSpaceWithCodePoints(const CICP& codePoints,
                                                             std::shared_ptr<const ColourSpace> embedded,
                                                             int colourChannels);

// Holds the first exception thrown by work run inside a C callback, which must
// return normally; the decoder rethrows it once the library has unwound.
class DeferredException {
public:
    // Runs f; returns false (and keeps the exception) when it threw.
    bool run(const std::function<void()>& f) noexcept
    {
        if (error_)
            return false;
        try {
            if (f)
                f();
            return true;
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }
    bool pending() const noexcept { return error_ != nullptr; }
    void rethrowIfPending() const
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

} // namespace veltrane::platform::decoding
