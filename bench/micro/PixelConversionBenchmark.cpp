/*
 * Times outOfGamutCount on a 4000×3000 extended sRGB buffer, filled once before timing starts,
 * with half-float or 32-bit float components.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/pixels/PixelConversion.h"

namespace {

namespace pixelConversion = veltrane::pixelConversion;

// The gamut count runs over the whole working buffer of every colour-converting export.
void outOfGamutCount(benchmark::State& state)
{
    const bool half = state.range(0) != 0;
    veltrane::platform::PixelFormat format;
    format.bitsPerComponent = half ? 16 : 32;
    // Four components to a pixel: 4 × 16 = 64 or 4 × 32 = 128.
    format.bitsPerPixel = half ? 64 : 128;
    format.colourSpace = veltrane::platform::ColourSpace::sRGB()->extendedVariant();
    format.bitmapInfo = {
        veltrane::platform::AlphaInfo::premultipliedLast,
        half ? veltrane::platform::ByteOrder::order16Little : veltrane::platform::ByteOrder::order32Little, true};
    const auto buffer = pixelConversion::OwnedBuffer::make(4000, 3000, format);
    for (std::int64_t i = 0; i < 4000LL * 3000 * 4; ++i) {
        // Each step adds 219 modulo 1100, so values run 0, 0.219, 0.438, 0.657, 0.876, 1.095. The
        // 64-bit index matters: the product passes 380 billion.
        const float v = static_cast<float>((i * 7919) % 1100) / 1000.0f; // some pixels above 1
        if (half) {
            const _Float16 h = static_cast<_Float16>(v);
            std::memcpy(buffer->buffer().data + 2 * i, &h, 2);
        } else {
            std::memcpy(buffer->buffer().data + 4 * i, &v, 4);
        }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer->outOfGamutCount(half, 0.001f));
    // Items are pixels, not components, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
// Argument 1 measures half floats, 0 measures 32-bit floats.
BENCHMARK(outOfGamutCount)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
