#pragma once
// The inspection's sentences for an embedded colour profile that is there but
// that the colours are not read with, and the test of whether a source has
// one: no output may carry such a profile.

#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane::profileWarnings {

inline constexpr const char* mismatchedAsSRGB =
    "The embedded colour profile does not match the image's colours; colours are interpreted as sRGB.";
inline constexpr const char* mismatched = "The embedded colour profile does not match the image's colours; "
                                          "colours are interpreted with the system default for this format.";

// Whether the inspection found a profile that is damaged or not of the
// image's colour model.
[[nodiscard]] bool profileLeftUnused(const SourceInspection& inspection);

} // namespace veltrane::profileWarnings
