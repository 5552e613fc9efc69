// Compiled once per vector target (libhwy dynamic dispatch); the shared part is
// guarded so that it is compiled once.

#ifndef VELTRANE_MEASUREMENT_PLANE_KERNEL_SHARED
#define VELTRANE_MEASUREMENT_PLANE_KERNEL_SHARED

#include "VeltraneEngine/quality/MeasurementPlaneKernel.h"

#include <cmath>

namespace veltrane::measurementPlaneKernel {

namespace {

// Clamps to 0…255 (NaN counts as 0), then rounds halves away from zero; the
// subtraction is exact, so the result never depends on how the sum would round.
inline std::uint8_t toByte(float value)
{
    const float clamped = value > 0.0f ? (value < 255.0f ? value : 255.0f) : 0.0f;
    const float whole = std::trunc(clamped);
    return static_cast<std::uint8_t>(static_cast<int>(whole) + (clamped - whole >= 0.5f ? 1 : 0));
}

inline float clampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

// The standard constants (0.01 × 255)² and (0.03 × 255)², rounded after
// scaling them as the window formula scales the terms they are added to: the
// luminance terms (2·Σx·Σy and (Σx)² + (Σy)²) are products of two 64-pixel
// sums, 64² times those of the means; the contrast terms (64·Σxy − Σx·Σy and its
// like) are 64 × 63 times the sample (co)variances. With C1 scaled by 64 alone,
// as in video tools whose black is code 16, a window of mean 0.5 against one of
// 0 scored 0.29 instead of 0.96, and every near-black tile of a photograph
// failed at any quality.
constexpr double ssimConstant1 = 26634;
constexpr double ssimConstant2 = 235963;

} // namespace

void planeRowPlain(const float* pixels, std::int64_t width, std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr)
{
    for (std::int64_t x = 0; x < width; ++x) {
        const float a = clampUnit(pixels[4 * x + 3]);
        const float background = (1.0f - a) * 0.5f;
        const float red = pixels[4 * x] * a + background;
        const float green = pixels[4 * x + 1] * a + background;
        const float blue = pixels[4 * x + 2] * a + background;
        const float y = 0.2126f * red + 0.7152f * green + 0.0722f * blue;
        luma[x] = toByte(y * 255.0f);
        cb[x] = toByte(((blue - y) / 1.8556f + 0.5f) * 255.0f);
        cr[x] = toByte(((red - y) / 1.5748f + 0.5f) * 255.0f);
    }
}

void blockSumsPlain(const std::uint8_t* x, const std::uint8_t* y, std::int64_t stride, std::int64_t blocks,
                    const BlockSums& out)
{
    for (std::int64_t b = 0; b < blocks; ++b) {
        std::int32_t sx = 0, sy = 0, ss = 0, sp = 0;
        for (int r = 0; r < 4; ++r)
            for (std::int64_t c = 4 * b; c < 4 * b + 4; ++c) {
                const std::int32_t p = x[r * stride + c], q = y[r * stride + c];
                sx += p;
                sy += q;
                ss += p * p + q * q;
                sp += p * q;
            }
        out.x[b] = sx;
        out.y[b] = sy;
        out.squares[b] = ss;
        out.products[b] = sp;
    }
}

void windowValuesPlain(const BlockSums& above, const BlockSums& below, std::int64_t windows, double* out)
{
    for (std::int64_t i = 0; i < windows; ++i) {
        const double n = above.x[i] + above.x[i + 1] + below.x[i] + below.x[i + 1];
        const double o = above.y[i] + above.y[i + 1] + below.y[i] + below.y[i + 1];
        const double q = above.squares[i] + above.squares[i + 1] + below.squares[i] + below.squares[i + 1];
        const double p = above.products[i] + above.products[i + 1] + below.products[i] + below.products[i + 1];
        out[i] = ((2 * n * o + ssimConstant1) * (2 * (64 * p - n * o) + ssimConstant2)) /
                 ((n * n + o * o + ssimConstant1) * (64 * q - n * n - o * o + ssimConstant2));
    }
}

} // namespace veltrane::measurementPlaneKernel

#endif // VELTRANE_MEASUREMENT_PLANE_KERNEL_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "VeltraneEngine/quality/MeasurementPlaneKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace veltrane::measurementPlaneKernel {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;
using DI = hn::RebindToSigned<D>;
using D8 = hn::Rebind<std::uint8_t, D>;

// The plain form's clamp: a comparison first, so NaN becomes 0.
HWY_INLINE V clampBetweenZeroAnd(D d, V value, V top)
{
    return hn::IfThenElseZero(hn::Gt(value, hn::Zero(d)), hn::Min(value, top));
}

HWY_INLINE hn::Vec<D8> toBytes(D d, V value)
{
    const V clamped = clampBetweenZeroAnd(d, value, hn::Set(d, 255.0f));
    const V whole = hn::Trunc(clamped);
    const DI di;
    const auto rounded = hn::Add(hn::ConvertTo(di, whole),
                                 hn::IfThenElseZero(hn::RebindMask(di, hn::Ge(hn::Sub(clamped, whole), hn::Set(d, 0.5f))),
                                                    hn::Set(di, 1)));
    return hn::DemoteTo(D8(), rounded);
}

void planeRowRun(const float* pixels, std::int64_t width, std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr)
{
    const D d;
    const D8 d8;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const V one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), scale = hn::Set(d, 255.0f);
    const V toRed = hn::Set(d, 0.2126f), toGreen = hn::Set(d, 0.7152f), toBlue = hn::Set(d, 0.0722f);
    const V blueRange = hn::Set(d, 1.8556f), redRange = hn::Set(d, 1.5748f);
    std::int64_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        V red, green, blue, alpha;
        hn::LoadInterleaved4(d, pixels + 4 * x, red, green, blue, alpha);
        const V a = clampBetweenZeroAnd(d, alpha, one);
        const V background = hn::Mul(hn::Sub(one, a), half);
        red = hn::Add(hn::Mul(red, a), background);
        green = hn::Add(hn::Mul(green, a), background);
        blue = hn::Add(hn::Mul(blue, a), background);
        const V y = hn::Add(hn::Add(hn::Mul(toRed, red), hn::Mul(toGreen, green)), hn::Mul(toBlue, blue));
        hn::StoreU(toBytes(d, hn::Mul(y, scale)), d8, luma + x);
        hn::StoreU(toBytes(d, hn::Mul(hn::Add(hn::Div(hn::Sub(blue, y), blueRange), half), scale)), d8, cb + x);
        hn::StoreU(toBytes(d, hn::Mul(hn::Add(hn::Div(hn::Sub(red, y), redRange), half), scale)), d8, cr + x);
    }
    planeRowPlain(pixels + 4 * x, width - x, luma + x, cb + x, cr + x);
}

// Column sums over the four rows a vector of columns at a time, then each
// block's four columns; integer sums, so the order does not matter.
void blockSumsRun(const std::uint8_t* x, const std::uint8_t* y, std::int64_t stride, std::int64_t blocks,
                  const BlockSums& out)
{
    const hn::ScalableTag<std::int32_t> di;
    const hn::Rebind<std::uint8_t, decltype(di)> du8;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(di));
    const std::int64_t columns = 4 * blocks;
    HWY_ALIGN std::int32_t columnX[hn::MaxLanes(di)], columnY[hn::MaxLanes(di)], columnSquares[hn::MaxLanes(di)],
        columnProducts[hn::MaxLanes(di)];
    std::int64_t c = 0;
    if (lanes % 4 == 0)
        for (; c + lanes <= columns; c += lanes) {
            auto sx = hn::Zero(di), sy = hn::Zero(di), ss = hn::Zero(di), sp = hn::Zero(di);
            for (int r = 0; r < 4; ++r) {
                const auto p = hn::PromoteTo(di, hn::LoadU(du8, x + r * stride + c));
                const auto q = hn::PromoteTo(di, hn::LoadU(du8, y + r * stride + c));
                sx = hn::Add(sx, p);
                sy = hn::Add(sy, q);
                ss = hn::Add(ss, hn::Add(hn::Mul(p, p), hn::Mul(q, q)));
                sp = hn::Add(sp, hn::Mul(p, q));
            }
            hn::Store(sx, di, columnX);
            hn::Store(sy, di, columnY);
            hn::Store(ss, di, columnSquares);
            hn::Store(sp, di, columnProducts);
            for (std::int64_t k = 0; k < lanes; k += 4) {
                const std::int64_t b = (c + k) / 4;
                out.x[b] = columnX[k] + columnX[k + 1] + columnX[k + 2] + columnX[k + 3];
                out.y[b] = columnY[k] + columnY[k + 1] + columnY[k + 2] + columnY[k + 3];
                out.squares[b] = columnSquares[k] + columnSquares[k + 1] + columnSquares[k + 2] + columnSquares[k + 3];
                out.products[b] =
                    columnProducts[k] + columnProducts[k + 1] + columnProducts[k + 2] + columnProducts[k + 3];
            }
        }
    const std::int64_t done = c / 4;
    blockSumsPlain(x + c, y + c, stride, blocks - done,
                   {out.x + done, out.y + done, out.squares + done, out.products + done});
}

void windowValuesRun(const BlockSums& above, const BlockSums& below, std::int64_t windows, double* out)
{
    const hn::ScalableTag<double> d;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
    const auto two = hn::Set(d, 2.0), sixtyFour = hn::Set(d, 64.0);
    const auto c1 = hn::Set(d, ssimConstant1), c2 = hn::Set(d, ssimConstant2);
    std::int64_t i = 0;
    for (; i + lanes <= windows; i += lanes) {
        auto sum = [&](const std::int32_t* top, const std::int32_t* bottom) {
            return hn::PromoteTo(d, hn::Add(hn::Add(hn::LoadU(di, top + i), hn::LoadU(di, top + i + 1)),
                                            hn::Add(hn::LoadU(di, bottom + i), hn::LoadU(di, bottom + i + 1))));
        };
        const auto n = sum(above.x, below.x), o = sum(above.y, below.y);
        const auto q = sum(above.squares, below.squares), p = sum(above.products, below.products);
        const auto nn = hn::Mul(n, n), oo = hn::Mul(o, o), no = hn::Mul(n, o);
        const auto numerator =
            hn::Mul(hn::Add(hn::Mul(hn::Mul(two, n), o), c1), hn::Add(hn::Mul(two, hn::Sub(hn::Mul(sixtyFour, p), no)), c2));
        const auto denominator =
            hn::Mul(hn::Add(hn::Add(nn, oo), c1), hn::Add(hn::Sub(hn::Sub(hn::Mul(sixtyFour, q), nn), oo), c2));
        hn::StoreU(hn::Div(numerator, denominator), d, out + i);
    }
    windowValuesPlain({above.x + i, above.y + i, above.squares + i, above.products + i},
                      {below.x + i, below.y + i, below.squares + i, below.products + i}, windows - i, out + i);
}

} // namespace HWY_NAMESPACE
} // namespace veltrane::measurementPlaneKernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace veltrane::measurementPlaneKernel {

HWY_EXPORT(planeRowRun);
HWY_EXPORT(blockSumsRun);
HWY_EXPORT(windowValuesRun);

void planeRow(const float* pixels, std::int64_t width, std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr)
{
    HWY_DYNAMIC_DISPATCH(planeRowRun)(pixels, width, luma, cb, cr);
}

void blockSums(const std::uint8_t* x, const std::uint8_t* y, std::int64_t stride, std::int64_t blocks,
               const BlockSums& out)
{
    HWY_DYNAMIC_DISPATCH(blockSumsRun)(x, y, stride, blocks, out);
}

void windowValues(const BlockSums& above, const BlockSums& below, std::int64_t windows, double* out)
{
    HWY_DYNAMIC_DISPATCH(windowValuesRun)(above, below, windows, out);
}

} // namespace veltrane::measurementPlaneKernel
#endif // HWY_ONCE
