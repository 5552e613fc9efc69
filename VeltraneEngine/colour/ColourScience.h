#pragma once
// Pure colour computations: extended linear sRGB pixels of an image, CIELAB
// from them, the CIEDE2000 difference, and the largest CIEDE2000 difference
// between two colour spaces over a fixed set of sample colours. Nothing here
// throws; every failure is an absent result.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"

namespace veltrane {

namespace colourScience {

struct Lab {
    double l = 0;
    double a = 0;
    double b = 0;
    friend bool operator==(const Lab&, const Lab&) = default;
};

struct LargestDifference {
    double deltaE2000 = 0;
    std::int64_t sampleCount = 0;
    friend bool operator==(const LargestDifference&, const LargestDifference&) = default;
};

// Four floats per pixel (red, green, blue, straight alpha) in extended
// linear sRGB, rows top to bottom; colours are not clamped.
std::optional<std::vector<float>> linearSRGBPixels(const platform::PlatformImage& image);
// One CIELAB colour per pixel (D65, alpha ignored).
std::optional<std::vector<Lab>> labColours(const platform::PlatformImage* image);
inline std::optional<std::vector<Lab>> labColours(const platform::PlatformImage& image) { return labColours(&image); }
// CIELAB of one linear sRGB colour, as labColours computes it per pixel.
Lab lab(double red, double green, double blue);
// CIEDE2000 with kL = kC = kH = 1.
double deltaE2000(const Lab& first, const Lab& second);
// Over 729 RGB or 256 grey samples; a grey space and an RGB one over the 256
// neutrals, grey v against (v, v, v). Absent for other models.
std::optional<LargestDifference> maximumDeltaE2000(const std::shared_ptr<const platform::ColourSpace>& first,
                                                   const std::shared_ptr<const platform::ColourSpace>& second);

} // namespace colourScience

} // namespace veltrane
