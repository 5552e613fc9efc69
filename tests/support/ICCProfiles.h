#pragma once
// ICC profiles made in code for the colour tests.

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace veltrane::testing {

// The bytes of a Little CMS profile saved at the version given; closes it.
std::vector<std::uint8_t> savedProfile(cmsHPROFILE profile, double version);

// sRGB as other software writes it, not byte for byte the built-in one: a
// version 2 profile whose colorants are those colord and icc-profiles-free
// ship (about 0.0002 from the built-in ones, enough for Little CMS to move
// some 8-bit samples by a level), the media white point D65 without an
// adaptation tag, and a 1024-point tone curve.
std::vector<std::uint8_t> foreignSRGBProfile();

} // namespace veltrane::testing
