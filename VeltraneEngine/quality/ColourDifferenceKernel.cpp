// Compiled once per vector target (libhwy dynamic dispatch); the shared part is
// guarded so that it is compiled once.

#ifndef VELTRANE_COLOUR_DIFFERENCE_KERNEL_SHARED
#define VELTRANE_COLOUR_DIFFERENCE_KERNEL_SHARED

#include "VeltraneEngine/quality/ColourDifferenceKernel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace veltrane::colourDifferenceKernel {

constexpr double epsilon = 216.0 / 24389.0;
constexpr double kappa = 903.2962962962963;
constexpr double twentyFiveToTheSeventh = 6103515625.0;
constexpr double pi = 3.141592653589793;
// The fixed angles of T: cos 30°, cos 6°, sin 6°, cos 63°, sin 63°.
constexpr double cos30 = 0.8660254037844386;
constexpr double cos6 = 0.9945218953682733;
constexpr double sin6 = 0.10452846326765347;
constexpr double cos63 = 0.45399049973954675;
constexpr double sin63 = 0.8910065241883679;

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
using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// One Halley step towards the cube root of t: from a start good to about
// 1e-7 it lands within an ulp or two of the true root.
HWY_INLINE V halleyCubeRoot(D d, V y, V t)
{
    const V y3 = hn::Mul(hn::Mul(y, y), y);
    const V two = hn::Set(d, 2.0);
    return hn::Div(hn::Mul(y, hn::Add(y3, hn::Mul(two, t))), hn::Add(hn::Mul(two, y3), t));
}

// The cube root of t for epsilon <= t < floatStartLimit: a start in single
// precision from the float's bits (its exponent divided by three, which puts
// the start within 4 %), three Newton steps in single precision, then the
// double-precision Halley step.
constexpr double floatStartLimit = 1e30;

HWY_INLINE V cubeRootFromFloat(D d, V t)
{
    const hn::Rebind<float, D> df;
    const hn::Rebind<std::int32_t, D> di;
    using VF = hn::Vec<decltype(df)>;
    const VF x = hn::DemoteTo(df, t);
    // The bits read as an integer, a third of it, and the exponent bias put back.
    const auto bits = hn::BitCast(di, x);
    const auto third = hn::ConvertTo(di, hn::Mul(hn::ConvertTo(df, bits), hn::Set(df, 1.0f / 3.0f)));
    VF y = hn::BitCast(df, hn::Add(third, hn::Set(di, 709958130)));
    const VF twoF = hn::Set(df, 2.0f), thirdF = hn::Set(df, 1.0f / 3.0f);
    for (int step = 0; step < 3; ++step)
        y = hn::Mul(hn::Add(hn::Mul(twoF, y), hn::Div(x, hn::Mul(y, y))), thirdF);
    return halleyCubeRoot(d, hn::PromoteTo(d, y), t);
}

// The cube root of any t >= epsilon from exp(log(t) / 3) and the Halley step:
// for values beyond single precision's range.
HWY_INLINE V cubeRootFromLogarithm(D d, V t)
{
    return halleyCubeRoot(d, hn::Exp(d, hn::Mul(hn::Log(d, t), hn::Set(d, 1.0 / 3.0))), t);
}

// Here and below, constant divisors are products with their reciprocals (and a
// halving an exact product): division and square root are what these kernels
// wait on, and the results move by an ulp or two, inside the stated agreement.
HWY_INLINE V labF(D d, V t)
{
    const V safe = hn::Max(t, hn::Set(d, epsilon));
    // Linear light of real images stays far below the limit; a vector that does
    // not (a float source's extreme values) takes the slower general form.
    const V y = hn::AllTrue(d, hn::Lt(safe, hn::Set(d, floatStartLimit))) ? cubeRootFromFloat(d, safe)
                                                                          : cubeRootFromLogarithm(d, safe);
    const V linear = hn::Mul(hn::Add(hn::Mul(t, hn::Set(d, kappa)), hn::Set(d, 16.0)), hn::Set(d, 1.0 / 116.0));
    return hn::IfThenElse(hn::Gt(t, hn::Set(d, epsilon)), y, linear);
}

HWY_INLINE void labVector(D d, V red, V green, V blue, V& l, V& a, V& b)
{
    const V x = hn::Mul(hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.4124564), red), hn::Mul(hn::Set(d, 0.3575761), green)),
                                hn::Mul(hn::Set(d, 0.1804375), blue)),
                        hn::Set(d, 1.0 / 0.95047));
    const V y = hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.2126729), red), hn::Mul(hn::Set(d, 0.7151522), green)),
                        hn::Mul(hn::Set(d, 0.072175), blue));
    const V z = hn::Mul(hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.0193339), red), hn::Mul(hn::Set(d, 0.119192), green)),
                                hn::Mul(hn::Set(d, 0.9503041), blue)),
                        hn::Set(d, 1.0 / 1.08883));
    const V fx = labF(d, x), fy = labF(d, y), fz = labF(d, z);
    l = hn::Sub(hn::Mul(hn::Set(d, 116.0), fy), hn::Set(d, 16.0));
    a = hn::Mul(hn::Set(d, 500.0), hn::Sub(fx, fy));
    b = hn::Mul(hn::Set(d, 200.0), hn::Sub(fy, fz));
}

void labRun(const float* linear, std::size_t count, double* l, double* a, double* b)
{
    const D d;
    const std::size_t lanes = hn::Lanes(d);
    // Whole vectors: the floats deinterleaved and widened (exactly) in registers.
    const hn::Rebind<float, D> df;
    std::size_t whole = 0;
    for (; whole + lanes <= count; whole += lanes) {
        hn::Vec<decltype(df)> red, green, blue;
        hn::LoadInterleaved3(df, linear + 3 * whole, red, green, blue);
        V vl, va, vb;
        labVector(d, hn::PromoteTo(d, red), hn::PromoteTo(d, green), hn::PromoteTo(d, blue), vl, va, vb);
        hn::StoreU(vl, d, l + whole);
        hn::StoreU(va, d, a + whole);
        hn::StoreU(vb, d, b + whole);
    }
    HWY_ALIGN double red[hn::MaxLanes(D())], green[hn::MaxLanes(D())], blue[hn::MaxLanes(D())];
    HWY_ALIGN double outL[hn::MaxLanes(D())], outA[hn::MaxLanes(D())], outB[hn::MaxLanes(D())];
    for (std::size_t i = whole; i < count; i += lanes) {
        const std::size_t n = std::min(lanes, count - i);
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::size_t at = 3 * (i + std::min(k, n - 1));
            red[k] = linear[at];
            green[k] = linear[at + 1];
            blue[k] = linear[at + 2];
        }
        V vl, va, vb;
        labVector(d, hn::Load(d, red), hn::Load(d, green), hn::Load(d, blue), vl, va, vb);
        hn::Store(vl, d, outL);
        hn::Store(va, d, outA);
        hn::Store(vb, d, outB);
        std::copy_n(outL, n, l + i);
        std::copy_n(outA, n, a + i);
        std::copy_n(outB, n, b + i);
    }
}

HWY_INLINE V radians(D d, V degrees) { return hn::Mul(degrees, hn::Set(d, pi / 180.0)); }

// Degrees in 0…360; 0 where both are 0.
HWY_INLINE V hueAngle(D d, V b, V aPrime)
{
    const V zero = hn::Zero(d);
    const V ratio = hn::Div(b, hn::IfThenElse(hn::Eq(aPrime, zero), hn::Set(d, 1.0), aPrime));
    V angle = hn::Atan(d, ratio);
    // atan2 from atan: add or take away a half turn left of the axis, a quarter turn on it.
    const V halfTurn = hn::IfThenElse(hn::Ge(b, zero), hn::Set(d, pi), hn::Set(d, -pi));
    angle = hn::IfThenElse(hn::Lt(aPrime, zero), hn::Add(angle, halfTurn), angle);
    const V quarter =
        hn::IfThenElse(hn::Gt(b, zero), hn::Set(d, pi / 2), hn::IfThenElse(hn::Lt(b, zero), hn::Set(d, -pi / 2), zero));
    angle = hn::IfThenElse(hn::Eq(aPrime, zero), quarter, angle);
    V h = hn::Mul(angle, hn::Set(d, 180.0 / pi));
    h = hn::IfThenElse(hn::Lt(h, zero), hn::Add(h, hn::Set(d, 360.0)), h);
    return hn::IfThenElse(hn::And(hn::Eq(b, zero), hn::Eq(aPrime, zero)), zero, h);
}

HWY_INLINE V seventh(V x)
{
    const V x2 = hn::Mul(x, x);
    return hn::Mul(hn::Mul(hn::Mul(x2, x2), x2), x);
}

HWY_INLINE V deltaE2000Vector(D d, V l1, V a1, V b1, V l2, V a2, V b2)
{
    const V one = hn::Set(d, 1.0), two = hn::Set(d, 2.0), half = hn::Set(d, 0.5), zero = hn::Zero(d);
    const V v180 = hn::Set(d, 180.0), v360 = hn::Set(d, 360.0);
    const V c1 = hn::Sqrt(hn::Add(hn::Mul(a1, a1), hn::Mul(b1, b1)));
    const V c2 = hn::Sqrt(hn::Add(hn::Mul(a2, a2), hn::Mul(b2, b2)));
    const V cBar7 = seventh(hn::Mul(hn::Add(c1, c2), half));
    const V g =
        hn::Mul(half, hn::Sub(one, hn::Sqrt(hn::Div(cBar7, hn::Add(cBar7, hn::Set(d, twentyFiveToTheSeventh))))));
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
    const V hSumTurned = hn::IfThenElse(
        hn::Le(hn::Abs(hn::Sub(h1p, h2p)), v180), hSum,
        hn::IfThenElse(hn::Lt(hSum, v360), hn::Add(hSum, v360), hn::Sub(hSum, v360)));
    V hBarp = hn::Mul(hSumTurned, half);
    hBarp = hn::IfThenElse(achromatic, hSum, hBarp);
    const V deltaHp = hn::Mul(hn::Mul(two, hn::Sqrt(hn::Mul(c1p, c2p))), hn::Sin(d, radians(d, hn::Mul(deltahp, half))));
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
    const V cosMinus30 = hn::Add(hn::Mul(cos1, hn::Set(d, cos30)), hn::Mul(sin1, hn::Set(d, 0.5)));
    const V cosPlus6 = hn::Sub(hn::Mul(cos3, hn::Set(d, cos6)), hn::Mul(sin3, hn::Set(d, sin6)));
    const V cosMinus63 = hn::Add(hn::Mul(cos4, hn::Set(d, cos63)), hn::Mul(sin4, hn::Set(d, sin63)));
    V t = hn::Sub(one, hn::Mul(hn::Set(d, 0.17), cosMinus30));
    t = hn::Add(t, hn::Mul(hn::Set(d, 0.24), cos2));
    t = hn::Add(t, hn::Mul(hn::Set(d, 0.32), cosPlus6));
    t = hn::Sub(t, hn::Mul(hn::Set(d, 0.20), cosMinus63));
    const V hueOffset = hn::Mul(hn::Sub(hBarp, hn::Set(d, 275.0)), hn::Set(d, 1.0 / 25.0));
    const V deltaTheta = hn::Mul(hn::Set(d, 30.0), hn::Exp(d, hn::Neg(hn::Mul(hueOffset, hueOffset))));
    const V cBarp7 = seventh(cBarp);
    const V rc = hn::Mul(two, hn::Sqrt(hn::Div(cBarp7, hn::Add(cBarp7, hn::Set(d, twentyFiveToTheSeventh)))));
    const V lOffset = hn::Sub(lBarp, hn::Set(d, 50.0));
    const V lOffsetSquared = hn::Mul(lOffset, lOffset);
    const V sl = hn::Add(
        one, hn::Div(hn::Mul(hn::Set(d, 0.015), lOffsetSquared), hn::Sqrt(hn::Add(hn::Set(d, 20.0), lOffsetSquared))));
    const V sc = hn::Add(one, hn::Mul(hn::Set(d, 0.045), cBarp));
    const V sh = hn::Add(one, hn::Mul(hn::Mul(hn::Set(d, 0.015), cBarp), t));
    const V rt = hn::Mul(hn::Neg(hn::Sin(d, radians(d, hn::Mul(two, deltaTheta)))), rc);
    const V dl = hn::Div(deltaLp, sl), dc = hn::Div(deltaCp, sc), dh = hn::Div(deltaHp, sh);
    return hn::Sqrt(
        hn::Add(hn::Add(hn::Add(hn::Mul(dl, dl), hn::Mul(dc, dc)), hn::Mul(dh, dh)), hn::Mul(hn::Mul(rt, dc), dh)));
}

// Equal colours differ by exactly 0, whatever the formula's rounding.
HWY_INLINE V pairDifference(D d, V l1, V a1, V b1, V l2, V a2, V b2)
{
    const auto equal = hn::And(hn::Eq(l1, l2), hn::And(hn::Eq(a1, a2), hn::Eq(b1, b2)));
    return hn::IfThenZeroElse(equal, deltaE2000Vector(d, l1, a1, b1, l2, a2, b2));
}

double deltaE2000Run(const double* l1, const double* a1, const double* b1, const double* l2, const double* a2,
                     const double* b2, std::size_t count, double* differences)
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
        HWY_ALIGN double in[6][hn::MaxLanes(D())];
        HWY_ALIGN double out[hn::MaxLanes(D())];
        const double* sources[6] = {l1, a1, b1, l2, a2, b2};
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

void lab(const float* linear, std::size_t count, double* l, double* a, double* b)
{
    HWY_DYNAMIC_DISPATCH(labRun)(linear, count, l, a, b);
}

double deltaE2000(const double* l1, const double* a1, const double* b1, const double* l2, const double* a2,
                  const double* b2, std::size_t count, double* differences)
{
    return HWY_DYNAMIC_DISPATCH(deltaE2000Run)(l1, a1, b1, l2, a2, b2, count, differences);
}

} // namespace veltrane::colourDifferenceKernel
#endif // HWY_ONCE
