#pragma once
// The numbers that describe how a candidate image differs from the
// reference it was encoded from.

#include <cstdint>
#include <optional>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct QualityMeasurements {
    // Mean structural similarity of all luma windows.
    double ssim = 1;
    // The smaller of the Cb and Cr means.
    double chromaSSIM = 1;
    // Lowest luma tile value; 1 without tiles.
    double worstTileSSIM = 1;
    // Lowest value among tiles whose reference edge fraction is at least 0.08; 1 without.
    double worstEdgeTileSSIM = 1;
    // Luma PSNR in decibels; absent when the luma planes are identical or empty.
    std::optional<double> psnr;
    double deltaE2000Mean = 0;
    double deltaE2000P99 = 0;
    double deltaE2000WorstTile = 0;
    double colourCast = 0;
    // Alpha on the scale 0 to 1.
    double alphaMaxError = 0;
    double alphaMeanError = 0;
    double alphaChangedFraction = 0;
    // Block edges the candidate adds, in 8-bit steps: the larger of the whole luma
    // plane's grid measure and the mean over the reference's smooth tiles (luma
    // and chroma); may be negative.
    double blocking = 0;
    double ringing = 0;
    // False contours the candidate adds in the reference's smooth tiles: the mean
    // share over those tiles, and the largest mean share over a region of 3 × 3
    // tiles, which the banding check compares (one banded sky fails however much
    // else is smooth).
    double banding = 0;
    double worstTileBanding = 0;
    double detailRetention = 1;
    double worstTileDetailRetention = 1;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Duration of the measurement up to the end of the detail-retention step.
    double seconds = 0;

    friend bool operator==(const QualityMeasurements&, const QualityMeasurements&) = default;

    Json toJson() const;
    static QualityMeasurements fromJson(const Json& value);
};

} // namespace veltrane
