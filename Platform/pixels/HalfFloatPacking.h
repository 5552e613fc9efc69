#pragma once
// Packing float samples into IEEE half floats, a whole row in one vector pass
// where the processor converts halves itself.

#include <cstdint>

namespace veltrane::platform::halfFloatPacking {

// Writes count halves (native byte order) for count floats, rounding to
// nearest even exactly as kernels::floatToHalf does; with clampToUnit each
// value is first held to 0…1 and NaN becomes 0, as kernels::clamp01 does. An
// unclamped NaN stays a quiet NaN of its sign (payload bits may differ from the
// scalar conversion).
void packRow(const float* in, std::uint8_t* out, std::int64_t count, bool clampToUnit);

} // namespace veltrane::platform::halfFloatPacking
