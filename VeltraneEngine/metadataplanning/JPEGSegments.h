#pragma once
// The marker segments of a JPEG stream before its first scan, as the metadata
// inspector lists them: the strict walk (start of image unexamined, fill bytes
// not skipped), stopping quietly at the first byte that is not a marker, at end
// of image, at start of scan and at a length that does not fit.

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/imageio/JpegSegmentWalker.h"

namespace veltrane::jpegSegments {

struct Segment {
    std::uint8_t marker;                // the byte after 0xFF
    std::int64_t length;                // the stored length, which counts its own two bytes
    std::span<const std::uint8_t> body; // length − 2 bytes after the length field

    friend bool operator==(const Segment& a, const Segment& b)
    {
        return a.marker == b.marker && a.length == b.length && a.body.data() == b.body.data() &&
               a.body.size() == b.body.size();
    }
};

// Views into bytes, which must outlive the result.
std::vector<Segment> segments(std::span<const std::uint8_t> bytes);

inline constexpr std::uint8_t app1 = platform::jpegMarker::app1;
inline constexpr std::uint8_t app11 = platform::jpegMarker::app11;
inline constexpr std::uint8_t app13 = platform::jpegMarker::app13;
inline constexpr std::uint8_t comment = platform::jpegMarker::comment;
inline constexpr std::uint8_t startOfScan = platform::jpegMarker::startOfScan;
inline constexpr std::uint8_t endOfImage = platform::jpegMarker::endOfImage;

} // namespace veltrane::jpegSegments
