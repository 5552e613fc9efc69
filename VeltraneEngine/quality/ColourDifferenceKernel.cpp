// Compiled once per vector target (libhwy dynamic dispatch); the shared part is
// guarded so that it is compiled once.

#ifndef VELTRANE_COLOUR_DIFFERENCE_KERNEL_SHARED
#define VELTRANE_COLOUR_DIFFERENCE_KERNEL_SHARED

#include "VeltraneEngine/quality/ColourDifferenceKernel.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace veltrane::colourDifferenceKernel {

constexpr float epsilon = static_cast<float>(216.0 / 24389.0);
constexpr float kappa = static_cast<float>(903.2962962962963);
constexpr float twentyFiveToTheSeventh = 6103515625.0f;
constexpr float pi = 3.14159265358979f;
// The fixed angles of T: cos 30°, cos 6°, sin 6°, cos 63°, sin 63°.
constexpr float cos30 = 0.8660254037844386f;
constexpr float cos6 = 0.9945218953682733f;
constexpr float sin6 = 0.10452846326765347f;
constexpr float cos63 = 0.45399049973954675f;
constexpr float sin63 = 0.8910065241883679f;
// X, Y and Z below this would carry a or b past float's range once squared.
constexpr float lowestTristimulus = -1e15f;
// A chroma beyond this has C⁷ / (C⁷ + 25⁷) = 1 in float; held there, C⁷ stays finite.
constexpr float largestChromaPowered = 1e5f;

} // namespace veltrane::colourDifferenceKernel

#endif // VELTRANE_COLOUR_DIFFERENCE_KERNEL_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "VeltraneEngine/quality/ColourDifferenceKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <hwy/contrib/math/math-inl.h>

HWY_BEFORE_NAMESPACE();
namespace veltrane::colourDifferenceKernel {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// The cube root of t >= epsilon: a start from the float's bits (its exponent
// divided by three, which puts the start within 4 %), then three Newton steps,
// which land within an ulp or two of the true root.
HWY_INLINE V cubeRoot(D d, V t)
{
    const hn::RebindToSigned<D> di;
    // The bits read as an integer, a third of it, and the exponent bias put back.
    const auto bits = hn::BitCast(di, t);
    const auto third = hn::ConvertTo(di, hn::Mul(hn::ConvertTo(d, bits), hn::Set(d, 1.0f / 3.0f)));
    V y = hn::BitCast(d, hn::Add(third, hn::Set(di, 709958130)));
    const V two = hn::Set(d, 2.0f), oneThird = hn::Set(d, 1.0f / 3.0f);
    for (int step = 0; step < 3; ++step)
        y = hn::Mul(hn::Add(hn::Mul(two, y), hn::Div(t, hn::Mul(y, y))), oneThird);
    return y;
}

// Constant divisors are products with their reciprocals (and a halving an exact
// product): division and square root are what these kernels wait on.
HWY_INLINE V labF(D d, V t)
{
    const V y = cubeRoot(d, hn::Max(t, hn::Set(d, epsilon)));
    const V linear = hn::Mul(hn::Add(hn::Mul(t, hn::Set(d, kappa)), hn::Set(d, 16.0f)), hn::Set(d, 1.0f / 116.0f));
    return hn::IfThenElse(hn::Gt(t, hn::Set(d, epsilon)), y, linear);
}

HWY_INLINE V tristimulus(D d, V value)
{
    return hn::Min(hn::Max(value, hn::Set(d, lowestTristimulus)), hn::Set(d, std::numeric_limits<float>::max()));
}

HWY_INLINE void labVector(D d, V red, V green, V blue, V& l, V& a, V& b)
{
    const V x = hn::Mul(hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.4124564f), red), hn::Mul(hn::Set(d, 0.3575761f), green)),
                                hn::Mul(hn::Set(d, 0.1804375f), blue)),
                        hn::Set(d, static_cast<float>(1.0 / 0.95047)));
    const V y = hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.2126729f), red), hn::Mul(hn::Set(d, 0.7151522f), green)),
                        hn::Mul(hn::Set(d, 0.072175f), blue));
    const V z = hn::Mul(hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.0193339f), red), hn::Mul(hn::Set(d, 0.119192f), green)),
                                hn::Mul(hn::Set(d, 0.9503041f), blue)),
                        hn::Set(d, static_cast<float>(1.0 / 1.08883)));
    const V fx = labF(d, tristimulus(d, x)), fy = labF(d, tristimulus(d, y)), fz = labF(d, tristimulus(d, z));
    l = hn::Sub(hn::Mul(hn::Set(d, 116.0f), fy), hn::Set(d, 16.0f));
    a = hn::Mul(hn::Set(d, 500.0f), hn::Sub(fx, fy));
    b = hn::Mul(hn::Set(d, 200.0f), hn::Sub(fy, fz));
}

void labRun(const float* linear, std::size_t count, float* l, float* a, float* b)
{
    const D d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t whole = 0;
    for (; whole + lanes <= count; whole += lanes) {
        V red, green, blue;
        hn::LoadInterleaved3(d, linear + 3 * whole, red, green, blue);
        V vl, va, vb;
        labVector(d, red, green, blue, vl, va, vb);
        hn::StoreU(vl, d, l + whole);
        hn::StoreU(va, d, a + whole);
        hn::StoreU(vb, d, b + whole);
    }
    if (whole < count) {
        // The tail through one padded vector; padding repeats the last colour.
        HWY_ALIGN float red[hn::MaxLanes(D())], green[hn::MaxLanes(D())], blue[hn::MaxLanes(D())];
        HWY_ALIGN float outL[hn::MaxLanes(D())], outA[hn::MaxLanes(D())], outB[hn::MaxLanes(D())];
        const std::size_t n = count - whole;
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::size_t at = 3 * (whole + std::min(k, n - 1));
            red[k] = linear[at];
            green[k] = linear[at + 1];
            blue[k] = linear[at + 2];
        }
        V vl, va, vb;
        labVector(d, hn::Load(d, red), hn::Load(d, green), hn::Load(d, blue), vl, va, vb);
        hn::Store(vl, d, outL);
        hn::Store(va, d, outA);
        hn::Store(vb, d, outB);
        std::copy_n(outL, n, l + whole);
        std::copy_n(outA, n, a + whole);
        std::copy_n(outB, n, b + whole);
    }
}

HWY_INLINE V radians(D d, V degrees) { return hn::Mul(degrees, hn::Set(d, pi / 180.0f)); }

// Degrees in 0…360; 0 where both are 0.
HWY_INLINE V hueAngle(D d, V b, V aPrime)
{
    const V zero = hn::Zero(d);
    const V ratio = hn::Div(b, hn::IfThenElse(hn::Eq(aPrime, zero), hn::Set(d, 1.0f), aPrime));
    V angle = hn::Atan(d, ratio);
    // atan2 from atan: add or take away a half turn left of the axis, a quarter turn on it.
    const V halfTurn = hn::IfThenElse(hn::Ge(b, zero), hn::Set(d, pi), hn::Set(d, -pi));
    angle = hn::IfThenElse(hn::Lt(aPrime, zero), hn::Add(angle, halfTurn), angle);
    const V quarter = hn::IfThenElse(hn::Gt(b, zero), hn::Set(d, pi / 2),
                                     hn::IfThenElse(hn::Lt(b, zero), hn::Set(d, -pi / 2), zero));
    angle = hn::IfThenElse(hn::Eq(aPrime, zero), quarter, angle);
    V h = hn::Mul(angle, hn::Set(d, 180.0f / pi));
    h = hn::IfThenElse(hn::Lt(h, zero), hn::Add(h, hn::Set(d, 360.0f)), h);
    return hn::IfThenElse(hn::And(hn::Eq(b, zero), hn::Eq(aPrime, zero)), zero, h);
}

// √(C⁷ / (C⁷ + 25⁷)), with C held where the ratio is already 1.
HWY_INLINE V chromaWeight(D d, V c)
{
    const V held = hn::Min(c, hn::Set(d, largestChromaPowered));
    const V c2 = hn::Mul(held, held);
    const V c7 = hn::Mul(hn::Mul(hn::Mul(c2, c2), c2), held);
    return hn::Sqrt(hn::Div(c7, hn::Add(c7, hn::Set(d, twentyFiveToTheSeventh))));
}

HWY_INLINE V deltaE2000Vector(D d, V l1, V a1, V b1, V l2, V a2, V b2)
{
    const V one = hn::Set(d, 1.0f), two = hn::Set(d, 2.0f), half = hn::Set(d, 0.5f), zero = hn::Zero(d);
    const V v180 = hn::Set(d, 180.0f), v360 = hn::Set(d, 360.0f);
    const V c1 = hn::Sqrt(hn::Add(hn::Mul(a1, a1), hn::Mul(b1, b1)));
    const V c2 = hn::Sqrt(hn::Add(hn::Mul(a2, a2), hn::Mul(b2, b2)));
    const V g = hn::Mul(half, hn::Sub(one, chromaWeight(d, hn::Mul(hn::Add(c1, c2), half))));
    const V a1p = hn::Mul(a1, hn::Add(one, g)), a2p = hn::Mul(a2, hn::Add(one, g));
    const V c1p = hn::Sqrt(hn::Add(hn::Mul(a1p, a1p), hn::Mul(b1, b1)));
    const V c2p = hn::Sqrt(hn::Add(hn::Mul(a2p, a2p), hn::Mul(b2, b2)));
    const V h1p = hueAngle(d, b1, a1p), h2p = hueAngle(d, b2, a2p);
    const V deltaLp = hn::Sub(l2, l1), deltaCp = hn::Sub(c2p, c1p);
    const auto achromatic = hn::Eq(hn::Mul(c1p, c2p), zero);
    V deltahp = hn::Sub(h2p, h1p);
    deltahp = hn::IfThenElse(hn::Gt(deltahp, v180), hn::Sub(deltahp, v360),
                             hn::IfThenElse(hn::Lt(deltahp, hn::Neg(v180)), hn::Add(deltahp, v360), deltahp));
    deltahp = hn::IfThenElse(achromatic, zero, deltahp);
    const V hSum = hn::Add(h1p, h2p);
    const V hSumTurned =
        hn::IfThenElse(hn::Le(hn::Abs(hn::Sub(h1p, h2p)), v180), hSum,
                       hn::IfThenElse(hn::Lt(hSum, v360), hn::Add(hSum, v360), hn::Sub(hSum, v360)));
    V hBarp = hn::Mul(hSumTurned, half);
    hBarp = hn::IfThenElse(achromatic, hSum, hBarp);
    const V deltaHp =
        hn::Mul(hn::Mul(two, hn::Sqrt(hn::Mul(c1p, c2p))), hn::Sin(d, radians(d, hn::Mul(deltahp, half))));
    const V lBarp = hn::Mul(hn::Add(l1, l2), half), cBarp = hn::Mul(hn::Add(c1p, c2p), half);
    // The four cosines of T from the sine and cosine of one angle, by the
    // multiple-angle formulas: two evaluations instead of four.
    const V angle = radians(d, hBarp);
    const V cos1 = hn::Cos(d, angle), sin1 = hn::Sin(d, angle);
    const V cos2 = hn::Sub(hn::Mul(two, hn::Mul(cos1, cos1)), one), sin2 = hn::Mul(two, hn::Mul(sin1, cos1));
    const V cos3 = hn::Sub(hn::Mul(cos1, cos2), hn::Mul(sin1, sin2));
    const V sin3 = hn::Add(hn::Mul(sin1, cos2), hn::Mul(cos1, sin2));
    const V cos4 = hn::Sub(hn::Mul(two, hn::Mul(cos2, cos2)), one), sin4 = hn::Mul(two, hn::Mul(sin2, cos2));
    // cos(h − 30°), cos(3h + 6°) and cos(4h − 63°) by the angle-sum formulas.
    const V cosMinus30 = hn::Add(hn::Mul(cos1, hn::Set(d, cos30)), hn::Mul(sin1, hn::Set(d, 0.5f)));
    const V cosPlus6 = hn::Sub(hn::Mul(cos3, hn::Set(d, cos6)), hn::Mul(sin3, hn::Set(d, sin6)));
    const V cosMinus63 = hn::Add(hn::Mul(cos4, hn::Set(d, cos63)), hn::Mul(sin4, hn::Set(d, sin63)));
    V t = hn::Sub(one, hn::Mul(hn::Set(d, 0.17f), cosMinus30));
    t = hn::Add(t, hn::Mul(hn::Set(d, 0.24f), cos2));
    t = hn::Add(t, hn::Mul(hn::Set(d, 0.32f), cosPlus6));
    t = hn::Sub(t, hn::Mul(hn::Set(d, 0.20f), cosMinus63));
    const V hueOffset = hn::Mul(hn::Sub(hBarp, hn::Set(d, 275.0f)), hn::Set(d, 1.0f / 25.0f));
    // Far from 275° the exponential is below float's range: Exp gives 0 there.
    const V deltaTheta = hn::Mul(hn::Set(d, 30.0f), hn::Exp(d, hn::Neg(hn::Mul(hueOffset, hueOffset))));
    const V rc = hn::Mul(two, chromaWeight(d, cBarp));
    const V lOffset = hn::Sub(lBarp, hn::Set(d, 50.0f));
    const V lOffsetSquared = hn::Mul(lOffset, lOffset);
    const V sl = hn::Add(one, hn::Div(hn::Mul(hn::Set(d, 0.015f), lOffsetSquared),
                                      hn::Sqrt(hn::Add(hn::Set(d, 20.0f), lOffsetSquared))));
    const V sc = hn::Add(one, hn::Mul(hn::Set(d, 0.045f), cBarp));
    const V sh = hn::Add(one, hn::Mul(hn::Mul(hn::Set(d, 0.015f), cBarp), t));
    const V rt = hn::Mul(hn::Neg(hn::Sin(d, radians(d, hn::Mul(two, deltaTheta)))), rc);
    const V dl = hn::Div(deltaLp, sl), dc = hn::Div(deltaCp, sc), dh = hn::Div(deltaHp, sh);
    // Rounding may take a tiny sum just below 0 (R_T's term can be negative).
    return hn::Sqrt(hn::Max(
        zero, hn::Add(hn::Add(hn::Add(hn::Mul(dl, dl), hn::Mul(dc, dc)), hn::Mul(dh, dh)), hn::Mul(hn::Mul(rt, dc), dh))));
}

// Equal colours differ by exactly 0, whatever the formula's rounding.
HWY_INLINE V pairDifference(D d, V l1, V a1, V b1, V l2, V a2, V b2)
{
    const auto equal = hn::And(hn::Eq(l1, l2), hn::And(hn::Eq(a1, a2), hn::Eq(b1, b2)));
    return hn::IfThenZeroElse(equal, deltaE2000Vector(d, l1, a1, b1, l2, a2, b2));
}

float deltaE2000Run(const float* l1, const float* a1, const float* b1, const float* l2, const float* a2,
                    const float* b2, std::size_t count, float* differences)
{
    const D d;
    const std::size_t lanes = hn::Lanes(d);
    V largest = hn::Zero(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const V difference = pairDifference(d, hn::LoadU(d, l1 + i), hn::LoadU(d, a1 + i), hn::LoadU(d, b1 + i),
                                            hn::LoadU(d, l2 + i), hn::LoadU(d, a2 + i), hn::LoadU(d, b2 + i));
        largest = hn::Max(largest, difference);
        hn::StoreU(difference, d, differences + i);
    }
    if (i < count) {
        // The tail through one padded vector; padding repeats the last pair.
        HWY_ALIGN float in[6][hn::MaxLanes(D())];
        HWY_ALIGN float out[hn::MaxLanes(D())];
        const float* sources[6] = {l1, a1, b1, l2, a2, b2};
        for (int s = 0; s < 6; ++s)
            for (std::size_t k = 0; k < lanes; ++k)
                in[s][k] = sources[s][std::min(i + k, count - 1)];
        const V difference = pairDifference(d, hn::Load(d, in[0]), hn::Load(d, in[1]), hn::Load(d, in[2]),
                                            hn::Load(d, in[3]), hn::Load(d, in[4]), hn::Load(d, in[5]));
        largest = hn::Max(largest, difference);
        hn::Store(difference, d, out);
        std::copy_n(out, count - i, differences + i);
    }
    return hn::GetLane(hn::MaxOfLanes(d, largest));
}

} // namespace HWY_NAMESPACE
} // namespace veltrane::colourDifferenceKernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace veltrane::colourDifferenceKernel {

// Highway picks the best kernels this processor runs, once per process.
HWY_EXPORT(labRun);
HWY_EXPORT(deltaE2000Run);

void lab(const float* linear, std::size_t count, float* l, float* a, float* b)
{
    HWY_DYNAMIC_DISPATCH(labRun)(linear, count, l, a, b);
}

float deltaE2000(const float* l1, const float* a1, const float* b1, const float* l2, const float* a2, const float* b2,
                 std::size_t count, float* differences)
{
    return HWY_DYNAMIC_DISPATCH(deltaE2000Run)(l1, a1, b1, l2, a2, b2, count, differences);
}

} // namespace veltrane::colourDifferenceKernel
#endif // HWY_ONCE
