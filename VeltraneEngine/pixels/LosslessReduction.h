#pragma once
// Narrower stored forms that keep every sample of an image, and the comparison
// that reads such a form back: a 16-bit image whose samples are all 8-bit values
// (both bytes equal, v × 257) is stored in 8 bits, and an RGB image whose every
// pixel is neutral (R = G = B) as grey. Read back, each 8-bit sample is widened
// by 257 and each grey sample repeated in red, green and blue before it is
// compared, so the file compares identical exactly when it kept every value, and
// a file that rounded or lost any sample does not. Whether a grey file's colour
// space keeps the RGB one's neutrals is the profile check's to say, not this.

#include <optional>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"
#include "VeltraneEngine/pixels/PixelComparison.h"

namespace veltrane::losslessReduction {

// The raster in 8 bits when it has 16 and every sample is an 8-bit value; no value
// otherwise. Polls cancellation every 64 rows.
std::optional<CanonicalRaster> eightBits(const CanonicalRaster& raster);

// The raster as grey (its alpha kept) when it is RGB and every pixel's red, green
// and blue samples are equal; no value otherwise. Polls cancellation every 64 rows.
std::optional<CanonicalRaster> grey(const CanonicalRaster& raster);

// Compares a decoded lossless file with its reference. A file of 8 bits a
// component (a palette's entries included) for a 16-bit reference is widened
// first, and a grey file for an RGB reference is read as its neutrals; every
// other pairing compares as it is. Throws only on cancellation.
PixelComparison compare(const platform::PlatformImage& reference, const platform::PlatformImage& decoded);

} // namespace veltrane::losslessReduction
