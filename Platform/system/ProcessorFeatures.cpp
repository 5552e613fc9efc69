/*
 * Builds one set of feature flags by asking CPUID what the processor offers and XGETBV which
 * registers the kernel saves. A flag that needs the wider vector registers is set only when both
 * agree. The first call of current() runs detect(), and later calls return the same object.
 */
#include "Platform/system/ProcessorFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace veltrane::platform {

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool bit(unsigned value, int index) { return (value >> index) & 1u; }

// The register state the operating system saves (XCR0), readable only when it
// has enabled XSAVE for programs.
unsigned long long enabledRegisterState()
{
    // XGETBV is an invalid instruction until the system has enabled XSAVE, so detect() comes here
    // only after seeing the OSXSAVE bit.
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

ProcessorFeatures detect()
{
    ProcessorFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    f.sse3 = bit(c, 0);
    f.pclmul = bit(c, 1);
    f.ssse3 = bit(c, 9);
    f.fma = bit(c, 12);
    f.sse41 = bit(c, 19);
    f.sse42 = bit(c, 20);
    f.movbe = bit(c, 22);
    f.aes = bit(c, 25);
    const bool osSavesState = bit(c, 27); // OSXSAVE
    const bool avxInstructions = bit(c, 28);
    const bool f16cInstructions = bit(c, 29);

    const unsigned long long state = osSavesState ? enabledRegisterState() : 0;
    // Both bits must be set: a state of 0x7 passes, while 0x3 leaves 0x2 and so keeps avx, and all
    // that depends on it, false.
    const bool ymmSaved = (state & 0x6) == 0x6;   // SSE and AVX state
    const bool zmmSaved = (state & 0xE6) == 0xE6; // and the opmask and upper ZMM state
    f.avx = avxInstructions && ymmSaved;
    f.f16c = f16cInstructions && f.avx;
    f.fma = f.fma && f.avx;

    // __cpuid_count does not check the leaf it is given, unlike __get_cpuid, so the highest leaf
    // is compared first.
    unsigned maximumLeaf = __get_cpuid_max(0, nullptr);
    if (maximumLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.bmi1 = bit(b, 3);
        f.avx2 = bit(b, 5) && f.avx;
        f.bmi2 = bit(b, 8);
        f.avx512f = bit(b, 16) && zmmSaved;
        f.avx512dq = bit(b, 17) && zmmSaved;
        f.avx512bw = bit(b, 30) && zmmSaved;
        f.avx512vl = bit(b, 31) && zmmSaved;
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d))
        f.lzcnt = bit(c, 5);
    return f;
}
#else
ProcessorFeatures detect() { return {}; }
#endif

} // namespace

const ProcessorFeatures& ProcessorFeatures::current() noexcept
{
    static const ProcessorFeatures features = detect();
    return features;
}

} // namespace veltrane::platform
