/*
 * Turns ICC profiles, names and CICP codes into shared, constant colour spaces. Profile bytes pass
 * through analyse, which checks them, opens them with lcms2 and fills a Private record that make
 * turns into the object; spaces described by numbers are first written out as a profile and then
 * read back the same way. Indexed spaces and variants of an existing space fill the record
 * directly. Spaces built at run time are kept in function statics or in cachedBuild's map, whose
 * mutex is held during a build, so a builder must not call cachedBuild again.
 */
#include "Platform/colour/ColourSpace.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "Platform/colour/BuiltInProfiles.h"

namespace veltrane::platform {

// Construction record, filled by analyse or by the functions that derive one space from another.
// The constructor copies every field, so one left alone reaches the object as unknown, empty or
// false. A new field has to be added to the constructor and to each place that copies a space
// field by field.
struct ColourSpace::Private {
    ColourModel model = ColourModel::unknown;
    // Shared, so variants of a space point to the same bytes instead of copying the profile.
    std::shared_ptr<const std::vector<std::uint8_t>> icc;
    std::optional<std::string> name;
    Ptr base;
    // Palette of an indexed space: consecutive entries, each with as many bytes as base has
    // components.
    std::vector<std::uint8_t> table;
    std::optional<CICP> cicp;
    // The real primaries and white, before adaptation to D50. Empty for models other than RGB and
    // for RGB profiles without all three colorants.
    std::optional<Chromaticities> chromaticities;
    bool wideGamut = false;
    bool extendedRange = false;
    bool linear = false;
    // True when pixels may be read as sRGB without conversion, which is stricter than having
    // sRGB's primaries. An HDR transfer in cicp keeps it false.
    bool sRGBColours = false;
};

ColourSpace::ColourSpace(const Private& p)
    : model_(p.model), icc_(p.icc), name_(p.name), base_(p.base), table_(p.table), cicp_(p.cicp),
      chromaticities_(p.chromaticities), wideGamut_(p.wideGamut), extendedRange_(p.extendedRange), linear_(p.linear),
      sRGBColours_(p.sRGBColours)
{
}

namespace {

namespace names = colourSpaceNames;

// cmsHPROFILE is a void pointer, hence unique_ptr<void>. The deleter does not run on null, so a
// failed open needs no special handling.
struct ProfileCloser {
    void operator()(void* h) const noexcept { cmsCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// lcms2 copies a curve when it writes it into a profile, so a Curve stays the owner after its raw
// pointer has been passed to buildRGBProfile.
struct CurveFree {
    void operator()(cmsToneCurve* c) const noexcept { cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

struct XY {
    double x, y;
};
struct Primaries {
    XY red, green, blue, white;
};

// CIE xy values. All four sets share the D65 white, and sRGB and Adobe RGB differ in green alone,
// so samePrimaries has to compare every point.
constexpr Primaries srgbPrimaries{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
constexpr Primaries p3Primaries{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.3127, 0.3290}};
constexpr Primaries adobePrimaries{{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, {0.3127, 0.3290}};
constexpr Primaries rec2020Primaries{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {0.3127, 0.3290}};

// Reference transfer functions, encoded value to linear light.
double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double bt709ToLinear(double v) { return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45); }
double gamma22(double v) { return std::pow(v, 2.2); }
// The exponent is 2.19921875, the exact value Adobe RGB (1998) uses rather than a rounded 2.2.
double adobeGamma(double v) { return std::pow(v, 563.0 / 256.0); }
double linearCurve(double v) { return v; }

// SMPTE ST 2084 decoding, scaled so that 1 is the format's peak. At 0, p is 0 and the max clamps
// the negative numerator to 0; at 1, both 1 - c1 and c2 - c3 are 0.1640625, giving exactly 1.
// Meant for inputs from 0 to 1, the range tabulated samples.
double pqToLinear(double v)
{
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(std::max(v, 0.0), 1 / m2);
    return std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// Inverse of the HLG camera curve, giving scene light from 0 to 1. The branches meet at 0.5, where
// 0.25 / 3 is 1/12, and an input of 1 comes out as 1.
double hlgToLinear(double v)
{
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    return v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
}

Curve parametricSRGB()
{
    // Type 4 takes g, a, b, c, d in this order: (a·x + b)^g from d upwards and c·x below it. An
    // encoded 0.5 gives (0.4739 + 0.0521)^2.4, about 0.214.
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
}

Curve parametricBT709()
{
    // Same form and parameter order as parametricSRGB, with BT.709's constants.
    const cmsFloat64Number p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
}

// For transfers that the parametric type cannot express, such as PQ and HLG. Dividing by size - 1
// puts the last of the 4096 samples exactly at 1, so the curve covers the whole range.
Curve tabulated(double (*f)(double))
{
    std::vector<cmsFloat32Number> values(4096);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<cmsFloat32Number>(f(static_cast<double>(i) / (values.size() - 1)));
    return Curve(cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(values.size()), values.data()));
}

std::vector<std::uint8_t> saveProfile(cmsHPROFILE h)
{
    cmsSetProfileVersion(h, 4.3);
    cmsUInt32Number size = 0;
    // The first call only asks for the size. Anything under 128 bytes lacks a whole ICC header,
    // and the write at offset 24 below depends on having one.
    if (!cmsSaveProfileToMem(h, nullptr, &size) || size < 128)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(h, bytes.data(), &size))
        return {};
    // A fixed creation date: the same space always has the same digest.
    const std::uint8_t date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    // Bytes 24 to 35 of an ICC header hold the creation time, which would otherwise change with
    // each build.
    std::memcpy(bytes.data() + 24, date, sizeof date);
    return bytes;
}

void describe(cmsHPROFILE h, const std::string& text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    // Writing the tag stores a copy of the text, so mlu is still this function's to free.
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// An RGB profile from primaries and one curve for all channels.
std::vector<std::uint8_t> buildRGBProfile(const Primaries& pr, cmsToneCurve* curve, const std::string& description,
                                          const std::optional<CICP>& cicp = std::nullopt)
{
    // The lcms2 curve builders return null on failure. Callers pass their result straight in, and
    // this check turns that failure into an empty profile.
    if (!curve)
        return {};
    const cmsCIExyY white{pr.white.x, pr.white.y, 1};
    const cmsCIExyYTRIPLE primaries{{pr.red.x, pr.red.y, 1}, {pr.green.x, pr.green.y, 1}, {pr.blue.x, pr.blue.y, 1}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    // lcms2 adapts the colorants to D50 here and records the adaptation matrix, which
    // readChromaticities later uses to get the original primaries back.
    Profile h(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!h)
        return {};
    describe(h.get(), description);
    // The tag has to be in place before saveProfile serialises the profile. The transfer code
    // tells PQ and HLG apart from an SDR space, which the curve alone does not state.
    if (cicp) {
        cmsVideoSignalType signal{cicp->colourPrimaries, cicp->transferCharacteristics, cicp->matrixCoefficients,
                                  static_cast<cmsUInt8Number>(cicp->fullRange ? 1 : 0)};
        cmsWriteTag(h.get(), cmsSigcicpTag, &signal);
    }
    return saveProfile(h.get());
}

// Projects XYZ to xy. D50, about (0.9642, 1, 0.8249), sums to 2.7891 and gives (0.3457, 0.3585). A
// sum of zero or less would make the division meaningless, so it yields (0, 0), which lies near
// none of the reference points.
XY chromaticity(const cmsCIEXYZ& v)
{
    const double sum = v.X + v.Y + v.Z;
    if (sum <= 0)
        return {0, 0};
    return {v.X / sum, v.Y / sum};
}

bool near(XY a, XY b, double tolerance) { return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance; }

// The default tolerance absorbs fixed-point rounding and differing adaptation matrices, yet keeps
// the known sets apart: sRGB's and Display P3's reds differ by 0.04 in x, ten times as much.
bool samePrimaries(const ColourSpace::Chromaticities& c, const Primaries& p, double tolerance = 0.004)
{
    return near({c.redX, c.redY}, p.red, tolerance) && near({c.greenX, c.greenY}, p.green, tolerance) &&
           near({c.blueX, c.blueY}, p.blue, tolerance) && near({c.whiteX, c.whiteY}, p.white, tolerance);
}

// Inverts a 3×3 matrix (row major); false when singular.
cmsCIEXYZ multiply(const double m[9], const cmsCIEXYZ& v)
{
    return {m[0] * v.X + m[1] * v.Y + m[2] * v.Z, m[3] * v.X + m[4] * v.Y + m[5] * v.Z,
            m[6] * v.X + m[7] * v.Y + m[8] * v.Z};
}

// The real (unadapted) primaries and white of a matrix/TRC RGB profile: the
// colorants are stored adapted to D50, so the chromatic adaptation is undone.
std::optional<ColourSpace::Chromaticities> readChromaticities(cmsHPROFILE h)
{
    const auto* r = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigRedColorantTag));
    const auto* g = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigGreenColorantTag));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigBlueColorantTag));
    // A profile may carry lookup tables and no colorants. It then has no chromaticities, and
    // analyse skips the gamut, sRGB and name checks that need them.
    if (!r || !g || !b)
        return std::nullopt;
    cmsCIEXYZ red = *r, green = *g, blue = *b;
    // D50 is the white of the profile connection space. Passing it through the same inverse as the
    // colorants gives the profile's real white.
    cmsCIEXYZ white = *cmsD50_XYZ();
    const auto* chad = static_cast<const double*>(cmsReadTag(h, cmsSigChromaticAdaptationTag));
    double inverse[9];
    // A missing or singular adaptation matrix falls through to the media white point instead of
    // failing.
    if (chad && invert3(chad, inverse)) {
        red = multiply(inverse, red);
        green = multiply(inverse, green);
        blue = multiply(inverse, blue);
        white = multiply(inverse, white);
    } else if (const auto* wtpt = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, cmsSigMediaWhitePointTag));
               wtpt && wtpt->Y > 0) {
        // Older profiles state the real white and adapt the colorants by Bradford.
        const cmsCIEXYZ w{wtpt->X / wtpt->Y, 1, wtpt->Z / wtpt->Y};
        // A media white already at D50 means there is no adaptation to undo. Otherwise each
        // colorant is taken from D50 back to the stated white, normalised to Y = 1 above.
        if (std::abs(w.X - cmsD50_XYZ()->X) > 1e-3 || std::abs(w.Z - cmsD50_XYZ()->Z) > 1e-3) {
            cmsCIEXYZ out;
            cmsAdaptToIlluminant(&out, cmsD50_XYZ(), &w, &red);
            red = out;
            cmsAdaptToIlluminant(&out, cmsD50_XYZ(), &w, &green);
            green = out;
            cmsAdaptToIlluminant(&out, cmsD50_XYZ(), &w, &blue);
            blue = out;
        }
        white = w;
    }
    const XY rr = chromaticity(red), gg = chromaticity(green), bb = chromaticity(blue), ww = chromaticity(white);
    return ColourSpace::Chromaticities{rr.x, rr.y, gg.x, gg.y, bb.x, bb.y, ww.x, ww.y};
}

// Whether a tone curve follows a reference function within a tolerance.
bool curveMatches(const cmsToneCurve* curve, double (*reference)(double), double tolerance = 0.006)
{
    if (!curve)
        return false;
    // 33 evenly spaced points with both ends, compared in linear light. The tolerance still
    // separates similar curves: at 0.75 sRGB gives about 0.522 and gamma 2.2 about 0.531, which is
    // 0.009 apart.
    for (int i = 0; i <= 32; ++i) {
        const double v = i / 32.0;
        if (std::abs(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v)) - reference(v)) > tolerance)
            return false;
    }
    return true;
}

bool allCurvesMatch(cmsHPROFILE h, double (*reference)(double))
{
    // A missing curve tag reads as null, which curveMatches rejects, so all three channels must be
    // present and agree.
    for (auto tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        if (!curveMatches(static_cast<const cmsToneCurve*>(cmsReadTag(h, tag)), reference))
            return false;
    return true;
}

// Whether lcms2 would transform the profile's colours by its colorants and
// tone curves alone: any lookup table takes precedence over them.
bool isMatrixShaperOnly(cmsHPROFILE h)
{
    static constexpr cmsTagSignature tables[] = {
        cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag,
        cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag, cmsSigBToD0Tag, cmsSigBToD1Tag,
        cmsSigBToD2Tag, cmsSigBToD3Tag};
    for (const cmsTagSignature tag : tables)
        if (cmsIsTag(h, tag))
            return false;
    // Having no lookup table is not enough: this also requires the colorants and tone curves
    // themselves to be there.
    return cmsIsMatrixShaper(h);
}

// sRGB's colorants as an ICC profile stores them (adapted to D50), from the built-in profile.
const std::array<cmsCIEXYZ, 3>& sRGBColorants()
{
    // Opens the built-in bytes directly instead of asking ColourSpace::sRGB(). Building that space
    // runs analyse and hasSRGBColours, which come here, so using it would re-enter its static
    // while it is still being initialised. A colorant that cannot be read stays zero.
    static const std::array<cmsCIEXYZ, 3> colorants = [] {
        std::array<cmsCIEXYZ, 3> xyz{};
        const auto bytes = builtInProfiles::sRGB();
        Profile h(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
        const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (std::size_t i = 0; i < xyz.size(); ++i)
            if (const auto* c = h ? static_cast<const cmsCIEXYZ*>(cmsReadTag(h.get(), tags[i])) : nullptr)
                xyz[i] = *c;
        return xyz;
    }();
    return colorants;
}

// Inverse of srgbToLinear. The threshold is the other curve's 0.04045 divided by 12.92.
double srgbFromLinear(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// Whether an RGB profile's colours are sRGB's, so closely that reading its
// pixels as sRGB (no conversion) changes nothing a viewer could see: the
// stored colorants within 0.0005 of sRGB's (the sRGB profiles cameras, phones
// and colour libraries embed differ by about 0.0002, from rounding and their
// adaptation matrices), the white with its adaptation undone within 0.001 in
// xy of D65, and each tone curve, read back through sRGB's encoding, within
// 0.003 (under an 8-bit level; a 26-point compact curve stays within 0.0025).
// A profile whose lookup tables lcms2 would use instead is judged by none of
// these and is not sRGB.
bool hasSRGBColours(cmsHPROFILE h, const ColourSpace::Chromaticities& c)
{
    constexpr double colorantTolerance = 0.0005, whiteTolerance = 0.001, curveTolerance = 0.003;
    // The lookup-table check comes first because colorants and curves say nothing about the result
    // when lcms2 would use a table instead.
    if (!isMatrixShaperOnly(h) || !near({c.whiteX, c.whiteY}, srgbPrimaries.white, whiteTolerance))
        return false;
    const cmsTagSignature colorantTags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* stored = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, colorantTags[i]));
        const cmsCIEXYZ& reference = sRGBColorants()[i];
        // Written as !(difference <= tolerance) so that a NaN also counts as a mismatch; a plain >
        // would let it pass.
        if (!stored || !(std::abs(stored->X - reference.X) <= colorantTolerance) ||
            !(std::abs(stored->Y - reference.Y) <= colorantTolerance) ||
            !(std::abs(stored->Z - reference.Z) <= colorantTolerance))
            return false;
    }
    for (auto tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h, tag));
        if (!curve)
            return false;
        // The comparison is made on encoded values, where an error in the shadows is not hidden by
        // small linear numbers. A pure 2.2 gamma at 0.75 decodes to about 0.531 and encodes back
        // to about 0.755, off by 0.005, so it is rejected.
        for (int i = 0; i <= 1024; ++i) {
            const double v = i / 1024.0;
            const double linear = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v));
            if (!(std::abs(srgbFromLinear(linear) - v) <= curveTolerance))
                return false;
        }
    }
    return true;
}

// Point-in-triangle with a small margin, in xy.
bool insideTriangle(XY p, XY a, XY b, XY c, double margin)
{
    // Signed distance of q from the line through p0 and p1, in xy units: the cross product divided
    // by the edge's length, positive to the left of the direction of travel. Dividing by the
    // length is what lets one margin serve all three edges.
    auto edge = [](XY p0, XY p1, XY q) {
        const double dx = p1.x - p0.x, dy = p1.y - p0.y;
        return (dx * (q.y - p0.y) - dy * (q.x - p0.x)) / std::hypot(dx, dy);
    };
    const double d1 = edge(a, b, p), d2 = edge(b, c, p), d3 = edge(c, a, p);
    // The sRGB triangle is counter-clockwise (red, green, blue), so inside is positive.
    return d1 >= -margin && d2 >= -margin && d3 >= -margin;
}

bool isWideGamut(const ColourSpace::Chromaticities& c)
{
    // An sRGB profile's primaries sit on the triangle's corners, where rounding could push them
    // slightly outside. The margin keeps such a profile from counting as wide.
    const double margin = 0.002;
    // One primary outside is enough. Adobe RGB's green (0.21, 0.71) lies about 0.030 beyond sRGB's
    // red-green edge, far more than the margin, so that space is wide although its red and blue
    // are sRGB's.
    for (XY p : {XY{c.redX, c.redY}, XY{c.greenX, c.greenY}, XY{c.blueX, c.blueY}})
        if (!insideTriangle(p, srgbPrimaries.red, srgbPrimaries.green, srgbPrimaries.blue, margin))
            return true;
    return false;
}

ColourSpace::Chromaticities toChromaticities(const Primaries& p)
{
    return {p.red.x, p.red.y, p.green.x, p.green.y, p.blue.x, p.blue.y, p.white.x, p.white.y};
}

// The two results are independent: a profile with unfamiliar primaries can be linear and still
// have no name.
struct Recognition {
    std::optional<std::string> name;
    bool linear = false;
};

// The sRGB name is given only to a profile whose colours are sRGB's (closer
// than the other names' tolerance), since a source of that name is read
// without conversion.
Recognition recogniseRGB(cmsHPROFILE h, const ColourSpace::Chromaticities& c, bool sRGBColours)
{
    struct Candidate {
        const Primaries* primaries;
        double (*curve)(double);
        std::string_view name;
        bool linear;
    };
    // Tried in order, and the first row whose primaries and curve both match wins. Rows with the
    // same primaries differ in their curve, so neither test is enough alone.
    static const Candidate candidates[] = {
        {&srgbPrimaries, srgbToLinear, names::sRGB, false},
        {&srgbPrimaries, linearCurve, names::linearSRGB, true},
        {&srgbPrimaries, bt709ToLinear, names::itur709, false},
        {&p3Primaries, srgbToLinear, names::displayP3, false},
        {&p3Primaries, linearCurve, "kCGColorSpaceLinearDisplayP3", true},
        {&adobePrimaries, adobeGamma, names::adobeRGB1998, false},
        {&rec2020Primaries, bt709ToLinear, names::itur2020, false},
        {&rec2020Primaries, linearCurve, "kCGColorSpaceLinearITUR_2020", true},
    };
    // A profile with sRGB's primaries and curve that failed the stricter check skips the first row
    // and matches no later one, so it stays unnamed and is converted like other profiles.
    for (const auto& candidate : candidates)
        if ((candidate.name != names::sRGB || sRGBColours) && samePrimaries(c, *candidate.primaries) &&
            allCurvesMatch(h, candidate.curve))
            return {std::string(candidate.name), candidate.linear};
    // No name fits, but linearity is still worth reporting because it depends on the curves alone.
    return {std::nullopt, allCurvesMatch(h, linearCurve)};
}

Recognition recogniseGrey(cmsHPROFILE h)
{
    // A grey profile without this tag gives null, which fails both comparisons and leaves an
    // unnamed, non-linear result.
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigGrayTRCTag));
    if (curveMatches(curve, gamma22))
        return {std::string(names::genericGrayGamma2_2), false};
    if (curveMatches(curve, linearCurve))
        return {std::string(names::linearGray), true};
    return {};
}

std::shared_ptr<const std::vector<std::uint8_t>> shareBytes(std::span<const std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

// ICC stores its numbers big-endian, whatever the machine's own order.
std::uint32_t bigEndian32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

// The header's size and the tag table against the bytes: the profile may be
// followed by padding, never cut short, and every tag lies inside it.
bool tagTableFits(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t headerBytes = 128;
    if (bytes.size() < headerBytes + 4)
        return false;
    // Held in 64 bits so that neither 12 * count nor offset + size can wrap round: both come from
    // 32-bit fields that may have any value.
    const std::uint64_t declared = bigEndian32(bytes.data());
    const std::uint64_t count = bigEndian32(bytes.data() + headerBytes);
    // The table starts after the 128-byte header and a 4-byte count, with 12 bytes for each tag.
    // Nine tags end at 128 + 4 + 108 = 240, and the declared size must reach at least that far.
    // Passing this also keeps the loop's reads inside the bytes.
    if (declared > bytes.size() || headerBytes + 4 + 12 * count > declared)
        return false;
    for (std::uint64_t tag = 0; tag < count; ++tag) {
        const std::uint8_t* entry = bytes.data() + headerBytes + 4 + 12 * tag;
        // An entry is a signature, an offset and a size, of four bytes each. Offsets count from
        // the start of the profile, so one below 128 would point into the header.
        const std::uint64_t offset = bigEndian32(entry + 4);
        const std::uint64_t size = bigEndian32(entry + 8);
        if (offset < headerBytes || offset + size > declared)
            return false;
    }
    return true;
}

// Whether lcms2 can turn the profile's grey or RGB data into sRGB; other models
// are converted by no one here and are not tried.
bool convertsToSRGB(cmsHPROFILE profile)
{
    cmsUInt32Number format = 0;
    switch (cmsGetColorSpace(profile)) {
    case cmsSigGrayData:
        format = TYPE_GRAY_FLT;
        break;
    case cmsSigRgbData:
        format = TYPE_RGB_FLT;
        break;
    default:
        // CMYK, Lab and the rest pass untried. analyse decides afterwards which of those models it
        // accepts.
        return true;
    }
    Profile sRGB(cmsCreate_sRGBProfile());
    if (!sRGB)
        return false;
    // What matters is whether the transform can be built, as no pixel is run through it. Skipping
    // the cache and the optimiser keeps the trial short.
    const std::unique_ptr<void, decltype(&cmsDeleteTransform)> transform(
        cmsCreateTransform(profile, format, sRGB.get(), TYPE_RGB_FLT, INTENT_PERCEPTUAL,
                           cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE),
        &cmsDeleteTransform);
    return transform != nullptr;
}

// Whether a profile's conversion is tried before it is used: the program's own
// built-in profiles are known to convert, and the trial (a transform built and
// dropped) took about a millisecond of the start-up of every process that reads
// an untagged image.
enum class ConversionTrial { needed, knownToConvert };

// Reads an ICC profile into the construction record; false when lcms2 cannot use it.
bool analyse(std::span<const std::uint8_t> bytes, bool recognise, ColourSpace::Private& p,
             ConversionTrial trial = ConversionTrial::needed)
{
    // Both checks run before lcms2 sees the bytes. Each return of false in this function comes
    // before the first write to p, so a failed call leaves the record as it was.
    if (bytes.size() > ColourSpace::largestProfile || !tagTableFits(bytes))
        return false;
    Profile h(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!h || (trial == ConversionTrial::needed && !convertsToSRGB(h.get())))
        return false;
    switch (cmsGetColorSpace(h.get())) {
    case cmsSigGrayData:
        p.model = ColourModel::monochrome;
        break;
    case cmsSigRgbData:
        p.model = ColourModel::rgb;
        break;
    case cmsSigCmykData:
        p.model = ColourModel::cmyk;
        break;
    case cmsSigLabData:
        p.model = ColourModel::lab;
        break;
    default:
        return false;
    }
    // Keeps the bytes as given, including padding after the declared end, so iccData returns what
    // was passed in and two copies that differ in padding compare unequal.
    p.icc = shareBytes(bytes);
    if (const auto* signal = static_cast<const cmsVideoSignalType*>(cmsReadTag(h.get(), cmsSigcicpTag)))
        p.cicp = CICP{signal->ColourPrimaries, signal->TransferCharacteristics, signal->MatrixCoefficients,
                      signal->VideoFullRangeFlag != 0};
    Recognition recognition;
    if (p.model == ColourModel::rgb) {
        p.chromaticities = readChromaticities(h.get());
        if (p.chromaticities) {
            p.wideGamut = isWideGamut(*p.chromaticities);
            // An HDR transfer in the cicp tag overrides what the curves say.
            p.sRGBColours = !(p.cicp && p.cicp->usesITUR2100TF()) && hasSRGBColours(h.get(), *p.chromaticities);
            // Has to follow the line that sets sRGBColours, because the sRGB name is granted on
            // that result.
            recognition = recogniseRGB(h.get(), *p.chromaticities, p.sRGBColours);
        }
    } else if (p.model == ColourModel::monochrome) {
        recognition = recogniseGrey(h.get());
    }
    p.linear = recognition.linear;
    // An HDR transfer makes a name based on the curves misleading, so none is given. With
    // recognise false the other fields are still filled and the name is left to the caller.
    if (recognise && !(p.cicp && p.cicp->usesITUR2100TF()))
        p.name = recognition.name;
    return true;
}

ColourSpace::Ptr make(const ColourSpace::Private& p) { return std::make_shared<const ColourSpace>(p); }

ColourSpace::Ptr builtIn(std::span<const std::uint8_t> bytes, std::string_view name, bool extended)
{
    ColourSpace::Private p;
    // Recognition is off because one profile serves several names: linear sRGB's bytes back both
    // the plain and the extended space. The caller's name and range are set afterwards.
    if (!analyse(bytes, false, p, ConversionTrial::knownToConvert))
        return nullptr;
    p.name = std::string(name);
    p.extendedRange = extended;
    return make(p);
}

std::optional<Primaries> primariesOfCode(std::uint8_t code)
{
    switch (code) {
    case 1:
        return srgbPrimaries;
    case 9:
        return rec2020Primaries;
    case 12:
        return p3Primaries;
    default:
        return std::nullopt;
    }
}

// Spaces built at run time are made once per name: their bytes are fixed anyway.
ColourSpace::Ptr cachedBuild(const std::string& key, const std::function<ColourSpace::Ptr()>& build)
{
    static std::mutex mutex;
    static std::map<std::string, ColourSpace::Ptr> cache;
    // Held through build() as well, so two threads asking for the same key cannot both build it.
    // The mutex is not recursive: a builder that came back here would deadlock.
    std::lock_guard lock(mutex);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    auto space = build();
    // A failed build is not stored, so the next request for the key tries again.
    if (space)
        cache.emplace(key, space);
    return space;
}

// The profile just written goes back through analyse, so chromaticities and gamut come from the
// stored bytes exactly as they would for an embedded profile. What the caller knows better (name,
// range, linearity, CICP) then replaces what was read. A null curve or a failed save arrives as
// empty bytes and gives null.
ColourSpace::Ptr synthesised(const Primaries& primaries, cmsToneCurve* curve, const std::string& description,
                             std::optional<std::string> name, bool extended, bool linear,
                             const std::optional<CICP>& cicp)
{
    const auto bytes = buildRGBProfile(primaries, curve, description, cicp);
    ColourSpace::Private p;
    if (bytes.empty() || !analyse(bytes, false, p))
        return nullptr;
    p.name = std::move(name);
    p.extendedRange = extended;
    p.linear = linear;
    p.cicp = cicp;
    return make(p);
}

const ColourSpace::Ptr& linearDisplayP3Extended()
{
    // Built on first use and kept for the life of the process. Unlike cachedBuild, a static also
    // keeps a null result, so a failure is not retried.
    static const ColourSpace::Ptr space = [] {
        Curve curve(cmsBuildGamma(nullptr, 1.0));
        return synthesised(p3Primaries, curve.get(), "Extended Linear Display P3",
                           std::string(names::extendedLinearDisplayP3), true, true, std::nullopt);
    }();
    return space;
}

const ColourSpace::Ptr& adobeRGB()
{
    static const ColourSpace::Ptr space = [] {
        Curve curve(cmsBuildGamma(nullptr, 563.0 / 256.0));
        return synthesised(adobePrimaries, curve.get(), "Adobe RGB (1998)", std::string(names::adobeRGB1998), false,
                           false, std::nullopt);
    }();
    return space;
}

const ColourSpace::Ptr& rec2020()
{
    static const ColourSpace::Ptr space = [] {
        Curve curve = parametricBT709();
        // Matrix code 0 means the samples are RGB itself, and true marks full range.
        return synthesised(rec2020Primaries, curve.get(), "ITU-R BT.2020", std::string(names::itur2020), false, false,
                           CICP{9, 1, 0, true});
    }();
    return space;
}

const ColourSpace::Ptr& rec709()
{
    static const ColourSpace::Ptr space = [] {
        Curve curve = parametricBT709();
        return synthesised(srgbPrimaries, curve.get(), "ITU-R BT.709", std::string(names::itur709), false, false,
                           CICP{1, 1, 0, true});
    }();
    return space;
}

ColourSpace::Ptr hdrSpace(std::uint8_t primariesCode, std::uint8_t transfer)
{
    const auto primaries = primariesOfCode(primariesCode);
    // Only PQ (16) and HLG (18) are HDR transfers here. Anything else gives null instead of a
    // space with the wrong curve.
    if (!primaries || (transfer != 16 && transfer != 18))
        return nullptr;
    // BT.709 primaries are allowed but have no name: codes 1 and 16 give an unnamed space cached
    // as hdr-1-16.
    std::optional<std::string> name;
    if (primariesCode == 9)
        name = std::string(transfer == 16 ? names::itur2100PQ : names::itur2100HLG);
    else if (primariesCode == 12)
        name = std::string(transfer == 16 ? names::displayP3PQ : names::displayP3HLG);
    const std::string key = "hdr-" + std::to_string(primariesCode) + "-" + std::to_string(transfer);
    // The lambda may capture locals by reference because cachedBuild runs it before returning and
    // never stores it.
    return cachedBuild(key, [&] {
        Curve curve = tabulated(transfer == 16 ? pqToLinear : hlgToLinear);
        const std::string description = std::string(transfer == 16 ? "PQ " : "HLG ") + std::to_string(primariesCode);
        return synthesised(*primaries, curve.get(), description, name, false, false,
                           CICP{primariesCode, transfer, 0, true});
    });
}

// Combinations with a well-known space return that shared object, so they carry its name. Other
// supported pairs, such as BT.2020 primaries with the sRGB transfer, are synthesised without a
// name, and unsupported ones give null.
ColourSpace::Ptr sdrSpaceOfCICP(std::uint8_t primariesCode, std::uint8_t transfer)
{
    if (primariesCode == 1 && transfer == 13)
        return ColourSpace::sRGB();
    if (primariesCode == 12 && transfer == 13)
        return ColourSpace::displayP3();
    if (primariesCode == 1 && transfer == 8)
        return ColourSpace::linearSRGB();
    // These four codes share one curve, so BT.2020 primaries with transfer 14 return the rec2020
    // space, whose own CICP says 1.
    const bool bt709Curve = transfer == 1 || transfer == 6 || transfer == 14 || transfer == 15;
    if (primariesCode == 1 && bt709Curve)
        return rec709();
    if (primariesCode == 9 && bt709Curve)
        return rec2020();
    const auto primaries = primariesOfCode(primariesCode);
    if (!primaries || (transfer != 13 && transfer != 8 && !bt709Curve))
        return nullptr;
    // The key uses the raw transfer code, so codes that share the BT.709 curve still get separate
    // entries, each reporting the code it was asked for.
    const std::string key = "sdr-" + std::to_string(primariesCode) + "-" + std::to_string(transfer);
    return cachedBuild(key, [&] {
        Curve curve = transfer == 13  ? parametricSRGB()
                      : transfer == 8 ? Curve(cmsBuildGamma(nullptr, 1.0))
                                      : parametricBT709();
        return synthesised(*primaries, curve.get(), "CICP " + key, std::nullopt, false, transfer == 8,
                           CICP{primariesCode, transfer, 0, true});
    });
}

} // namespace

// Returns the same object on every call, which lets operator== succeed on the address alone
// without comparing profile bytes.
const ColourSpace::Ptr& ColourSpace::sRGB()
{
    static const Ptr space = builtIn(builtInProfiles::sRGB(), names::sRGB, false);
    return space;
}

const ColourSpace::Ptr& ColourSpace::displayP3()
{
    static const Ptr space = builtIn(builtInProfiles::displayP3(), names::displayP3, false);
    return space;
}

const ColourSpace::Ptr& ColourSpace::genericGrayGamma2_2()
{
    static const Ptr space = builtIn(builtInProfiles::grayGamma22(), names::genericGrayGamma2_2, false);
    return space;
}

const ColourSpace::Ptr& ColourSpace::linearSRGB()
{
    static const Ptr space = builtIn(builtInProfiles::linearSRGB(), names::linearSRGB, false);
    return space;
}

const ColourSpace::Ptr& ColourSpace::extendedLinearSRGB()
{
    // Same bytes as linearSRGB. The name and the extended flag set the two apart, so they compare
    // unequal.
    static const Ptr space = builtIn(builtInProfiles::linearSRGB(), names::extendedLinearSRGB, true);
    return space;
}

// Same profile as genericGrayGamma2_2 but left without a name, so the two are not equal even
// though their bytes are.
const ColourSpace::Ptr& ColourSpace::deviceGrey()
{
    static const Ptr space = [] {
        Private p;
        analyse(builtInProfiles::grayGamma22(), false, p, ConversionTrial::knownToConvert);
        return make(p);
    }();
    return space;
}

ColourSpace::Ptr ColourSpace::named(std::string_view name)
{
    if (name == names::sRGB)
        return sRGB();
    if (name == names::displayP3)
        return displayP3();
    if (name == names::genericGrayGamma2_2)
        return genericGrayGamma2_2();
    if (name == names::linearSRGB)
        return linearSRGB();
    if (name == names::extendedLinearSRGB)
        return extendedLinearSRGB();
    if (name == names::adobeRGB1998)
        return adobeRGB();
    if (name == names::itur2020)
        return rec2020();
    if (name == names::itur709)
        return rec709();
    if (name == names::extendedLinearDisplayP3)
        return linearDisplayP3Extended();
    // The two arguments are the primaries code and the transfer code, here BT.2020 with PQ.
    if (name == names::itur2100PQ)
        return hdrSpace(9, 16);
    if (name == names::itur2100HLG)
        return hdrSpace(9, 18);
    if (name == names::displayP3PQ)
        return hdrSpace(12, 16);
    if (name == names::displayP3HLG)
        return hdrSpace(12, 18);
    struct Simple {
        std::string_view name;
        // A function rather than a span, so the bytes are fetched only when an entry is actually
        // built.
        std::span<const std::uint8_t> (*bytes)();
        bool extended;
    };
    static const Simple simple[] = {
        {names::linearGray, builtInProfiles::linearGray, false},
        {names::extendedSRGB, builtInProfiles::sRGB, true},
        {names::extendedDisplayP3, builtInProfiles::displayP3, true},
        {names::extendedGray, builtInProfiles::grayGamma22, true},
        {names::extendedLinearGray, builtInProfiles::linearGray, true},
    };
    // The name doubles as the cache key. It cannot meet the generated keys, which start with hdr-,
    // sdr- or linear-. A name found nowhere gives null.
    for (const auto& entry : simple)
        if (entry.name == name)
            return cachedBuild(std::string(name), [&] { return builtIn(entry.bytes(), entry.name, entry.extended); });
    return nullptr;
}

ColourSpace::Ptr ColourSpace::fromICCData(std::span<const std::uint8_t> bytes, bool recognise)
{
    Private p;
    if (!analyse(bytes, recognise, p))
        return nullptr;
    return make(p);
}

// Runs everything fromICCData does, including the trial conversion, and drops the record. A
// profile accepted here is one fromICCData would accept too.
bool ColourSpace::profileIsUsable(std::span<const std::uint8_t> bytes)
{
    Private p;
    return analyse(bytes, false, p);
}

ColourSpace::Ptr ColourSpace::indexed(Ptr base, std::vector<std::uint8_t> table)
{
    // An indexed base is refused, so palettes never nest, and operator== needs to go down one
    // level at most.
    if (!base || base->model() == ColourModel::indexed || base->model() == ColourModel::unknown || table.empty())
        return nullptr;
    const std::size_t components = static_cast<std::size_t>(base->componentCount());
    // The table must hold whole entries, and no more than an 8-bit index can reach. With an RGB
    // base, 768 bytes are 256 entries and pass; 770 is not a multiple of 3 and fails.
    if (components == 0 || table.size() % components != 0 || table.size() / components > 256)
        return nullptr;
    Private p;
    p.model = ColourModel::indexed;
    p.base = std::move(base);
    p.table = std::move(table);
    return make(p);
}

ColourSpace::Ptr ColourSpace::withCICP(const CICP& cicp, Ptr iccSpace)
{
    // With a profile, its bytes stay and the codes are laid over them. Without one, the codes
    // alone choose or build a space.
    if (iccSpace) {
        if (iccSpace->model() == ColourModel::indexed)
            return nullptr;
        // base and table are not copied because indexed spaces, the only ones that have them, were
        // refused above.
        Private p;
        p.model = iccSpace->model_;
        p.icc = iccSpace->icc_;
        p.chromaticities = iccSpace->chromaticities_;
        p.wideGamut = iccSpace->wideGamut_;
        p.extendedRange = iccSpace->extendedRange_;
        p.linear = iccSpace->linear_;
        p.sRGBColours = iccSpace->sRGBColours_ && !cicp.usesITUR2100TF();
        p.cicp = cicp;
        // An HDR transfer overrides what the profile's curves say, so an SDR name would mislead.
        if (!cicp.usesITUR2100TF())
            p.name = iccSpace->name_;
        // Under an HDR transfer the primaries come from the code too. A Display P3 profile tagged
        // with primaries 9 and transfer 16 ends up unnamed with BT.2020's chromaticities. A code
        // primariesOfCode does not know leaves the profile's own values in place.
        if (auto primaries = primariesOfCode(cicp.colourPrimaries); primaries && cicp.usesITUR2100TF()) {
            p.chromaticities = toChromaticities(*primaries);
            p.wideGamut = isWideGamut(*p.chromaticities);
        }
        return make(p);
    }
    if (cicp.usesITUR2100TF())
        return hdrSpace(cicp.colourPrimaries, cicp.transferCharacteristics);
    return sdrSpaceOfCICP(cicp.colourPrimaries, cicp.transferCharacteristics);
}

int ColourSpace::componentCount() const noexcept
{
    switch (model_) {
    case ColourModel::monochrome:
    // An indexed pixel is a single palette index. The number of components in a palette entry
    // comes from the base space.
    case ColourModel::indexed:
        return 1;
    case ColourModel::rgb:
    case ColourModel::lab:
        return 3;
    case ColourModel::cmyk:
        return 4;
    default:
        // Zero marks a model with no usable layout, and indexed refuses a base that reports it.
        return 0;
    }
}

// The span points into the shared bytes, so it is valid only while a space that holds them is
// alive. Indexed spaces have no profile and return an empty span.
std::span<const std::uint8_t> ColourSpace::iccData() const noexcept
{
    if (!icc_)
        return {};
    return *icc_;
}

bool ColourSpace::usesITUR2100TF() const noexcept { return cicp_ && cicp_->usesITUR2100TF(); }

ColourSpace::Ptr ColourSpace::extendedVariant() const
{
    if (model_ == ColourModel::indexed || model_ == ColourModel::unknown)
        return nullptr;
    if (extendedRange_)
        return std::make_shared<const ColourSpace>(*this);
    if (name_) {
        // Where a plain space has a named extended counterpart, that one is returned, so the
        // result carries the extended name and is shared.
        static const std::pair<std::string_view, std::string_view> pairs[] = {
            {names::sRGB, names::extendedSRGB},
            {names::displayP3, names::extendedDisplayP3},
            {names::linearSRGB, names::extendedLinearSRGB},
            {names::genericGrayGamma2_2, names::extendedGray},
            {names::linearGray, names::extendedLinearGray},
            {"kCGColorSpaceLinearDisplayP3", names::extendedLinearDisplayP3},
        };
        for (const auto& [plain, extended] : pairs)
            if (*name_ == plain)
                return named(extended);
    }
    // No counterpart by name: the copy keeps the profile and everything derived from it but drops
    // the name, which describes the range-limited space.
    Private p;
    p.model = model_;
    p.icc = icc_;
    p.cicp = cicp_;
    p.chromaticities = chromaticities_;
    p.wideGamut = wideGamut_;
    p.linear = linear_;
    p.sRGBColours = sRGBColours_;
    p.extendedRange = true;
    return make(p);
}

// Gives a space with the same primaries, a linear curve and extended range. Models other than grey
// and RGB, and RGB spaces without known chromaticities, give null.
ColourSpace::Ptr ColourSpace::extendedLinearVariant() const
{
    if (model_ == ColourModel::monochrome)
        return named(names::extendedLinearGray);
    if (model_ != ColourModel::rgb || !chromaticities_)
        return nullptr;
    const Chromaticities& c = *chromaticities_;
    // Primaries within samePrimaries' tolerance use the shared standard space, so small rounding
    // differences between profiles do not each add a profile to the cache.
    if (samePrimaries(c, srgbPrimaries))
        return extendedLinearSRGB();
    if (samePrimaries(c, p3Primaries))
        return linearDisplayP3Extended();
    const Primaries primaries{{c.redX, c.redY}, {c.greenX, c.greenY}, {c.blueX, c.blueY}, {c.whiteX, c.whiteY}};
    char key[160];
    // Eight numbers at six decimals identify the space; ordinary values take 6 + 8 × 9 = 78
    // characters, well inside the buffer. Primaries that agree to six decimals share the space
    // built for the first of them.
    std::snprintf(key, sizeof key, "linear-%.6f-%.6f-%.6f-%.6f-%.6f-%.6f-%.6f-%.6f", c.redX, c.redY, c.greenX, c.greenY,
                  c.blueX, c.blueY, c.whiteX, c.whiteY);
    return cachedBuild(key, [&] {
        Curve curve(cmsBuildGamma(nullptr, 1.0));
        return synthesised(primaries, curve.get(), "Extended linear RGB", std::nullopt, true, true, std::nullopt);
    });
}

// Compares what defines a space: model, name, range, CICP, palette, profile bytes and base. The
// cheap fields come before the byte comparison. Derived values such as chromaticities and gamut
// are not compared, so a new defining field has to be added here.
bool operator==(const ColourSpace& a, const ColourSpace& b) noexcept
{
    if (&a == &b)
        return true;
    if (a.model_ != b.model_ || a.name_ != b.name_ || a.extendedRange_ != b.extendedRange_ || a.cicp_ != b.cicp_ ||
        a.table_ != b.table_)
        return false;
    const auto ia = a.iccData(), ib = b.iccData();
    if (!std::equal(ia.begin(), ia.end(), ib.begin(), ib.end()))
        return false;
    // Both must have a base or neither: the last line dereferences b's base on the strength of
    // a's.
    if (static_cast<bool>(a.base_) != static_cast<bool>(b.base_))
        return false;
    return !a.base_ || *a.base_ == *b.base_;
}

// Row-major inverse by cofactors over the determinant. For a diagonal of 2, 4, 5 the determinant
// is 40 and out[0] is 20 / 40 = 0.5. out must not be the same array as m, because later lines
// still read entries of m that earlier ones would have overwritten.
bool invert3(const double m[9], double out[9])
{
    const double det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    // The negated comparison also rejects a NaN determinant. out is left unwritten on failure, so
    // callers must test the result before using it.
    if (!(std::abs(det) > 1e-12))
        return false;
    out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

} // namespace veltrane::platform
