/*
 * Times one fixed downscale with three or five lobes, on half or full float pixels. The four
 * registered functions only choose the combination; one shared routine allocates and fills the
 * buffers before the timed loop, so the resampling alone is measured. The rate counts source
 * pixels, not output pixels.
 */
#include <benchmark/benchmark.h>

#include "Platform/pixels/LanczosResampler.h"
#include "Platform/pixels/PixelMemory.h"

namespace {

namespace lanczosResampler = veltrane::platform::lanczosResampler;
using veltrane::platform::PixelMemory;

// 4000 × 3000 premultiplied RGBA to 1080 × 810, the size of a typical social-media output.
void resample(benchmark::State& state, lanczosResampler::Lobes lobes, lanczosResampler::Precision precision)
{
    // Four components of 2 or 4 bytes each, so the source takes 96 MB or 192 MB.
    const std::int64_t pixelBytes = precision == lanczosResampler::Precision::float16 ? 8 : 16;
    PixelMemory source(static_cast<std::size_t>(4000 * 3000 * pixelBytes));
    PixelMemory destination(static_cast<std::size_t>(1080 * 810 * pixelBytes));
    // Writes odd bytes only: on a little-endian machine the top byte of each half, 0x30 to 0x37,
    // which keeps it positive and finite. The value steps every 128 bytes.
    for (std::size_t i = 0; i < source.size(); i += 2)
        source.data()[i + 1] = static_cast<std::uint8_t>(0x30 + (i >> 7) % 8); // small positive values
    for (auto _ : state)
        lanczosResampler::resample({source.data(), 4000, 3000, 4000 * pixelBytes},
                                   {destination.data(), 1080, 810, 1080 * pixelBytes}, lobes, precision);
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

void lanczos3Half(benchmark::State& state)
{
    resample(state, lanczosResampler::Lobes::three, lanczosResampler::Precision::float16);
}
void lanczos5Half(benchmark::State& state)
{
    resample(state, lanczosResampler::Lobes::five, lanczosResampler::Precision::float16);
}
void lanczos3Float(benchmark::State& state)
{
    resample(state, lanczosResampler::Lobes::three, lanczosResampler::Precision::float32);
}
void lanczos5Float(benchmark::State& state)
{
    resample(state, lanczosResampler::Lobes::five, lanczosResampler::Precision::float32);
}
BENCHMARK(lanczos3Half)->Unit(benchmark::kMillisecond);
BENCHMARK(lanczos5Half)->Unit(benchmark::kMillisecond);
BENCHMARK(lanczos3Float)->Unit(benchmark::kMillisecond);
BENCHMARK(lanczos5Float)->Unit(benchmark::kMillisecond);

} // namespace
