#pragma once
// Inner loops of the pixel converter: half-float conversion, quantising,
// 8-bit unpacking and packing, alpha multiplication and the fast path for
// pairs of matrix/TRC RGB profiles. Internal to Platform.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::platform::kernels {

inline float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FF;
    if (exponent == 0) {
        const float v = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
        return sign ? -v : v;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Rounds to the nearest half, ties to even; overflow gives infinity.
inline std::uint16_t floatToHalf(float f)
{
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
    const std::uint32_t magnitude = x & 0x7FFFFFFF;
    if (magnitude >= 0x7F800000) // infinity or NaN
        return static_cast<std::uint16_t>(sign | 0x7C00 | (magnitude > 0x7F800000 ? 0x200 : 0));
    if (magnitude >= 0x477FF000) // 65520 and above round to infinity
        return static_cast<std::uint16_t>(sign | 0x7C00);
    if (magnitude < 0x38800000) { // below the smallest normal half
        const float v = std::bit_cast<float>(magnitude) * 16777216.0f;
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(v)));
    }
    const std::uint32_t exponent = (magnitude >> 23) - 112;
    std::uint32_t h = (exponent << 10) | ((magnitude >> 13) & 0x3FF);
    const std::uint32_t rest = magnitude & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
        ++h;
    return static_cast<std::uint16_t>(sign | h);
}

// NaN gives 0. Written as two selects so loops over it vectorise.
inline float clamp01(float v)
{
    const float low = v > 0.0f ? v : 0.0f;
    return low < 1.0f ? low : 1.0f;
}

// Clamps to 0…1 and rounds halves away from zero onto 0…max.
inline int quantise(float v, float max) { return static_cast<int>(clamp01(v) * max + 0.5f); }

// One row of 8-bit samples to floats: `samples` samples at the byte offsets
// given (colour then alpha); alpha 1 when the layout has none.
void unpack8(const std::uint8_t* row, std::int64_t width, int bytesPerPixel, const int* offsets, int samples,
             bool hasAlpha, int stride, float* work);
// Floats to one row of 8-bit samples; skipOffset ≥ 0 is a skipped byte written as 0.
void pack8(const float* work, std::int64_t width, int stride, int samples, const int* offsets, int bytesPerPixel,
           int skipOffset, std::uint8_t* row);

// Colour over alpha (alpha is the last value of each pixel); alpha 0 gives colour 0.
void unpremultiply(float* work, std::int64_t width, int channels);
void premultiply(float* work, std::int64_t width, int channels);

// The transform between two matrix/TRC RGB profiles (no LUT tags), computed
// from the curves and colorants lcms2 reads: linearise, one 3×3 matrix,
// delinearise. Curves are sampled finely and interpolated inside 0…1 and
// evaluated by lcms2 outside it, so extended values keep their meaning.
class MatrixShaper {
public:
    // input and output are lcms2 profile handles; no value when either is not a
    // pure matrix/TRC RGB profile. outputSamples is how finely the output curves
    // are sampled: 65536 keeps 16-bit and float results within 1e-7 of lcms2
    // near black, where the curves are steepest; 4096 suffices for 8 bits.
    static std::optional<MatrixShaper> make(void* input, void* output, int outputSamples);

    // In place on pixels of four floats (red, green, blue, alpha). With clamp,
    // colours are clamped to 0…1 (for destinations that clamp anyway).
    void apply(float* work, std::int64_t width, bool clamp) const;
    // From 8-bit samples: unpacks, linearises through a table, and converts in one pass.
    void apply8(const std::uint8_t* row, std::int64_t width, int bytesPerPixel, const int* offsets, bool hasAlpha,
                bool clamp, float* work) const;

    struct Curves;

private:
    void finish(float* work, std::int64_t width, bool clamp) const;

    std::shared_ptr<const Curves> curves_;
    std::array<float, 9> matrix_{};
};

} // namespace veltrane::platform::kernels
