#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Platform/pixels/HalfFloatPacking.h"
#include "Platform/pixels/PixelKernels.h"

namespace veltrane::platform {
namespace {

// The row packer against the sample-by-sample conversion it stands for: the
// same halves for every value, clamped or not, in the vector part of a row and
// in its tail, whatever the row's length.
TEST(HalfFloatPacking, EveryRowPacksAsTheScalarConversionDoes)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {0.0f,      -0.0f,     1.0f,       0.5f,           65504.0f,       65520.0f,
                                       1e9f,      -70000.0f, 6.0e-8f,    2.98e-8f,       -3e-6f,         1.00048828125f,
                                       0.333333f, 2049.0f,   -2051.0f,   infinity,       -infinity,      1.5f,
                                       -0.25f,    0.999999f, 1.0000001f, 0.00006103515f, 0.00006097555f, 4096.5f};
    for (const bool clampToUnit : {false, true}) {
        // Lengths below one vector, at it, and with every tail beyond it.
        for (std::size_t count = 0; count <= values.size(); ++count) {
            SCOPED_TRACE(std::string(clampToUnit ? "clamped" : "unclamped") + ", " + std::to_string(count) +
                         " samples");
            std::vector<std::uint8_t> out(2 * count + 2, 0xEE);
            halfFloatPacking::packRow(values.data(), out.data(), static_cast<std::int64_t>(count), clampToUnit);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t half = 0;
                std::memcpy(&half, out.data() + 2 * i, 2);
                const float value = clampToUnit ? kernels::clamp01(values[i]) : values[i];
                EXPECT_EQ(half, kernels::floatToHalf(value)) << i << ": " << values[i];
            }
            EXPECT_EQ(out[2 * count], 0xEE) << "written past the row";
            EXPECT_EQ(out[2 * count + 1], 0xEE) << "written past the row";
        }
    }
}

// Clamping maps NaN to 0, as clamp01 does; unclamped, a NaN stays a NaN of its sign.
TEST(HalfFloatPacking, NaNIsZeroWhenClampedAndANaNOtherwise)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> row(19, nan); // two vectors and a tail
    std::vector<std::uint8_t> out(2 * row.size());
    halfFloatPacking::packRow(row.data(), out.data(), static_cast<std::int64_t>(row.size()), true);
    for (std::size_t i = 0; i < row.size(); ++i) {
        std::uint16_t half = 0;
        std::memcpy(&half, out.data() + 2 * i, 2);
        EXPECT_EQ(half, 0) << i;
    }
    halfFloatPacking::packRow(row.data(), out.data(), static_cast<std::int64_t>(row.size()), false);
    for (std::size_t i = 0; i < row.size(); ++i) {
        std::uint16_t half = 0;
        std::memcpy(&half, out.data() + 2 * i, 2);
        EXPECT_EQ(half & 0x7C00, 0x7C00) << i; // all exponent bits
        EXPECT_NE(half & 0x03FF, 0) << i;      // and a payload: a NaN, not an infinity
        EXPECT_EQ(half & 0x8000, 0) << i;      // of the input's sign
    }
}

} // namespace
} // namespace veltrane::platform
