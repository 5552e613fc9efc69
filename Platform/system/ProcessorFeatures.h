#pragma once
// The instruction-set extensions this processor has and its operating system
// lets programs use (the wider vector registers must also be saved on a context
// switch), read once with CPUID and XGETBV. Compilers' own feature tests differ
// in which names they know, so the vector code asks here instead.

namespace veltrane::platform {

struct ProcessorFeatures {
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool pclmul = false;
    bool aes = false;
    bool movbe = false;
    bool avx = false;
    bool fma = false;
    bool f16c = false;
    bool avx2 = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool lzcnt = false;
    bool avx512f = false;
    bool avx512dq = false;
    bool avx512bw = false;
    bool avx512vl = false;

    // All false on processors other than x86.
    static const ProcessorFeatures& current() noexcept;
};

} // namespace veltrane::platform
