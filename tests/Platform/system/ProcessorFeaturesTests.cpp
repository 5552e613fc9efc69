/*
 * Checks the processor feature flags in two ways: against GCC's built-in CPU queries, and against
 * the dependencies between instruction sets. Both tests read the flags through the one object that
 * current() hands out. The comparison with the compiler is built only by GCC on x86, so elsewhere
 * the second test alone covers the flags.
 */
#include <gtest/gtest.h>

#include "Platform/system/ProcessorFeatures.h"

using veltrane::platform::ProcessorFeatures;

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
// GCC knows every one of these names; its answers come from its own CPUID code,
// so a wrong bit or a missing operating-system check on our side shows here.
TEST(ProcessorFeatures, AgreeWithTheCompilersOwnTests)
{
    const ProcessorFeatures& has = ProcessorFeatures::current();
    struct Case {
        const char* name;
        bool ours;
        bool compilers;
    };
    // Each name is spelled out twice because __builtin_cpu_supports takes only a string literal
    // and cannot be given the name field. It returns an int that is nonzero, not necessarily 1,
    // for a supported feature, hence the comparison with 0.
    const Case cases[] = {
        {"sse3", has.sse3, __builtin_cpu_supports("sse3") != 0},
        {"ssse3", has.ssse3, __builtin_cpu_supports("ssse3") != 0},
        {"sse4.1", has.sse41, __builtin_cpu_supports("sse4.1") != 0},
        {"sse4.2", has.sse42, __builtin_cpu_supports("sse4.2") != 0},
        {"pclmul", has.pclmul, __builtin_cpu_supports("pclmul") != 0},
        {"aes", has.aes, __builtin_cpu_supports("aes") != 0},
        {"movbe", has.movbe, __builtin_cpu_supports("movbe") != 0},
        {"avx", has.avx, __builtin_cpu_supports("avx") != 0},
        {"fma", has.fma, __builtin_cpu_supports("fma") != 0},
        {"f16c", has.f16c, __builtin_cpu_supports("f16c") != 0},
        {"avx2", has.avx2, __builtin_cpu_supports("avx2") != 0},
        {"bmi", has.bmi1, __builtin_cpu_supports("bmi") != 0},
        {"bmi2", has.bmi2, __builtin_cpu_supports("bmi2") != 0},
        {"lzcnt", has.lzcnt, __builtin_cpu_supports("lzcnt") != 0},
        {"avx512f", has.avx512f, __builtin_cpu_supports("avx512f") != 0},
        {"avx512dq", has.avx512dq, __builtin_cpu_supports("avx512dq") != 0},
        {"avx512bw", has.avx512bw, __builtin_cpu_supports("avx512bw") != 0},
        {"avx512vl", has.avx512vl, __builtin_cpu_supports("avx512vl") != 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ours, c.compilers) << c.name;
}
#endif

TEST(ProcessorFeatures, WiderSetsImplyTheirBase)
{
    const ProcessorFeatures& has = ProcessorFeatures::current();
    EXPECT_EQ(&has, &ProcessorFeatures::current());
    // These three build on the registers and encoding that AVX brings, so a flag set here without
    // has.avx would contradict itself.
    if (has.avx2 || has.f16c || has.fma) {
        EXPECT_TRUE(has.avx);
    }
    if (has.avx512bw || has.avx512dq || has.avx512vl) {
        EXPECT_TRUE(has.avx512f);
    }
}
