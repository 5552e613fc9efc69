#include "VeltraneEngine/metadataplanning/JPEGSegments.h"

namespace veltrane::JPEGSegments {

std::vector<Segment> segments(std::span<const std::uint8_t> bytes)
{
    std::vector<Segment> found;
    std::size_t position = 2;
    while (position + 4 <= bytes.size() && bytes[position] == 0xFF) {
        const std::uint8_t marker = bytes[position + 1];
        if (marker == endOfImage || marker == startOfScan)
            break;
        const std::size_t length = (std::size_t{bytes[position + 2]} << 8) | bytes[position + 3];
        if (length < 2 || position + 2 + length > bytes.size())
            break;
        found.push_back(Segment{marker, static_cast<std::int64_t>(length), bytes.subspan(position + 4, length - 2)});
        position += 2 + length;
    }
    return found;
}

} // namespace veltrane::JPEGSegments
