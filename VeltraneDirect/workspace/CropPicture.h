#pragma once
// The picture the crop editor frames: the source decoded upright (so it matches
// the planned source size the crops are measured in) and area-scaled down to a
// size the canvas can show sharply. Made on a worker, never on the main thread.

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

    // The largest size of the source's shape inside bounds, never larger than
    // the source itself and at least 1 × 1.
    static PixelSize scaledSize(PixelSize source, PixelSize bounds);

    // Decodes a regular file within the limits and scales it into bounds.
    // Throws EngineError for anything else, for an undecodable file or one past
    // the limits, and when cancelled.
    static CropPicture load(const std::filesystem::path& file, PixelSize bounds,
                            const ResourceLimits& limits = ResourceLimits::defaults());
};

} // namespace veltrane::direct
