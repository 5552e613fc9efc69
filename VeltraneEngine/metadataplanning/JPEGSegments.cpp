/*
 * Gathers what the strict segment walker yields into a list, in stream order, with each body still
 * a view into the caller's bytes.
 */
#include "VeltraneEngine/metadataplanning/JPEGSegments.h"

#include "Platform/imageio/JpegSegmentWalker.h"

namespace veltrane::jpegSegments {

std::vector<Segment> segments(std::span<const std::uint8_t> bytes)
{
    std::vector<Segment> found;
    platform::JpegSegmentWalker walker(bytes);
    while (const auto segment = walker.next())
        found.push_back(Segment{segment->marker, static_cast<std::int64_t>(segment->length), segment->body});
    return found;
}

} // namespace veltrane::jpegSegments
