#pragma once
// The inspection's sentences for an embedded colour profile that is there but
// that the colours are not read with, and the test of whether a source has
// one: no output may carry such a profile.

#include <optional>
#include <string>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane::profileWarnings {

inline constexpr const char* mismatchedAsSRGB =
    "The embedded colour profile does not match the image's colours; colours are interpreted as sRGB.";
inline constexpr const char* mismatched = "The embedded colour profile does not match the image's colours; "
                                          "colours are interpreted with the system default for this format.";

// Why an embedded profile is not read with.
enum class UnusedProfile { damaged, mismatched };

// What the image source says of its embedded profile: damaged, of another
// colour model than the image's, or none of these (no profile, or one in use).
[[nodiscard]] std::optional<UnusedProfile> unusedProfile(const platform::ImageSource& source);

// The inspection's sentence for a profile that is damaged or not of the
// image's colour model; none when it found no such profile.
[[nodiscard]] std::optional<std::string> unusedProfileSentence(const SourceInspection& inspection);

// Whether the inspection found a profile that is damaged or not of the
// image's colour model.
[[nodiscard]] bool profileLeftUnused(const SourceInspection& inspection);

} // namespace veltrane::profileWarnings
