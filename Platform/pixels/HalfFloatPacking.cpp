// Compiled once per vector target (Highway's dynamic dispatch); the shared part
// is guarded so that it is compiled once.

#ifndef VELTRANE_HALF_FLOAT_PACKING_SHARED
#define VELTRANE_HALF_FLOAT_PACKING_SHARED

#include "Platform/pixels/HalfFloatPacking.h"

#include <cstring>

#include "Platform/pixels/PixelKernels.h"

namespace veltrane::platform::halfFloatPacking {

inline void packScalar(const float* in, std::uint8_t* out, std::int64_t from, std::int64_t count, bool clampToUnit)
{
    for (std::int64_t i = from; i < count; ++i) {
        const std::uint16_t h = kernels::floatToHalf(clampToUnit ? kernels::clamp01(in[i]) : in[i]);
        std::memcpy(out + 2 * i, &h, 2);
    }
}

} // namespace veltrane::platform::halfFloatPacking

#endif // VELTRANE_HALF_FLOAT_PACKING_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/pixels/HalfFloatPacking.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace veltrane::platform::halfFloatPacking {
namespace HWY_NAMESPACE {

#if (HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2) || HWY_ARCH_ARM
namespace hn = hwy::HWY_NAMESPACE;

// The hardware conversion rounds to nearest even, as the scalar one does.
void packRow(const float* in, std::uint8_t* out, std::int64_t count, bool clampToUnit)
{
    const hn::ScalableTag<float> d;
    const hn::Rebind<hwy::float16_t, decltype(d)> dh;
    const auto zero = hn::Zero(d);
    const auto one = hn::Set(d, 1.0f);
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        auto v = hn::LoadU(d, in + i);
        if (clampToUnit) // this operand order maps NaN to 0, like clamp01
            v = hn::Min(hn::Max(v, zero), one);
        hn::StoreU(hn::DemoteTo(dh, v), dh, reinterpret_cast<hwy::float16_t*>(out + 2 * i));
    }
    packScalar(in, out, i, count, clampToUnit);
}
#else
// Without a hardware conversion Highway's own would not round like the scalar
// one, so the scalar conversion is the whole of it.
void packRow(const float* in, std::uint8_t* out, std::int64_t count, bool clampToUnit)
{
    packScalar(in, out, 0, count, clampToUnit);
}
#endif

} // namespace HWY_NAMESPACE
} // namespace veltrane::platform::halfFloatPacking
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace veltrane::platform::halfFloatPacking {

HWY_EXPORT(packRow);

void packRow(const float* in, std::uint8_t* out, std::int64_t count, bool clampToUnit)
{
    HWY_DYNAMIC_DISPATCH(packRow)(in, out, count, clampToUnit);
}

} // namespace veltrane::platform::halfFloatPacking
#endif // HWY_ONCE
