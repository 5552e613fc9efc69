#pragma once
// The fixed ICC bytes of the built-in colour spaces (generated once by
// scripts/generate-builtin-profiles.cpp and committed, so digests never change).

#include <cstdint>
#include <span>

namespace veltrane::platform::builtInProfiles {

std::span<const std::uint8_t> sRGB();
std::span<const std::uint8_t> displayP3();
std::span<const std::uint8_t> linearSRGB();
std::span<const std::uint8_t> grayGamma22();
std::span<const std::uint8_t> linearGray();
// Grey with the sRGB tone curve.
std::span<const std::uint8_t> graySRGB();

} // namespace veltrane::platform::builtInProfiles
