// The colour difference of the quality measurement: its single-precision vector
// form against a plain double-precision libm form of the same formulas, on 3
// million samples.

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <random>
#include <vector>

#include "VeltraneEngine/colour/ColourScience.h"
#include "VeltraneEngine/quality/ColourDifferenceKernel.h"

namespace {

// Counted in pixels of three components, so each side holds 9 million floats.
constexpr std::size_t sampleCount = 3'000'000;

// Interleaved R G B triples for both sides. The fixed seed gives every run the same data, and the
// candidate strays from the reference by at most about 0.02 per component, so the differences are
// small ones. Only the lower end is clamped: 0.01 - 0.02 becomes 0, while 0.99 + 0.02 stays 1.01.
struct Samples {
    std::vector<float> reference, candidate;
    Samples()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> component(0.0f, 1.0f), noise(-0.02f, 0.02f);
        for (std::size_t i = 0; i < sampleCount * 3; ++i) {
            reference.push_back(component(random));
            candidate.push_back(std::max(0.0f, reference.back() + noise(random)));
        }
    }
};

// Built on the first call and shared by the benchmarks, which each call it before their timed
// loop, so making the samples is not measured.
const Samples& samples()
{
    static const Samples s;
    return s;
}

// CIELAB of both sides and the difference, per sample, with libm.
void scalarLibm(benchmark::State& state)
{
    const Samples& s = samples();
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t i = 0; i < sampleCount; ++i) {
            const auto r =
                veltrane::colourScience::lab(s.reference[3 * i], s.reference[3 * i + 1], s.reference[3 * i + 2]);
            const auto c =
                veltrane::colourScience::lab(s.candidate[3 * i], s.candidate[3 * i + 1], s.candidate[3 * i + 2]);
            // Summing gives every difference a use, so the compiler cannot drop the work.
            sum += veltrane::colourScience::deltaE2000(r, c);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sampleCount));
}

// Works in whole-array passes rather than sample by sample: each side's interleaved triples become
// separate L, a and b planes, then the difference runs over the six planes. The planes are
// allocated once, outside the timing.
void vectorKernel(benchmark::State& state)
{
    const Samples& s = samples();
    std::vector<float> l1(sampleCount), a1(sampleCount), b1(sampleCount), l2(sampleCount), a2(sampleCount),
        b2(sampleCount), out(sampleCount);
    for (auto _ : state) {
        veltrane::colourDifferenceKernel::lab(s.reference.data(), sampleCount, l1.data(), a1.data(), b1.data());
        veltrane::colourDifferenceKernel::lab(s.candidate.data(), sampleCount, l2.data(), a2.data(), b2.data());
        veltrane::colourDifferenceKernel::deltaE2000(l1.data(), a1.data(), b1.data(), l2.data(), a2.data(), b2.data(),
                                                     sampleCount, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Items are pixels: 3 iterations of 3 million count as 9 million, so the rates of the three
    // benchmarks compare directly.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sampleCount));
    state.SetLabel(hwy::TargetName(hwy::SupportedAndGeneratedTargets().front())); // the best runs
}

// The difference alone, from CIELAB made beforehand: what each candidate of a
// search pays for every sample, its reference's CIELAB being kept.
void vectorDifference(benchmark::State& state)
{
    const Samples& s = samples();
    std::vector<float> l1(sampleCount), a1(sampleCount), b1(sampleCount), l2(sampleCount), a2(sampleCount),
        b2(sampleCount), out(sampleCount);
    // Both conversions run once, before the loop. Set against vectorKernel, which repeats them in
    // each iteration, the gap in time is the cost of converting both sides.
    veltrane::colourDifferenceKernel::lab(s.reference.data(), sampleCount, l1.data(), a1.data(), b1.data());
    veltrane::colourDifferenceKernel::lab(s.candidate.data(), sampleCount, l2.data(), a2.data(), b2.data());
    for (auto _ : state) {
        veltrane::colourDifferenceKernel::deltaE2000(l1.data(), a1.data(), b1.data(), l2.data(), a2.data(), b2.data(),
                                                     sampleCount, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sampleCount));
}

// Iteration counts are fixed because one pass over 3 million samples is already long enough to
// time.
BENCHMARK(scalarLibm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(vectorKernel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(vectorDifference)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
