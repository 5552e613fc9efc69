// Compiled once per vector target (libhwy dynamic dispatch); the shared part is
// guarded so that it is compiled once.

#ifndef VELTRANE_LANCZOS_RESAMPLER_SHARED
#define VELTRANE_LANCZOS_RESAMPLER_SHARED

#include "Platform/pixels/LanczosResampler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/pixels/PixelMemory.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/RowBands.h"

namespace veltrane::platform::lanczos {

// Where one axis's filter reads: each output has a window of `stride` input
// samples starting at `start`, with normalised weights, and a reference tap
// (the heaviest) from which the weighted differences are taken.
struct AxisShape {
    std::int64_t in = 0;
    std::int64_t out = 0;
    std::int64_t taps = 0;
    std::int64_t stride = 0;
};

// Half-width of the kernel in input samples: widened by the shrink factor.
inline double supportOf(std::int64_t in, std::int64_t out, int lobes)
{
    return lobes * std::max(1.0, static_cast<double>(in) / static_cast<double>(out));
}

// Windows of the horizontal pass are padded to whole groups of four pixels, the
// widest group one vector reads, when the row is long enough.
inline AxisShape axisShape(std::int64_t in, std::int64_t out, int lobes, bool padToFour)
{
    AxisShape shape{in, out, 0, 0};
    const double width = std::ceil(2.0 * supportOf(in, out, lobes));
    shape.taps = width >= static_cast<double>(in) ? in : std::max<std::int64_t>(1, static_cast<std::int64_t>(width));
    shape.stride = shape.taps;
    const std::int64_t padded = (shape.taps + 3) / 4 * 4;
    if (padToFour && padded <= in)
        shape.stride = padded;
    return shape;
}

// Offsets into the one temporary block, each part aligned to 64 bytes.
struct Workspace {
    AxisShape horizontal;
    AxisShape vertical;
    std::int64_t horizontalIndex = 0;   // int64 start and reference per output column
    std::int64_t horizontalWeights = 0; // float × 4 lanes per tap
    std::int64_t verticalIndex = 0;     // int64 start and reference per output row
    std::int64_t verticalWeights = 0;   // float per tap
    std::int64_t rowPointers = 0;       // one pointer per vertical tap
    std::int64_t ring = 0;              // vertical taps × output width × 4 floats
    std::int64_t totalBytes = 0;
};

inline bool accumulate(std::int64_t& offset, std::optional<std::int64_t> bytes)
{
    if (!bytes)
        return false;
    std::int64_t rounded;
    if (__builtin_add_overflow(*bytes, 63, &rounded))
        return false;
    rounded &= ~std::int64_t{63};
    return !__builtin_add_overflow(offset, rounded, &offset);
}

inline std::optional<std::int64_t> product(std::initializer_list<std::int64_t> factors)
{
    std::int64_t result = 1;
    for (std::int64_t f : factors)
        if (__builtin_mul_overflow(result, f, &result))
            return std::nullopt;
    return result;
}

inline std::optional<Workspace> workspaceOf(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                            std::int64_t destinationWidth, std::int64_t destinationHeight, int lobes)
{
    if (sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 || destinationHeight < 1)
        return std::nullopt;
    Workspace w;
    w.horizontal = axisShape(sourceWidth, destinationWidth, lobes, true);
    w.vertical = axisShape(sourceHeight, destinationHeight, lobes, false);
    std::int64_t offset = 0;
    auto part = [&](std::int64_t& at, std::optional<std::int64_t> bytes) {
        at = offset;
        return accumulate(offset, bytes);
    };
    if (!part(w.horizontalIndex, product({destinationWidth, 2, 8})) ||
        !part(w.horizontalWeights, product({destinationWidth, w.horizontal.stride, 4, 4})) ||
        !part(w.verticalIndex, product({destinationHeight, 2, 8})) ||
        !part(w.verticalWeights, product({destinationHeight, w.vertical.stride, 4})) ||
        !part(w.rowPointers, product({w.vertical.stride, static_cast<std::int64_t>(sizeof(float*))})) ||
        !part(w.ring, product({w.vertical.stride, destinationWidth, 4, 4})))
        return std::nullopt;
    w.totalBytes = offset;
    return w;
}

inline double kernel(double x, int lobes)
{
    if (x == 0.0)
        return 1.0;
    if (std::fabs(x) >= lobes)
        return 0.0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// Fills index (start, reference) and weights (repeated `lanes` times per tap).
inline void buildAxis(const AxisShape& shape, int lobes, int lanes, std::int64_t* index, float* weights)
{
    const double scale = static_cast<double>(shape.in) / static_cast<double>(shape.out);
    const double filterScale = std::min(1.0, 1.0 / scale);
    const double support = supportOf(shape.in, shape.out, lobes);
    std::vector<double> window(static_cast<std::size_t>(shape.stride));
    for (std::int64_t i = 0; i < shape.out; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
        const std::int64_t low = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
        const std::int64_t high = static_cast<std::int64_t>(std::ceil(centre + support)) - 1;
        const std::int64_t start = std::min(std::max<std::int64_t>(low, 0), shape.in - shape.stride);
        std::fill(window.begin(), window.end(), 0.0);
        for (std::int64_t j = low; j <= high; ++j) {
            const double weight = kernel((static_cast<double>(j) - centre) * filterScale, lobes);
            if (weight == 0.0)
                continue;
            // Taps beyond an edge read the edge sample.
            const std::int64_t k = std::clamp<std::int64_t>(j, 0, shape.in - 1) - start;
            if (k >= 0 && k < shape.stride)
                window[static_cast<std::size_t>(k)] += weight;
        }
        double sum = 0.0;
        std::size_t heaviest = 0;
        for (std::size_t k = 0; k < window.size(); ++k) {
            sum += window[k];
            if (window[k] > window[heaviest])
                heaviest = k;
        }
        if (sum == 0.0) { // cannot happen with a positive central lobe; keep the nearest sample
            window[heaviest] = 1.0;
            sum = 1.0;
        }
        index[2 * i] = start;
        index[2 * i + 1] = start + static_cast<std::int64_t>(heaviest);
        float* out = weights + i * shape.stride * lanes;
        for (std::int64_t k = 0; k < shape.stride; ++k)
            for (int lane = 0; lane < lanes; ++lane)
                out[k * lanes + lane] = static_cast<float>(window[static_cast<std::size_t>(k)] / sum);
    }
}

struct Job {
    const std::uint8_t* source = nullptr;
    std::int64_t sourceBytesPerRow = 0;
    std::uint8_t* destination = nullptr;
    std::int64_t destinationBytesPerRow = 0;
    std::int64_t destinationWidth = 0;
    std::int64_t destinationHeight = 0;
    AxisShape horizontal;
    AxisShape vertical;
    const std::int64_t* horizontalIndex = nullptr;
    const float* horizontalWeights = nullptr; // 4 lanes per tap
    const std::int64_t* verticalIndex = nullptr;
    const float* verticalWeights = nullptr;
    const float** rowPointers = nullptr;
    float* ring = nullptr;
    const std::function<void()>* poll = nullptr;
    // Where rows come from when the source is not one buffer: each is read into
    // sourceRow before it is filtered.
    const std::function<void(std::int64_t, std::uint8_t*)>* readRow = nullptr;
    std::uint8_t* sourceRow = nullptr;
    // Where rows go when the destination is not one buffer: each is made in
    // destinationRow and handed over.
    const std::function<void(std::int64_t, const std::uint8_t*)>* writeRow = nullptr;
    std::uint8_t* destinationRow = nullptr;
    // The destination rows this job writes; a band of the whole when the work is split.
    std::int64_t firstRow = 0;
    std::int64_t endRow = 0;
};

inline float readSample(const std::uint8_t* at, bool half)
{
    if (half) {
        _Float16 h;
        std::memcpy(&h, at, 2);
        return static_cast<float>(h);
    }
    float f;
    std::memcpy(&f, at, 4);
    return f;
}

inline void writeSample(std::uint8_t* at, float value, bool half)
{
    if (half) {
        const _Float16 h = static_cast<_Float16>(value);
        std::memcpy(at, &h, 2);
    } else {
        std::memcpy(at, &value, 4);
    }
}

// One source row filtered horizontally, one tap after another.
inline void referenceHorizontalRow(const Job& job, const std::uint8_t* row, float* out, bool half)
{
    const std::int64_t pixelBytes = half ? 8 : 16;
    const std::int64_t sampleBytes = half ? 2 : 4;
    for (std::int64_t x = 0; x < job.destinationWidth; ++x) {
        const std::int64_t windowStart = job.horizontalIndex[2 * x];
        const std::int64_t reference = job.horizontalIndex[2 * x + 1];
        const float* weights = job.horizontalWeights + x * job.horizontal.stride * 4;
        for (int c = 0; c < 4; ++c) {
            const float r = readSample(row + reference * pixelBytes + c * sampleBytes, half);
            float sum = 0.0f;
            for (std::int64_t t = 0; t < job.horizontal.stride; ++t)
                sum = std::fma(weights[4 * t],
                               readSample(row + (windowStart + t) * pixelBytes + c * sampleBytes, half) - r, sum);
            out[4 * x + c] = r + sum;
        }
    }
}

// Destination row y from the intermediate rows of its window (rows[t] is window row t).
inline void referenceVerticalRow(const Job& job, const float* const* rows, std::int64_t y, std::uint8_t* out, bool half)
{
    const std::int64_t sampleBytes = half ? 2 : 4;
    const std::int64_t taps = job.vertical.stride;
    const std::int64_t rowFloats = job.destinationWidth * 4;
    const float* weights = job.verticalWeights + y * taps;
    const float* referenceRow = rows[job.verticalIndex[2 * y + 1] - job.verticalIndex[2 * y]];
    for (std::int64_t i = 0; i < rowFloats; ++i) {
        float sum = 0.0f;
        for (std::int64_t t = 0; t < taps; ++t)
            sum = std::fma(weights[t], rows[t][i] - referenceRow[i], sum);
        writeSample(out + i * sampleBytes, referenceRow[i] + sum, half);
    }
}

inline void runReference(const Job& job, bool half)
{
    const std::int64_t taps = job.vertical.stride;
    const std::int64_t rowFloats = job.destinationWidth * 4;
    std::int64_t nextRow = 0;
    for (std::int64_t y = job.firstRow; y < job.endRow; ++y) {
        if ((y - job.firstRow) % 64 == 0 && job.poll && *job.poll)
            (*job.poll)();
        const std::int64_t start = job.verticalIndex[2 * y];
        nextRow = std::max(nextRow, start);
        for (; nextRow < start + taps; ++nextRow) {
            const std::uint8_t* row = job.source + nextRow * job.sourceBytesPerRow;
            if (job.readRow) {
                (*job.readRow)(nextRow, job.sourceRow);
                row = job.sourceRow;
            }
            referenceHorizontalRow(job, row, job.ring + (nextRow % taps) * rowFloats, half);
        }
        for (std::int64_t t = 0; t < taps; ++t)
            job.rowPointers[t] = job.ring + ((start + t) % taps) * rowFloats;
        std::uint8_t* out = job.writeRow ? job.destinationRow : job.destination + y * job.destinationBytesPerRow;
        referenceVerticalRow(job, job.rowPointers, y, out, half);
        if (job.writeRow)
            (*job.writeRow)(y, out);
    }
}

// The eight-bit entry's reading and writing, one sample at a time: the plain
// form its vector kernels are checked against.
inline float valueOfCode(std::uint8_t code)
{
    return static_cast<float>(static_cast<_Float16>(static_cast<float>(code) * (1.0f / 255.0f)));
}

// Pixels of four floats (alpha 1) from 8-bit red, green and blue.
inline void expandRowPlain(const std::uint8_t* in, std::int64_t width, int bytesPerPixel, float* out)
{
    static const std::array<float, 256> values = [] {
        std::array<float, 256> table{};
        for (int code = 0; code < 256; ++code)
            table[static_cast<std::size_t>(code)] = valueOfCode(static_cast<std::uint8_t>(code));
        return table;
    }();
    for (std::int64_t x = 0; x < width; ++x, in += bytesPerPixel, out += 4) {
        out[0] = values[in[0]];
        out[1] = values[in[1]];
        out[2] = values[in[2]];
        out[3] = 1.0f;
    }
}

// Rounded to a half, clamped to 0…1 (NaN to 0) and rounded half up onto 0…255.
inline std::uint8_t codeOfValue(float value)
{
    const float held = static_cast<float>(static_cast<_Float16>(value));
    const float low = held > 0.0f ? held : 0.0f;
    const float clamped = low < 1.0f ? low : 1.0f;
    return static_cast<std::uint8_t>(static_cast<int>(clamped * 255.0f + 0.5f));
}

inline void packRowPlain(const float* in, std::int64_t width, int bytesPerPixel, std::uint8_t* out)
{
    for (std::int64_t x = 0; x < width; ++x, in += 4, out += bytesPerPixel) {
        out[0] = codeOfValue(in[0]);
        out[1] = codeOfValue(in[1]);
        out[2] = codeOfValue(in[2]);
        if (bytesPerPixel == 4)
            out[3] = 0;
    }
}

} // namespace veltrane::platform::lanczos

#endif // VELTRANE_LANCZOS_RESAMPLER_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/pixels/LanczosResampler.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace veltrane::platform::lanczos {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// One lane per vector: the plain computation is the whole of it.
void runFloat(const Job& job) { runReference(job, false); }
void runHalf(const Job& job) { runReference(job, true); }
void filterRowFloat(const Job& job, const std::uint8_t* sourceRow, float* out)
{
    referenceHorizontalRow(job, sourceRow, out, false);
}
void filterRowHalf(const Job& job, const std::uint8_t* sourceRow, float* out)
{
    referenceHorizontalRow(job, sourceRow, out, true);
}
void outputRowFloat(const Job& job, const float* const* rows, std::int64_t y, std::uint8_t* out)
{
    referenceVerticalRow(job, rows, y, out, false);
}
void outputRowHalf(const Job& job, const float* const* rows, std::int64_t y, std::uint8_t* out)
{
    referenceVerticalRow(job, rows, y, out, true);
}
void expandEightBitRow(const std::uint8_t* in, std::int64_t width, int bytesPerPixel, float* out)
{
    expandRowPlain(in, width, bytesPerPixel, out);
}
void packEightBitRow(const float* in, std::int64_t width, int bytesPerPixel, std::uint8_t* out)
{
    packRowPlain(in, width, bytesPerPixel, out);
}
#else
namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
using D4 = hn::FixedTag<float, 4>;

template <class DF> HWY_INLINE hn::Vec<DF> loadPixels(DF d, const std::uint8_t* at, std::true_type /*half*/)
{
    const hn::Rebind<hwy::float16_t, DF> dh;
    return hn::PromoteTo(d, hn::LoadU(dh, reinterpret_cast<const hwy::float16_t*>(at)));
}

template <class DF> HWY_INLINE hn::Vec<DF> loadPixels(DF d, const std::uint8_t* at, std::false_type /*half*/)
{
    return hn::LoadU(d, reinterpret_cast<const float*>(at));
}

// Folds the pixels of one vector into one pixel of four samples.
template <class DF> HWY_INLINE hn::Vec<D4> foldToPixel(DF /*d*/, hn::Vec<DF> v)
{
    if constexpr (hn::MaxLanes(DF()) <= 4) {
        return v;
    } else {
        const hn::Half<DF> dh;
        return foldToPixel(dh, hn::Add(hn::LowerHalf(dh, v), hn::UpperHalf(dh, v)));
    }
}

template <class DF> HWY_INLINE void storePixels(DF d, hn::Vec<DF> v, std::uint8_t* at, std::true_type /*half*/)
{
#if HWY_TARGET <= HWY_AVX2 || HWY_ARCH_ARM
    const hn::Rebind<hwy::float16_t, DF> dh;
    hn::StoreU(hn::DemoteTo(dh, v), dh, reinterpret_cast<hwy::float16_t*>(at));
#else
    // Without hardware conversion, round to nearest even like the hardware does.
    HWY_ALIGN float lanes[hn::MaxLanes(DF())];
    hn::Store(v, d, lanes);
    for (std::size_t i = 0; i < hn::Lanes(d); ++i) {
        const _Float16 h = static_cast<_Float16>(lanes[i]);
        std::memcpy(at + 2 * i, &h, 2);
    }
#endif
}

template <class DF> HWY_INLINE void storePixels(DF d, hn::Vec<DF> v, std::uint8_t* at, std::false_type /*half*/)
{
    hn::StoreU(v, d, reinterpret_cast<float*>(at));
}

// One output pixel's sum, split into its stages so that two pixels can be
// interleaved: each keeps its own order of operations, so the bytes are those
// of one pixel at a time, while the processor overlaps the two chains of
// dependent multiply-adds.
template <class Half> struct HorizontalPixel {
    static constexpr std::int64_t pixelBytes = Half::value ? 8 : 16;
    const std::uint8_t* window;
    const float* weights;
    hn::Vec<D4> reference;
    hn::Vec<D> referenceWide;
    hn::Vec<D> sum;

    HWY_INLINE HorizontalPixel(const Job& job, const std::uint8_t* sourceRow, std::int64_t x)
        : window(sourceRow + job.horizontalIndex[2 * x] * pixelBytes),
          weights(job.horizontalWeights + x * job.horizontal.stride * 4),
          reference(loadPixels(D4(), sourceRow + job.horizontalIndex[2 * x + 1] * pixelBytes, Half{})),
          referenceWide(hn::Zero(D())), sum(hn::Zero(D()))
    {
        HWY_ALIGN float referenceLanes[4];
        hn::Store(reference, D4(), referenceLanes);
        referenceWide = hn::LoadDup128(D(), referenceLanes);
    }
    HWY_INLINE void tap(std::int64_t t)
    {
        sum = hn::MulAdd(hn::LoadU(D(), weights + 4 * t),
                         hn::Sub(loadPixels(D(), window + t * pixelBytes, Half{}), referenceWide), sum);
    }
    HWY_INLINE void finish(std::int64_t t, std::int64_t stride, float* out) const
    {
        auto pixel = foldToPixel(D(), sum);
        for (; t < stride; ++t)
            pixel = hn::MulAdd(hn::LoadU(D4(), weights + 4 * t),
                               hn::Sub(loadPixels(D4(), window + t * pixelBytes, Half{}), reference), pixel);
        hn::StoreU(hn::Add(reference, pixel), D4(), out);
    }
};

template <class Half> void horizontalRow(const Job& job, const std::uint8_t* sourceRow, float* out)
{
    const D d;
    const std::int64_t pixelsPerVector = static_cast<std::int64_t>(hn::Lanes(d) / 4);
    const std::int64_t stride = job.horizontal.stride;
    const std::int64_t vectorTaps = stride / pixelsPerVector * pixelsPerVector;
    std::int64_t x = 0;
    for (; x + 2 <= job.destinationWidth; x += 2) {
        HorizontalPixel<Half> first(job, sourceRow, x), second(job, sourceRow, x + 1);
        for (std::int64_t t = 0; t < vectorTaps; t += pixelsPerVector) {
            first.tap(t);
            second.tap(t);
        }
        first.finish(vectorTaps, stride, out + 4 * x);
        second.finish(vectorTaps, stride, out + 4 * x + 4);
    }
    for (; x < job.destinationWidth; ++x) {
        HorizontalPixel<Half> only(job, sourceRow, x);
        for (std::int64_t t = 0; t < vectorTaps; t += pixelsPerVector)
            only.tap(t);
        only.finish(vectorTaps, stride, out + 4 * x);
    }
}

template <class Half>
void verticalRow(const Job& job, const float* const* rows, const float* weights, std::int64_t referenceTap,
                 std::uint8_t* out)
{
    const D d;
    const D4 d4;
    constexpr std::int64_t sampleBytes = Half::value ? 2 : 4;
    const std::int64_t samples = job.destinationWidth * 4;
    const std::int64_t taps = job.vertical.stride;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const float* referenceRow = rows[referenceTap];
    std::int64_t x = 0;
    // Four vectors at a time, each with its own chain of multiply-adds in tap
    // order (the order one vector alone uses), so that the chains overlap.
    for (; x + 4 * lanes <= samples; x += 4 * lanes) {
        const auto reference0 = hn::LoadU(d, referenceRow + x);
        const auto reference1 = hn::LoadU(d, referenceRow + x + lanes);
        const auto reference2 = hn::LoadU(d, referenceRow + x + 2 * lanes);
        const auto reference3 = hn::LoadU(d, referenceRow + x + 3 * lanes);
        auto sum0 = hn::Zero(d), sum1 = hn::Zero(d), sum2 = hn::Zero(d), sum3 = hn::Zero(d);
        for (std::int64_t t = 0; t < taps; ++t) {
            const auto weight = hn::Set(d, weights[t]);
            const float* row = rows[t] + x;
            sum0 = hn::MulAdd(weight, hn::Sub(hn::LoadU(d, row), reference0), sum0);
            sum1 = hn::MulAdd(weight, hn::Sub(hn::LoadU(d, row + lanes), reference1), sum1);
            sum2 = hn::MulAdd(weight, hn::Sub(hn::LoadU(d, row + 2 * lanes), reference2), sum2);
            sum3 = hn::MulAdd(weight, hn::Sub(hn::LoadU(d, row + 3 * lanes), reference3), sum3);
        }
        storePixels(d, hn::Add(reference0, sum0), out + x * sampleBytes, Half{});
        storePixels(d, hn::Add(reference1, sum1), out + (x + lanes) * sampleBytes, Half{});
        storePixels(d, hn::Add(reference2, sum2), out + (x + 2 * lanes) * sampleBytes, Half{});
        storePixels(d, hn::Add(reference3, sum3), out + (x + 3 * lanes) * sampleBytes, Half{});
    }
    for (; x + lanes <= samples; x += lanes) {
        const auto reference = hn::LoadU(d, referenceRow + x);
        auto sum = hn::Zero(d);
        for (std::int64_t t = 0; t < taps; ++t)
            sum = hn::MulAdd(hn::Set(d, weights[t]), hn::Sub(hn::LoadU(d, rows[t] + x), reference), sum);
        storePixels(d, hn::Add(reference, sum), out + x * sampleBytes, Half{});
    }
    for (; x < samples; x += 4) {
        const auto reference = hn::LoadU(d4, referenceRow + x);
        auto sum = hn::Zero(d4);
        for (std::int64_t t = 0; t < taps; ++t)
            sum = hn::MulAdd(hn::Set(d4, weights[t]), hn::Sub(hn::LoadU(d4, rows[t] + x), reference), sum);
        storePixels(d4, hn::Add(reference, sum), out + x * sampleBytes, Half{});
    }
}

template <class Half> void run(const Job& job)
{
    const std::int64_t taps = job.vertical.stride;
    const std::int64_t rowFloats = job.destinationWidth * 4;
    std::int64_t nextRow = 0; // the next source row to filter horizontally
    for (std::int64_t y = job.firstRow; y < job.endRow; ++y) {
        if ((y - job.firstRow) % 64 == 0 && job.poll && *job.poll)
            (*job.poll)();
        const std::int64_t start = job.verticalIndex[2 * y];
        nextRow = std::max(nextRow, start);
        for (; nextRow < start + taps; ++nextRow) {
            const std::uint8_t* sourceRow = job.source + nextRow * job.sourceBytesPerRow;
            if (job.readRow) {
                (*job.readRow)(nextRow, job.sourceRow);
                sourceRow = job.sourceRow;
            }
            horizontalRow<Half>(job, sourceRow, job.ring + (nextRow % taps) * rowFloats);
        }
        for (std::int64_t t = 0; t < taps; ++t)
            job.rowPointers[t] = job.ring + ((start + t) % taps) * rowFloats;
        std::uint8_t* out = job.writeRow ? job.destinationRow : job.destination + y * job.destinationBytesPerRow;
        verticalRow<Half>(job, job.rowPointers, job.verticalWeights + y * taps, job.verticalIndex[2 * y + 1] - start,
                          out);
        if (job.writeRow)
            (*job.writeRow)(y, out);
    }
}

void runFloat(const Job& job) { run<std::false_type>(job); }
void runHalf(const Job& job) { run<std::true_type>(job); }

// One row of each pass alone, for work that sets out its rows itself: the
// same kernels, so the same bytes as run().
void filterRowFloat(const Job& job, const std::uint8_t* sourceRow, float* out)
{
    horizontalRow<std::false_type>(job, sourceRow, out);
}
void filterRowHalf(const Job& job, const std::uint8_t* sourceRow, float* out)
{
    horizontalRow<std::true_type>(job, sourceRow, out);
}
// Destination row y from the intermediate rows of its window (rows[t] is
// window row t).
template <class Half> void outputRow(const Job& job, const float* const* rows, std::int64_t y, std::uint8_t* out)
{
    verticalRow<Half>(job, rows, job.verticalWeights + y * job.vertical.stride,
                      job.verticalIndex[2 * y + 1] - job.verticalIndex[2 * y], out);
}
void outputRowFloat(const Job& job, const float* const* rows, std::int64_t y, std::uint8_t* out)
{
    outputRow<std::false_type>(job, rows, y, out);
}
void outputRowHalf(const Job& job, const float* const* rows, std::int64_t y, std::uint8_t* out)
{
    outputRow<std::true_type>(job, rows, y, out);
}

#if HWY_TARGET <= HWY_AVX2 || HWY_ARCH_ARM
// The processor converts to and from halves, rounding to nearest even as the
// plain form does, so whole vectors of samples go at once.

// 8-bit pixels into pixels of four floats: the codes are spread into red,
// green, blue and an opaque alpha, then each is scaled and rounded to a half.
void expandEightBitRow(const std::uint8_t* in, std::int64_t width, int bytesPerPixel, float* out)
{
    const hn::ScalableTag<std::uint8_t> d8;
    const D d;
    const hn::Rebind<std::int32_t, D> di;
    const hn::Rebind<std::uint8_t, D> dq;
    const hn::Rebind<hwy::float16_t, D> dh;
    const std::int64_t group = static_cast<std::int64_t>(hn::Lanes(d8));
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    HWY_ALIGN std::uint8_t rgba[4 * hn::MaxLanes(d8)];
    const auto opaque = hn::Set(d8, 255);
    const auto scale = hn::Set(d, 1.0f / 255.0f);
    std::int64_t x = 0;
    for (; x + group <= width; x += group) {
        hn::Vec<decltype(d8)> red, green, blue, unused;
        if (bytesPerPixel == 3)
            hn::LoadInterleaved3(d8, in + x * 3, red, green, blue);
        else
            hn::LoadInterleaved4(d8, in + x * 4, red, green, blue, unused);
        hn::StoreInterleaved4(red, green, blue, opaque, d8, rgba);
        for (std::int64_t i = 0; i < 4 * group; i += lanes) {
            const auto codes = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(dq, rgba + i)));
            hn::StoreU(hn::PromoteTo(d, hn::DemoteTo(dh, hn::Mul(codes, scale))), d, out + 4 * x + i);
        }
    }
    expandRowPlain(in + x * bytesPerPixel, width - x, bytesPerPixel, out + 4 * x);
}

// Pixels of four floats into 8-bit pixels: rounded to a half, clamped, scaled
// and rounded; alpha is dropped (a fourth byte is zero).
void packEightBitRow(const float* in, std::int64_t width, int bytesPerPixel, std::uint8_t* out)
{
    const D d;
    const hn::Rebind<std::int32_t, D> di;
    const hn::Rebind<std::uint8_t, D> dq;
    const hn::Rebind<hwy::float16_t, D> dh;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const auto colour = hn::Ne(hn::And(hn::Iota(di, 0), hn::Set(di, 3)), hn::Set(di, 3));
    const auto one = hn::Set(d, 1.0f);
    const auto scale = hn::Set(d, 255.0f);
    const auto half = hn::Set(d, 0.5f);
    HWY_ALIGN std::uint8_t codes[hn::MaxLanes(d)];
    std::int64_t x = 0; // in pixels
    for (; 4 * x + lanes <= 4 * width; x += lanes / 4) {
        const auto held = hn::PromoteTo(d, hn::DemoteTo(dh, hn::LoadU(d, in + 4 * x)));
        const auto clamped = hn::Min(hn::Max(held, hn::Zero(d)), one);
        const auto rounded = hn::IfThenElseZero(colour, hn::ConvertTo(di, hn::Add(hn::Mul(clamped, scale), half)));
        if (bytesPerPixel == 4) {
            hn::StoreU(hn::DemoteTo(dq, rounded), dq, out + 4 * x);
            continue;
        }
        hn::Store(hn::DemoteTo(dq, rounded), dq, codes);
        for (std::int64_t p = 0; p < lanes / 4; ++p)
            std::memcpy(out + 3 * (x + p), codes + 4 * p, 3);
    }
    packRowPlain(in + 4 * x, width - x, bytesPerPixel, out + x * bytesPerPixel);
}
#else
void expandEightBitRow(const std::uint8_t* in, std::int64_t width, int bytesPerPixel, float* out)
{
    expandRowPlain(in, width, bytesPerPixel, out);
}
void packEightBitRow(const float* in, std::int64_t width, int bytesPerPixel, std::uint8_t* out)
{
    packRowPlain(in, width, bytesPerPixel, out);
}
#endif
#endif

} // namespace HWY_NAMESPACE
} // namespace veltrane::platform::lanczos
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace veltrane::platform {
namespace lanczos {

namespace {

HWY_EXPORT(runFloat);
HWY_EXPORT(runHalf);
HWY_EXPORT(filterRowFloat);
HWY_EXPORT(filterRowHalf);
HWY_EXPORT(outputRowFloat);
HWY_EXPORT(outputRowHalf);
HWY_EXPORT(expandEightBitRow);
HWY_EXPORT(packEightBitRow);

void checkBuffer(const void* data, std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                 std::int64_t pixelBytes)
{
    std::int64_t rowBytes;
    if (!data || width < 1 || height < 1 || __builtin_mul_overflow(width, pixelBytes, &rowBytes) ||
        bytesPerRow < rowBytes)
        throw PlatformError(PlatformError::Kind::invalidArgument, "Resampling buffers must hold whole rows of pixels.");
}

template <class Body>
void withJob(const lanczosResampler::SourceBuffer& source, const lanczosResampler::DestinationBuffer& destination,
             lanczosResampler::Lobes lobes, lanczosResampler::Precision precision, const std::function<void()>* poll,
             Body body, bool rowsByCall = false, bool rowsOut = false)
{
    const bool half = precision == lanczosResampler::Precision::float16;
    const std::int64_t pixelBytes = half ? 8 : 16;
    if (rowsByCall) // no buffer: only the size is checked
        checkBuffer(&source, source.width, source.height, source.width * pixelBytes, pixelBytes);
    else
        checkBuffer(source.data, source.width, source.height, source.bytesPerRow, pixelBytes);
    if (rowsOut) // no buffer: only the size is checked
        checkBuffer(&destination, destination.width, destination.height, destination.width * pixelBytes, pixelBytes);
    else
        checkBuffer(destination.data, destination.width, destination.height, destination.bytesPerRow, pixelBytes);
    const int lobeCount = static_cast<int>(lobes);
    const auto workspace = workspaceOf(source.width, source.height, destination.width, destination.height, lobeCount);
    if (!workspace)
        throw PlatformError(PlatformError::Kind::outOfMemory,
                            "Resampling needs more temporary memory than can be addressed.");
    PixelMemory memory(static_cast<std::size_t>(workspace->totalBytes));
    std::uint8_t* base = memory.data();

    Job job;
    job.source = static_cast<const std::uint8_t*>(source.data);
    job.sourceBytesPerRow = source.bytesPerRow;
    job.destination = static_cast<std::uint8_t*>(destination.data);
    job.destinationBytesPerRow = destination.bytesPerRow;
    job.destinationWidth = destination.width;
    job.destinationHeight = destination.height;
    job.horizontal = workspace->horizontal;
    job.vertical = workspace->vertical;
    auto* horizontalIndex = reinterpret_cast<std::int64_t*>(base + workspace->horizontalIndex);
    auto* horizontalWeights = reinterpret_cast<float*>(base + workspace->horizontalWeights);
    auto* verticalIndex = reinterpret_cast<std::int64_t*>(base + workspace->verticalIndex);
    auto* verticalWeights = reinterpret_cast<float*>(base + workspace->verticalWeights);
    buildAxis(job.horizontal, lobeCount, 4, horizontalIndex, horizontalWeights);
    buildAxis(job.vertical, lobeCount, 1, verticalIndex, verticalWeights);
    job.horizontalIndex = horizontalIndex;
    job.horizontalWeights = horizontalWeights;
    job.verticalIndex = verticalIndex;
    job.verticalWeights = verticalWeights;
    job.rowPointers = reinterpret_cast<const float**>(base + workspace->rowPointers);
    job.ring = reinterpret_cast<float*>(base + workspace->ring);
    job.poll = poll;
    job.firstRow = 0;
    job.endRow = destination.height;
    body(job, half);
}

} // namespace
} // namespace lanczos

std::optional<std::int64_t> lanczosResampler::temporaryBytes(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                             std::int64_t destinationWidth,
                                                             std::int64_t destinationHeight, Lobes lobes)
{
    const auto workspace =
        lanczos::workspaceOf(sourceWidth, sourceHeight, destinationWidth, destinationHeight, static_cast<int>(lobes));
    if (!workspace)
        return std::nullopt;
    return workspace->totalBytes;
}

namespace lanczos {
namespace {

// A source read in order, a block of rows at a time: each block is fetched on
// the calling thread, its rows are filtered horizontally over the worker
// threads into a ring tall enough for one window and one block, and then the
// destination rows whose windows are complete are made over the worker threads.
// Every value is computed by the same kernels from the same rows as in one pass.
void runInBlocks(const Job& whole, bool half, const std::function<void(std::int64_t, std::int64_t)>& fetch)
{
    // Source rows per band of a block's horizontal pass.
    constexpr std::int64_t filteredBandRows = 4;
    const std::int64_t taps = whole.vertical.stride;
    // On one thread, a row at a time: each filtered row is used while it is in the cache.
    const std::int64_t blockRows = rowBands::workerLimit() > 1 ? lanczosResampler::fetchedRows : 1;
    const std::int64_t ringRows = taps + blockRows;
    const std::int64_t rowFloats = whole.destinationWidth * 4;
    const std::int64_t pixelBytes = half ? 8 : 16;
    const std::int64_t* windows = whole.verticalIndex; // start, reference per destination row
    // Aligned as the workspace is, so that vectors do not straddle cache lines.
    PixelMemory ringMemory(static_cast<std::size_t>(ringRows * rowFloats) * sizeof(float));
    float* const ring = reinterpret_cast<float*>(ringMemory.data());
    // Scratch rows are not cleared: every byte is written before it is read.
    const auto filterRows = [&](std::int64_t first, std::int64_t count) {
        const auto sourceRow =
            std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(whole.horizontal.in * pixelBytes));
        for (std::int64_t row = first; row < first + count; ++row) {
            (*whole.readRow)(row, sourceRow.get());
            float* out = ring + (row % ringRows) * rowFloats;
            if (half)
                HWY_DYNAMIC_DISPATCH(filterRowHalf)(whole, sourceRow.get(), out);
            else
                HWY_DYNAMIC_DISPATCH(filterRowFloat)(whole, sourceRow.get(), out);
        }
    };
    const auto outputRows = [&](std::int64_t first, std::int64_t count) {
        std::vector<const float*> rows(static_cast<std::size_t>(taps));
        const auto destinationRow = std::make_unique_for_overwrite<std::uint8_t[]>(
            whole.writeRow ? static_cast<std::size_t>(whole.destinationWidth * pixelBytes) : 0);
        for (std::int64_t y = first; y < first + count; ++y) {
            for (std::int64_t t = 0; t < taps; ++t)
                rows[static_cast<std::size_t>(t)] = ring + ((windows[2 * y] + t) % ringRows) * rowFloats;
            std::uint8_t* out =
                whole.writeRow ? destinationRow.get() : whole.destination + y * whole.destinationBytesPerRow;
            if (half)
                HWY_DYNAMIC_DISPATCH(outputRowHalf)(whole, rows.data(), y, out);
            else
                HWY_DYNAMIC_DISPATCH(outputRowFloat)(whole, rows.data(), y, out);
            if (whole.writeRow)
                (*whole.writeRow)(y, out);
        }
    };
    std::int64_t y = 0;       // the next destination row to make
    std::int64_t nextRow = 0; // the next source row to filter
    std::int64_t nextPoll = 0;
    while (y < whole.destinationHeight) {
        if (y >= nextPoll) {
            if (whole.poll && *whole.poll)
                (*whole.poll)();
            nextPoll = y / 64 * 64 + 64;
        }
        // The rows the windows from y on need next, without a gap and at most
        // a block. The ring holds what y's window has already filtered (less
        // than a window) and the block, so no two rows it holds share a slot.
        const std::int64_t first = std::max(nextRow, windows[2 * y]);
        std::int64_t end = windows[2 * y] + taps;
        for (std::int64_t later = y + 1; later < whole.destinationHeight && end < first + blockRows; ++later) {
            if (windows[2 * later] > end)
                break;
            end = std::max(end, windows[2 * later] + taps);
        }
        const std::int64_t count = std::min(end, first + blockRows) - first;
        fetch(first, count);
        rowBands::run(count, filteredBandRows,
                      [&](std::int64_t band, std::int64_t rows) { filterRows(first + band, rows); });
        nextRow = first + count;
        std::int64_t complete = y;
        while (complete < whole.destinationHeight && windows[2 * complete] + taps <= nextRow)
            ++complete;
        rowBands::run(complete - y, 1, [&](std::int64_t band, std::int64_t rows) { outputRows(y + band, rows); });
        y = complete;
    }
}

// Bands of destination rows: each filters the source rows its own rows need into
// its own ring, so every row is computed as in one pass.
void runInBands(const Job& whole, bool half)
{
    const auto runBand = [&](std::int64_t first, std::int64_t count) {
        Job band = whole;
        band.firstRow = first;
        band.endRow = first + count;
        std::vector<float> ring;
        std::vector<const float*> rowPointers;
        if (first != 0) { // the first band uses the workspace's ring
            ring.resize(static_cast<std::size_t>(whole.vertical.stride * whole.destinationWidth * 4));
            rowPointers.resize(static_cast<std::size_t>(whole.vertical.stride));
            band.ring = ring.data();
            band.rowPointers = rowPointers.data();
        }
        std::vector<std::uint8_t> sourceRow;
        if (whole.readRow) {
            sourceRow.resize(static_cast<std::size_t>(whole.horizontal.in * (half ? 8 : 16)));
            band.sourceRow = sourceRow.data();
        }
        std::vector<std::uint8_t> destinationRow;
        if (whole.writeRow) {
            destinationRow.resize(static_cast<std::size_t>(whole.destinationWidth * (half ? 8 : 16)));
            band.destinationRow = destinationRow.data();
        }
        // Highway picks the best kernels this processor runs, once per process.
        if (half)
            HWY_DYNAMIC_DISPATCH(runHalf)(band);
        else
            HWY_DYNAMIC_DISPATCH(runFloat)(band);
    };
    rowBands::run(whole.destinationHeight, 16, runBand);
}

// Bands of destination rows, or blocks of source rows for a source read in order.
void runFrom(const Job& whole, bool half, const std::function<void(std::int64_t, std::int64_t)>& fetch)
{
    if (fetch)
        runInBlocks(whole, half, fetch);
    else
        runInBands(whole, half);
}

void expandEightBit(const std::uint8_t* in, std::int64_t width, int bytesPerPixel, float* out)
{
    HWY_DYNAMIC_DISPATCH(expandEightBitRow)(in, width, bytesPerPixel, out);
}

void packEightBit(const float* in, std::int64_t width, int bytesPerPixel, std::uint8_t* out)
{
    HWY_DYNAMIC_DISPATCH(packEightBitRow)(in, width, bytesPerPixel, out);
}

} // namespace
} // namespace lanczos

void lanczosResampler::resample(const RowSource& source, const DestinationBuffer& destination, Lobes lobes,
                                Precision precision, const std::function<void()>& poll)
{
    if (!source.readRow)
        throw PlatformError(PlatformError::Kind::invalidArgument, "A row source needs a way to read its rows.");
    lanczos::withJob(
        {nullptr, source.width, source.height, 0}, destination, lobes, precision, &poll,
        [&](lanczos::Job& whole, bool half) {
            whole.readRow = &source.readRow;
            lanczos::runFrom(whole, half, source.fetch);
        },
        true);
}

void lanczosResampler::resample(const RowSource& source, const RowSink& destination, Lobes lobes, Precision precision,
                                const std::function<void()>& poll)
{
    if (!source.readRow || !destination.writeRow)
        throw PlatformError(PlatformError::Kind::invalidArgument, "Row sources and sinks need a way to pass rows.");
    lanczos::withJob(
        {nullptr, source.width, source.height, 0}, {nullptr, destination.width, destination.height, 0}, lobes,
        precision, &poll,
        [&](lanczos::Job& whole, bool half) {
            whole.readRow = &source.readRow;
            whole.writeRow = &destination.writeRow;
            lanczos::runFrom(whole, half, source.fetch);
        },
        true, true);
}

void lanczosResampler::resample(const SourceBuffer& source, const DestinationBuffer& destination, Lobes lobes,
                                Precision precision, const std::function<void()>& poll)
{
    lanczos::withJob(source, destination, lobes, precision, &poll,
                     [](const lanczos::Job& whole, bool half) { lanczos::runInBands(whole, half); });
}

void lanczosResampler::resampleEightBit(const EightBitSource& source, const EightBitDestination& destination,
                                        Lobes lobes, const std::function<void()>& poll)
{
    if (!source.row)
        throw PlatformError(PlatformError::Kind::invalidArgument, "A row source needs a way to read its rows.");
    const auto pixelSize = [](int bytes) { return bytes == 3 || bytes == 4; };
    if (!pixelSize(source.bytesPerPixel) || !pixelSize(destination.bytesPerPixel))
        throw PlatformError(PlatformError::Kind::invalidArgument, "Eight-bit pixels take three or four bytes.");
    lanczos::checkBuffer(destination.data, destination.width, destination.height, destination.bytesPerRow,
                         destination.bytesPerPixel);
    // The float computation, which sees the values the half one reads: each
    // source row is widened as it is read and each result packed as it is made.
    const std::function<void(std::int64_t, std::uint8_t*)> readRow = [&](std::int64_t y, std::uint8_t* row) {
        lanczos::expandEightBit(source.row(y), source.width, source.bytesPerPixel, reinterpret_cast<float*>(row));
    };
    const std::function<void(std::int64_t, const std::uint8_t*)> writeRow = [&](std::int64_t y,
                                                                                const std::uint8_t* row) {
        lanczos::packEightBit(reinterpret_cast<const float*>(row), destination.width, destination.bytesPerPixel,
                              static_cast<std::uint8_t*>(destination.data) + y * destination.bytesPerRow);
    };
    lanczos::withJob(
        {nullptr, source.width, source.height, 0}, {nullptr, destination.width, destination.height, 0}, lobes,
        Precision::float32, &poll,
        [&](lanczos::Job& whole, bool half) {
            whole.readRow = &readRow;
            whole.writeRow = &writeRow;
            lanczos::runFrom(whole, half, source.fetch);
        },
        true, true);
}

std::uint16_t lanczosResampler::halfOfCode(std::uint8_t code)
{
    return std::bit_cast<std::uint16_t>(static_cast<_Float16>(static_cast<float>(code) * (1.0f / 255.0f)));
}

void lanczosResampler::resampleReference(const SourceBuffer& source, const DestinationBuffer& destination, Lobes lobes,
                                         Precision precision)
{
    lanczos::withJob(source, destination, lobes, precision, nullptr,
                     [](const lanczos::Job& job, bool half) { lanczos::runReference(job, half); });
}

} // namespace veltrane::platform
#endif // HWY_ONCE
