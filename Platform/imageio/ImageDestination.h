#pragma once
// The in-memory image destination of the platform's image I/O for JPEG
// ("public.jpeg", libjpeg-turbo) and PNG ("public.png", libpng). It writes one
// image with a lossy quality, an EXIF orientation tag, an ICC profile and an XMP
// packet, and says whether the packet could be carried.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace veltrane::platform {

class ImageDestination {
public:
    // Samples packed without gaps: per pixel the colour samples (grey, or red,
    // green, blue) then straight alpha; 16-bit samples most significant byte first.
    struct Pixels {
        std::int64_t width = 0;
        std::int64_t height = 0;
        int colourChannels = 3; // 1 or 3
        bool hasAlpha = false;
        int bitDepth = 8; // 8 or 16
        std::span<const std::uint8_t> samples;
    };

    // Fills `row` with row y of the image, packed as Pixels' samples are
    // (width × channels × bytes per sample bytes). Asked once per row, top to bottom.
    using RowSource = std::function<void(std::int64_t y, std::span<std::uint8_t> row)>;

    struct Options {
        // JPEG only: 0…1, 1 the highest.
        std::optional<double> lossyQuality;
        // EXIF orientation 1…8; absent writes no tag.
        std::optional<std::int64_t> orientation;
        // Embedded as JPEG APP2 or PNG iCCP; empty embeds nothing.
        std::span<const std::uint8_t> iccProfile;
        std::optional<std::span<const std::uint8_t>> xmp;
        // JPEG only: colour samples at full resolution (4:4:4) instead of 4:2:0.
        bool fullResolutionChroma = false;
        // JPEG only: the write stops, keeping no bytes, as soon as its output
        // would grow past this many bytes (a caller that can use only a smaller
        // stream need not wait for the rest).
        std::optional<std::int64_t> largestBytes = std::nullopt;
    };

    struct Written {
        std::vector<std::uint8_t> bytes;
        // False when an XMP packet was given but could not be written (a JPEG
        // APP1 segment holds at most 65,504 bytes of packet).
        bool xmpWritten = false;
        // The output grew past Options::largestBytes: bytes is empty.
        bool stopped = false;
    };

    // The largest XMP packet one JPEG APP1 segment holds.
    static constexpr std::size_t largestJPEGXMPPacket = 65'504;

    static bool canWrite(std::string_view typeIdentifier) noexcept;

    // JPEG drops alpha and reduces 16-bit samples to 8 bits; it keeps grey as
    // one component and subsamples chroma 4:2:0 (unless asked for full-resolution
    // chroma) with optimised Huffman tables.
    // PNG uses zlib level 6 and adaptive filters.
    // Throws PlatformError: unsupported for other types or pixel shapes,
    // invalidArgument for short sample data, corruptData when the library fails.
    static Written write(std::string_view typeIdentifier, const Pixels& pixels, const Options& options);
    // The same with the rows read from `rows` (pixels.samples is not read), so
    // that no copy of the whole image need exist; what `rows` throws passes unchanged.
    static Written write(std::string_view typeIdentifier, const Pixels& pixels, const RowSource& rows,
                         const Options& options);
};

} // namespace veltrane::platform
