#pragma once
// SLICO superpixels (the zero-parameter SLIC of Achanta et al.): seeds on a
// hexagonal grid of the region size, each moved to a diagonal neighbour of
// lower gradient, then local k-means in which every cluster's colour distance
// is scaled by the largest colour distance it has seen so far. It computes
// exactly what OpenCV's ximgproc SuperpixelSLIC gives for SLICO on an 8-bit
// three-channel image without enforcing label connectivity, including that
// module's quirks, so segmentations match it label for label. Written out here
// because loading ximgproc brings in OpenCV's image codecs and their long chain
// of libraries, which cost the process tens of megabytes of resident memory.

#include <cstdint>
#include <span>
#include <vector>

namespace veltrane::platform {

struct SlicoSuperpixels {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // One label per pixel, rows from the top, each in 0 ..< count.
    std::vector<std::int32_t> labels;
    std::int32_t count = 0;

    // pixels: width × height pixels of three 8-bit channels, interleaved, rows
    // without padding. Throws PlatformError(invalidArgument) for sizes below 1,
    // a region size below 1 or too few bytes.
    static SlicoSuperpixels segment(std::span<const std::uint8_t> pixels, std::int64_t width, std::int64_t height,
                                    int regionSize, int iterations);
};

} // namespace veltrane::platform
