#include <benchmark/benchmark.h>

#include <cstring>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/pixels/PixelComparison.h"

namespace {

using veltrane::PixelComparison;
using veltrane::platform::AlphaInfo;
using veltrane::platform::ByteOrder;
using veltrane::platform::PlatformImage;

constexpr std::int64_t width = 6000;
constexpr std::int64_t height = 4000; // 24 megapixels

// Photo-like 8-bit RGBA: every pixel differs from its neighbours.
PlatformImage image(AlphaInfo alpha, ByteOrder order, std::uint8_t salt, std::int64_t bitsPerComponent = 8)
{
    PlatformImage::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerComponent = bitsPerComponent;
    layout.bitsPerPixel = 4 * bitsPerComponent;
    layout.bytesPerRow = width * layout.bitsPerPixel / 8;
    layout.bitmapInfo = {alpha, order, false};
    auto buffer =
        std::make_shared<veltrane::platform::PixelBuffer>(static_cast<std::size_t>(layout.bytesPerRow * height));
    std::uint8_t* p = buffer->data();
    for (std::size_t i = 0; i < buffer->size(); ++i)
        p[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13) ^ salt;
    if (bitsPerComponent == 8 && alpha != AlphaInfo::none)
        for (std::size_t i = 3; i < buffer->size(); i += 4)
            p[i] = 255; // opaque, so every colour difference counts
    return PlatformImage(layout, veltrane::platform::ColourSpace::sRGB(), buffer);
}

void run(benchmark::State& state, const PlatformImage& a, const PlatformImage& b)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PixelComparison::compare(a, b));
    state.SetItemsProcessed(state.iterations() * width * height);
}

// The lossless search's usual case: the candidate holds the reference's pixels.
void identicalSameLayout(benchmark::State& state)
{
    const auto a = image(AlphaInfo::last, ByteOrder::defaultOrder, 0);
    const auto b = image(AlphaInfo::last, ByteOrder::defaultOrder, 0);
    run(state, a, b);
}
BENCHMARK(identicalSameLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every pixel differs: the per-pixel path over all 24 million pixels.
void differentEverywhere(benchmark::State& state)
{
    const auto a = image(AlphaInfo::last, ByteOrder::defaultOrder, 0);
    const auto b = image(AlphaInfo::last, ByteOrder::defaultOrder, 0x5A);
    run(state, a, b);
}
BENCHMARK(differentEverywhere)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same pixels in two layouts (RGBX against RGBA): no row can be compared as bytes.
void identicalOtherLayout(benchmark::State& state)
{
    const auto a = image(AlphaInfo::noneSkipLast, ByteOrder::defaultOrder, 0);
    const auto b = image(AlphaInfo::last, ByteOrder::defaultOrder, 0);
    run(state, a, b);
}
BENCHMARK(identicalOtherLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16-bit RGBA, little-endian against big-endian.
void sixteenBitByteOrders(benchmark::State& state)
{
    const auto a = image(AlphaInfo::last, ByteOrder::order16Little, 0, 16);
    const auto b = image(AlphaInfo::last, ByteOrder::order16Big, 0, 16);
    run(state, a, b);
}
BENCHMARK(sixteenBitByteOrders)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
