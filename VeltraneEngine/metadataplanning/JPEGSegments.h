#pragma once
// The marker segments of a JPEG stream before its first scan, as the metadata
// inspector reads them: start of image unexamined, stopping quietly at the
// first byte that is not a marker, at end of image, at start of scan and at a
// length that does not fit.

#include <cstdint>
#include <span>
#include <vector>

namespace veltrane::JPEGSegments {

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

inline constexpr std::uint8_t app1 = 0xE1;
inline constexpr std::uint8_t app11 = 0xEB;
inline constexpr std::uint8_t app13 = 0xED;
inline constexpr std::uint8_t comment = 0xFE;
inline constexpr std::uint8_t startOfScan = 0xDA;
inline constexpr std::uint8_t endOfImage = 0xD9;

} // namespace veltrane::JPEGSegments
