#pragma once
// The picture the crop editor frames: the source decoded upright (so it matches
// the planned source size the crops are measured in) and reduced by a whole
// factor, each pixel the mean of a block of source pixels, to fit in bounds the
// caller sets at about twice the canvas's device pixels. A whole factor keeps
// the averaging as simple as summing rows, so a large photograph costs little
// beyond its decoding. Made on a worker, never on the main thread.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/ResourceLimits.h"

namespace veltrane::direct {

struct CropPicture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Premultiplied RGBA, 8 bits a sample, rows from the top, tightly packed.
    std::vector<std::uint8_t> pixels;
    // The decoded source's upright size.
    PixelSize sourceSize;
    // Where the time went, for the benchmark.
    struct Seconds {
        double decode = 0;
        double scale = 0;
    };
    Seconds seconds;

    // The whole number the source's sides are divided by so that the picture
    // fits inside bounds: 1 when it already does.
    static std::int64_t reduction(PixelSize source, PixelSize bounds);
    // The source's size divided by the reduction, rounded up (the last block
    // of a row or column may be narrower).
    static PixelSize reducedSize(PixelSize source, std::int64_t reduction);

    // Decodes a regular file within the limits and scales it into bounds.
    // Throws EngineError for anything else, for an undecodable file or one past
    // the limits, and when cancelled.
    static CropPicture load(const std::filesystem::path& file, PixelSize bounds,
                            const ResourceLimits& limits = ResourceLimits::defaults());
};

} // namespace veltrane::direct
