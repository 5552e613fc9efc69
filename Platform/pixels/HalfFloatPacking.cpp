// The processor's own conversion (F16C) where it has one, chosen at run time.
// Written without Highway: a program that links the pixel converter but never
// resizes (the PNG search, a metadata rewrite) then loads no vector library,
// whose start-up (Highway's measures its timer) every such process would pay.

#include "Platform/pixels/HalfFloatPacking.h"

#include <cstring>

#include "Platform/pixels/PixelKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace veltrane::platform::halfFloatPacking {

namespace {

void packScalar(const float* in, std::uint8_t* out, std::int64_t from, std::int64_t count, bool clampToUnit)
{
    for (std::int64_t i = from; i < count; ++i) {
        const std::uint16_t h = kernels::floatToHalf(clampToUnit ? kernels::clamp01(in[i]) : in[i]);
        std::memcpy(out + 2 * i, &h, 2);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The hardware conversion rounds to nearest even, as the scalar one does.
__attribute__((target("avx,f16c"))) void packF16C(const float* in, std::uint8_t* out, std::int64_t count,
                                                  bool clampToUnit)
{
    constexpr std::int64_t lanes = 8;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        __m256 v = _mm256_loadu_ps(in + i);
        if (clampToUnit) // max gives its second operand for NaN: NaN becomes 0, like clamp01
            v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    packScalar(in, out, i, count, clampToUnit);
}

bool hasF16C()
{
    // F16C read from CPUID: clang's __builtin_cpu_supports knows no "f16c";
    // "avx" also says the system saves the vector registers.
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx");
    }();
    return has;
}
#endif

} // namespace

void packRow(const float* in, std::uint8_t* out, std::int64_t count, bool clampToUnit)
{
#if defined(__x86_64__) || defined(__i386__)
    if (hasF16C()) {
        packF16C(in, out, count, clampToUnit);
        return;
    }
#endif
    packScalar(in, out, 0, count, clampToUnit);
}

} // namespace veltrane::platform::halfFloatPacking
