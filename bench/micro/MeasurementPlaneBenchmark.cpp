// The quality measurement's plane kernels, each beside its plain form on a
// 12-megapixel frame (4619 × 2598): the luma and colour-difference rows from
// float RGBA, the structural similarity's 4 × 4 block sums and its windows'
// values, and a grey 8-bit
// image into float sRGB by the per-code table against the same grey values as
// floats, which take the profiles pixel by pixel.

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cstring>
#include <random>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PixelConverter.h"
#include "VeltraneEngine/quality/MeasurementPlaneKernel.h"

namespace {

using namespace veltrane;
using platform::AlphaInfo;
using platform::BitmapInfo;
using platform::ByteOrder;
using platform::ColourSpace;
using platform::PixelFormat;

// The width is no multiple of a usual vector length (4619 = 16 × 288 + 11), so each row also makes
// a kernel deal with a remainder.
constexpr std::int64_t width = 4619, height = 2598;
constexpr std::int64_t bandRows = 16;

// Highway lists the best target first, so the front one names the instruction set in the result's
// label.
const char* bestTarget() { return hwy::TargetName(hwy::SupportedAndGeneratedTargets().front()); }

// One band of photo-like float RGBA rows, reused for every band of the frame.
const std::vector<float>& band()
{
    // Built on first use and kept, so the plain and vector forms read the same pixels. The fixed
    // seed repeats them from run to run.
    static const std::vector<float> pixels = [] {
        std::mt19937 random(12);
        std::uniform_real_distribution<float> component(0.0f, 1.0f);
        std::vector<float> values(static_cast<std::size_t>(width * bandRows * 4));
        // Every fourth value is alpha, held at one, so the colours mean the same whether read as
        // premultiplied or not.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = i % 4 == 3 ? 1.0f : component(random);
        return values;
    }();
    return pixels;
}

// Both forms go through this one loop and differ only in the row function passed in, so a gap
// between their times comes from the kernels.
template <typename Row> void planeRows(benchmark::State& state, Row row)
{
    const std::vector<float>& pixels = band();
    std::vector<std::uint8_t> luma(width), cb(width), cr(width);
    for (auto _ : state) {
        // Rows wrap round the band: row 17 reads band row 1, which starts 1 × 4619 × 4 = 18476
        // floats in. The outputs hold one row and are overwritten each time.
        for (std::int64_t y = 0; y < height; ++y)
            row(pixels.data() + (y % bandRows) * width * 4, width, luma.data(), cb.data(), cr.data());
        benchmark::DoNotOptimize(luma.data());
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

void planeRowPlain(benchmark::State& state) { planeRows(state, measurementPlaneKernel::planeRowPlain); }
void planeRowVector(benchmark::State& state)
{
    planeRows(state, measurementPlaneKernel::planeRow);
    state.SetLabel(bestTarget());
}

// The seed also picks the slot by its parity, so seeds 0 and 1 give two distinct planes, while 2
// would share the slot of 0. Each plane is filled once, on first request, and later callers get
// the same bytes.
const std::vector<std::uint8_t>& plane(unsigned seed)
{
    static std::vector<std::uint8_t> planes[2];
    std::vector<std::uint8_t>& p = planes[seed % 2];
    if (p.empty()) {
        std::mt19937 random(seed);
        p.resize(static_cast<std::size_t>(width * height));
        for (std::uint8_t& v : p)
            v = static_cast<std::uint8_t>(random());
    }
    return p;
}

template <typename Sums> void blockRows(benchmark::State& state, Sums sums)
{
    const auto& x = plane(0);
    const auto& y = plane(1);
    // Whole blocks only: 4619 / 4 gives 1154, and the last three columns are left out.
    const std::int64_t blocks = width / 4;
    std::vector<std::int32_t> out(static_cast<std::size_t>(4 * blocks));
    // The four sums lie one after another in a single vector, and the struct gets pointers into
    // it, so the vector must keep its size while they are in use.
    const measurementPlaneKernel::BlockSums parts{out.data(), out.data() + blocks, out.data() + 2 * blocks,
                                                  out.data() + 3 * blocks};
    for (auto _ : state) {
        // Block row j starts 4 × j pixel rows down. The 649 block rows cover 2596 of the 2598
        // rows, yet the item count below takes the whole frame.
        for (std::int64_t j = 0; j < height / 4; ++j)
            sums(x.data() + 4 * j * width, y.data() + 4 * j * width, width, blocks, parts);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

void blockSumsPlain(benchmark::State& state) { blockRows(state, measurementPlaneKernel::blockSumsPlain); }
void blockSumsVector(benchmark::State& state)
{
    blockRows(state, measurementPlaneKernel::blockSums);
    state.SetLabel(bestTarget());
}

// The windows of a frame from its block rows, as the measurement takes them.
template <typename Values> void windowRows(benchmark::State& state, Values values)
{
    const auto& x = plane(0);
    const auto& y = plane(1);
    const std::int64_t blocks = width / 4;
    std::vector<std::int32_t> above(static_cast<std::size_t>(4 * blocks)), below(above.size());
    // Splits a vector into four runs of the captured block count, so it must hold at least 4 ×
    // blocks values.
    auto parts = [blocks](std::vector<std::int32_t>& v) {
        return measurementPlaneKernel::BlockSums{v.data(), v.data() + blocks, v.data() + 2 * blocks,
                                                 v.data() + 3 * blocks};
    };
    // The vector kernel prepares the sums for both forms, before timing starts, so each form works
    // on the same input.
    measurementPlaneKernel::blockSums(x.data(), y.data(), width, blocks, parts(above));
    measurementPlaneKernel::blockSums(x.data() + 4 * width, y.data() + 4 * width, width, blocks, parts(below));
    // One value fewer than there are blocks: 1154 blocks across give 1153 windows.
    std::vector<double> out(static_cast<std::size_t>(blocks - 1));
    for (auto _ : state) {
        // Starts at 1 because a row of windows needs a block row above and one below: 649 block
        // rows give 648 passes. Each pass reuses the same two block rows.
        for (std::int64_t j = 1; j < height / 4; ++j)
            values(parts(above), parts(below), blocks - 1, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

void windowValuesPlain(benchmark::State& state) { windowRows(state, measurementPlaneKernel::windowValuesPlain); }
void windowValuesVector(benchmark::State& state)
{
    windowRows(state, measurementPlaneKernel::windowValues);
    state.SetLabel(bestTarget());
}

// Grey into float sRGB RGBA, a band of rows at a time as the measurement renders it.
void greyToFloat(benchmark::State& state, bool eightBit)
{
    const auto grey = ColourSpace::genericGrayGamma2_2();
    // Four 32-bit float components make 128 bits, or 16 bytes, a pixel, which the destination's
    // row length of width × 16 below must match.
    const PixelFormat to{32, 128, ColourSpace::sRGB(), BitmapInfo{AlphaInfo::last, ByteOrder::order32Little, true},
                         platform::RenderingIntent::defaultIntent};
    const PixelFormat from = eightBit ? PixelFormat{8, 8, grey, BitmapInfo{AlphaInfo::none, ByteOrder::defaultOrder,
                                                                          false},
                                                    platform::RenderingIntent::defaultIntent}
                                      : PixelFormat{32, 32, grey,
                                                    BitmapInfo{AlphaInfo::none, ByteOrder::order32Little, true},
                                                    platform::RenderingIntent::defaultIntent};
    // Made before the loop, so the cost of constructing the converter is not timed.
    const auto converter = platform::PixelConverter::make(from, to);
    const std::vector<std::uint8_t>& codes = plane(0);
    std::vector<float> values(static_cast<std::size_t>(width * bandRows));
    // The same grey as the 8-bit source, scaled to the range 0 to 1: code 51 becomes 0.2. Only the
    // plane's first 16 rows are used.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(codes[i]) * (1.0f / 255.0f);
    std::vector<float> out(static_cast<std::size_t>(width * bandRows * 4));
    // Row length in bytes: 4619 for codes, 18476 for floats.
    const std::int64_t sourceRow = eightBit ? width : width * 4;
    const auto* source = eightBit ? codes.data() : reinterpret_cast<const std::uint8_t*>(values.data());
    // The float route takes seconds per frame: it converts one band per iteration.
    const std::int64_t bands = eightBit ? height / bandRows : 1;
    for (auto _ : state) {
        // Each pass converts the same band again; for codes that is 2598 / 16 = 162 passes, or
        // 2592 rows.
        for (std::int64_t b = 0; b < bands; ++b)
            converter->convert({source, width, bandRows, sourceRow},
                               {reinterpret_cast<std::uint8_t*>(out.data()), width, bandRows, width * 16});
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the rows really converted, so the two routes compare by items per second, not by time
    // per iteration.
    state.SetItemsProcessed(state.iterations() * width * bandRows * bands);
}

void greyByCode(benchmark::State& state) { greyToFloat(state, true); }
void greyThroughTheProfiles(benchmark::State& state) { greyToFloat(state, false); }

// A fixed count replaces the library's own search for an iteration count, which keeps the slow
// plain forms short.
BENCHMARK(planeRowPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(planeRowVector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(blockSumsPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(blockSumsVector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(windowValuesPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(windowValuesVector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(greyByCode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(greyThroughTheProfiles)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
