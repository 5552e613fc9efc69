/*
 * Checks ColourSpace against ICC profiles that are mostly built in memory with Little CMS, and
 * against a few installed ones. Small helpers turn primaries and tone curves into profile bytes,
 * or rewrite one tag of existing bytes. Table-driven tests then pass those bytes, built-in names,
 * CICP code points or palettes to the ColourSpace factories and compare the name, model, gamut,
 * range and HDR answers. Where rows hold a function instead of bytes, the profile is built only
 * when its row runs, so a failure while building it is reported under that row's label.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "tests/support/ICCProfiles.h"

using namespace veltrane::platform;
namespace names = veltrane::platform::colourSpaceNames;

namespace {

// Chromaticities in the xyY form Little CMS takes, with Y set to 1 throughout, so rgbProfile can
// pass both members by address without converting them.
struct Primaries {
    cmsCIExyY white;
    cmsCIExyYTRIPLE rgb;
};

// Adobe differs from sRGB only in its green primary and Display P3 in red and green, while all the
// sets share one white point. A recognition that skipped a primary could therefore mix them up.
const Primaries srgb{{0.3127, 0.3290, 1}, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}};
const Primaries p3{{0.3127, 0.3290, 1}, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}};
const Primaries adobe{{0.3127, 0.3290, 1}, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}};
const Primaries rec2020{{0.3127, 0.3290, 1}, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}};
// sRGB with its red primary 0.003 inwards: within the tolerance that names
// other spaces, but a conversion from it changes colours visibly.
const Primaries nearSRGB{{0.3127, 0.3290, 1}, {{0.637, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}};
// Primaries of no well-known space, all inside the sRGB triangle.
const Primaries narrow{{0.3127, 0.3290, 1}, {{0.60, 0.34, 1}, {0.31, 0.55, 1}, {0.16, 0.09, 1}}};

// Little CMS is given no count, so p must hold as many values as the curve type reads: five for
// type 4, in the order g, a, b, c, d.
cmsToneCurve* parametric(int type, std::vector<double> p)
{
    return cmsBuildParametricToneCurve(nullptr, type, p.data());
}
// Type 4 gives (a·x + b)^g from d upwards and c·x below it, which turns encoded values into linear
// ones. At the joint, 0.04045 / 12.92 is about 0.00313.
cmsToneCurve* srgbCurve() { return parametric(4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}); }
// The decoding direction again: the linear part ends at the encoded value 0.081, which is 0.081 /
// 4.5 = 0.018 in linear light.
cmsToneCurve* bt709Curve() { return parametric(4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}); }
cmsToneCurve* gammaCurve(double g) { return cmsBuildGamma(nullptr, g); }

// The compact sRGB profiles in the wild store a short sampled curve instead of the formula.
cmsToneCurve* sampledSRGB(int points)
{
    // points must be at least 2, because the loop divides by points - 1.
    std::vector<cmsUInt16Number> table(points);
    for (int i = 0; i < points; ++i) {
        const double v = static_cast<double>(i) / (points - 1);
        const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        // Scaled to the full 16-bit range and rounded to nearest. With 26 points, entry 1 has v =
        // 0.04, still on the linear part, and is stored as 0.04 / 12.92 * 65535 = 203; entry 25
        // has v = 1 and is stored as 65535.
        table[i] = static_cast<cmsUInt16Number>(std::lround(l * 65535));
    }
    return cmsBuildTabulatedToneCurve16(nullptr, points, table.data());
}

std::vector<std::uint8_t> save(cmsHPROFILE h, double version) { return veltrane::testing::savedProfile(h, version); }

// Takes over the curve and frees it, so each call needs a newly built one; passing the same curve
// to two calls would free it twice. The cicp tag is written only when one is given.
std::vector<std::uint8_t> rgbProfile(const Primaries& p, cmsToneCurve* curve, double version = 4.3,
                                     const cmsVideoSignalType* cicp = nullptr)
{
    // One curve serves all three channels and is freed once. That can happen before the profile is
    // saved, because Little CMS stores its own copy.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&p.white, &p.rgb, curves);
    cmsFreeToneCurve(curve);
    if (cicp)
        cmsWriteTag(h, cmsSigcicpTag, cicp);
    return save(h, version);
}

// Frees the curve just as rgbProfile does. The white is D50, the white of the ICC connection
// space, so no adaptation is involved.
std::vector<std::uint8_t> greyProfile(cmsToneCurve* curve)
{
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return save(h, 4.3);
}

// Copies the bytes, so the result outlives the temporary space that many callers pass in. The
// space must not be null, as it is dereferenced unchecked.
std::vector<std::uint8_t> bytesOf(const ColourSpace::Ptr& space)
{
    return {space->iccData().begin(), space->iccData().end()};
}

} // namespace

// Looks up each built-in space by name, compares its properties with the table, then builds a
// second space from its ICC bytes and expects the same model, gamut and HDR answer from that.
TEST(ColourSpace, BuiltInSpacesByName)
{
    struct Row {
        std::string_view name;
        ColourModel model;
        bool wide, extended, linear, hdr;
    };
    const Row rows[] = {
        {names::sRGB, ColourModel::rgb, false, false, false, false},
        {names::displayP3, ColourModel::rgb, true, false, false, false},
        {names::genericGrayGamma2_2, ColourModel::monochrome, false, false, false, false},
        {names::linearSRGB, ColourModel::rgb, false, false, true, false},
        {names::extendedSRGB, ColourModel::rgb, false, true, false, false},
        {names::extendedLinearSRGB, ColourModel::rgb, false, true, true, false},
        {names::extendedDisplayP3, ColourModel::rgb, true, true, false, false},
        {names::extendedLinearDisplayP3, ColourModel::rgb, true, true, true, false},
        {names::extendedGray, ColourModel::monochrome, false, true, false, false},
        {names::extendedLinearGray, ColourModel::monochrome, false, true, true, false},
        {names::adobeRGB1998, ColourModel::rgb, true, false, false, false},
        {names::itur2020, ColourModel::rgb, true, false, false, false},
        {names::itur709, ColourModel::rgb, false, false, false, false},
        {names::itur2100PQ, ColourModel::rgb, true, false, false, true},
        {names::itur2100HLG, ColourModel::rgb, true, false, false, true},
        {names::displayP3PQ, ColourModel::rgb, true, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        const auto space = ColourSpace::named(row.name);
        // The space is dereferenced from here on, so a null one has to end the test. Rows after it
        // are then not run, and the trace tells which name failed.
        ASSERT_TRUE(space);
        EXPECT_EQ(space->name(), std::string(row.name));
        EXPECT_EQ(space->model(), row.model);
        EXPECT_EQ(space->isWideGamutRGB(), row.wide);
        EXPECT_EQ(space->usesExtendedRange(), row.extended);
        EXPECT_EQ(space->isLinear(), row.linear);
        EXPECT_EQ(space->isHDR(), row.hdr);
        // Needs no column of its own: the HDR rows are exactly those with a PQ or HLG curve.
        EXPECT_EQ(space->usesITUR2100TF(), row.hdr);
        EXPECT_FALSE(space->iccData().empty());
        // The same name gives the same bytes every time.
        EXPECT_EQ(bytesOf(ColourSpace::named(row.name)), bytesOf(space));
        // The bytes themselves describe the space again (extended range is a flag, not in the bytes),
        // through the trial conversion that built-in spaces are spared.
        const auto reread = ColourSpace::fromICCData(space->iccData());
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->model(), row.model);
        EXPECT_EQ(reread->isWideGamutRGB(), row.wide);
        EXPECT_EQ(reread->isHDR(), row.hdr);
    }
    // An unknown name gives null and not a default such as sRGB, so callers have to check the
    // result.
    EXPECT_FALSE(ColourSpace::named("kCGColorSpaceNoSuchSpace"));
    EXPECT_FALSE(ColourSpace::named(""));
}

// The names must follow from primaries and curves. The same space is therefore built as version 2
// and version 4, and with a formula and with sampled curves, and has to get the same name each
// time.
TEST(ColourSpace, RecognisesWellKnownEmbeddedProfiles)
{
    struct Row {
        const char* label;
        std::function<std::vector<std::uint8_t>()> bytes;
        // Empty where the profile is usable but matches no well-known space; such a row still
        // expects a space, only without a name.
        std::optional<std::string> name;
        ColourModel model;
        // Follows from the primaries and not from the name: Adobe primaries with the sRGB curve
        // get no name but still count as wide.
        bool wide;
    };
    // The Adobe RGB row uses 563 / 256 = 2.19921875, the exact gamma of that space, which is not
    // quite 2.2.
    const Row rows[] = {
        {"sRGB v4 formula", [] { return rgbProfile(srgb, srgbCurve()); }, std::string(names::sRGB), ColourModel::rgb,
         false},
        {"sRGB v2", [] { return rgbProfile(srgb, srgbCurve(), 2.1); }, std::string(names::sRGB), ColourModel::rgb,
         false},
        {"sRGB compact 26-point curve", [] { return rgbProfile(srgb, sampledSRGB(26)); }, std::string(names::sRGB),
         ColourModel::rgb, false},
        {"sRGB 1024-point curve", [] { return rgbProfile(srgb, sampledSRGB(1024), 2.1); }, std::string(names::sRGB),
         ColourModel::rgb, false},
        {"Display P3", [] { return rgbProfile(p3, srgbCurve()); }, std::string(names::displayP3), ColourModel::rgb,
         true},
        {"Display P3 v2", [] { return rgbProfile(p3, srgbCurve(), 2.1); }, std::string(names::displayP3),
         ColourModel::rgb, true},
        {"Adobe RGB (1998)", [] { return rgbProfile(adobe, gammaCurve(563.0 / 256)); },
         std::string(names::adobeRGB1998), ColourModel::rgb, true},
        {"Rec. 2020", [] { return rgbProfile(rec2020, bt709Curve()); }, std::string(names::itur2020), ColourModel::rgb,
         true},
        {"linear sRGB", [] { return rgbProfile(srgb, gammaCurve(1.0)); }, std::string(names::linearSRGB),
         ColourModel::rgb, false},
        {"grey gamma 2.2", [] { return greyProfile(gammaCurve(2.2)); }, std::string(names::genericGrayGamma2_2),
         ColourModel::monochrome, false},
        {"grey linear", [] { return greyProfile(gammaCurve(1.0)); }, std::string(names::linearGray),
         ColourModel::monochrome, false},
        // Near misses keep no name: a gamma 1.8 grey, sRGB primaries with gamma 1.8, unknown primaries.
        {"grey gamma 1.8", [] { return greyProfile(gammaCurve(1.8)); }, std::nullopt, ColourModel::monochrome, false},
        {"sRGB primaries, gamma 1.8", [] { return rgbProfile(srgb, gammaCurve(1.8)); }, std::nullopt, ColourModel::rgb,
         false},
        {"Adobe primaries, sRGB curve", [] { return rgbProfile(adobe, srgbCurve()); }, std::nullopt, ColourModel::rgb,
         true},
        {"unknown narrow primaries", [] { return rgbProfile(narrow, srgbCurve()); }, std::nullopt, ColourModel::rgb,
         false},
        {"near sRGB, red 0.003 off", [] { return rgbProfile(nearSRGB, srgbCurve()); }, std::nullopt, ColourModel::rgb,
         false},
        {"Lab", [] { return save(cmsCreateLab4Profile(nullptr), 4.3); }, std::nullopt, ColourModel::lab, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto bytes = row.bytes();
        const auto space = ColourSpace::fromICCData(bytes);
        ASSERT_TRUE(space);
        EXPECT_EQ(space->name(), row.name);
        EXPECT_EQ(space->model(), row.model);
        EXPECT_EQ(space->isWideGamutRGB(), row.wide);
        EXPECT_FALSE(space->isHDR());
        EXPECT_FALSE(space->usesExtendedRange());
        // A recognised profile keeps its own embedded bytes; they are not replaced by those of the
        // built-in space whose name it gets.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), space->iccData().begin(), space->iccData().end()));
        // Without recognition the same bytes give an unnamed space that is not equal.
        const auto unnamed = ColourSpace::fromICCData(bytes, false);
        ASSERT_TRUE(unnamed);
        EXPECT_FALSE(unnamed->name());
        // Equality takes the name into account. In rows without a name both spaces are unnamed
        // with identical bytes and must be equal; in the other rows identical bytes must still
        // compare unequal.
        EXPECT_EQ(*unnamed == *space, !row.name.has_value());
    }
}

namespace {

// The bytes of a profile with one tag rewritten by edit, saved at the profile's own version.
std::vector<std::uint8_t> edited(const std::vector<std::uint8_t>& bytes, const std::function<void(cmsHPROFILE)>& edit)
{
    cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    edit(h);
    // The version decides how Little CMS encodes some tags, so saving at another one could change
    // more than the tag that was edited.
    return save(h, cmsGetProfileVersion(h));
}

// Shifts only X, in the units of the stored XYZ value. ICC keeps these in steps of 1/65536, so
// even the smallest shift used below, 0.0004, is about 26 steps and survives saving.
std::vector<std::uint8_t> movedColorant(const std::vector<std::uint8_t>& bytes, cmsTagSignature tag, double dx)
{
    return edited(bytes, [&](cmsHPROFILE h) {
        // Copied before the change, because the pointer belongs to the profile and cmsWriteTag
        // releases the stored value it replaces.
        cmsCIEXYZ colorant = *static_cast<const cmsCIEXYZ*>(cmsReadTag(h, tag));
        colorant.X += dx;
        cmsWriteTag(h, tag, &colorant);
    });
}

std::vector<std::uint8_t> lcmsSRGB(double version)
{
    return save(cmsCreate_sRGBProfile(), version);
}

std::vector<std::uint8_t> installedProfile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Recorded without stopping, so the remaining rows still run. In rows that expect a
        // profile not to be sRGB the substitute bytes pass the checks, and this failure is then
        // the only sign of the missing file.
        ADD_FAILURE() << path << " is missing (scripts/install-deps installs it)";
        return bytesOf(ColourSpace::displayP3()); // no sRGB: the row fails where it expects one
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The largest change, in 0…1 encoded sRGB, that Little CMS makes converting
// colours of a 17-level grid from the profile into the built-in sRGB:
// what reading the profile's pixels unconverted leaves out.
double largestChangeIntoSRGB(const std::vector<std::uint8_t>& bytes)
{
    // The bytes must hold an RGB profile, since the transform reads its input as three floats per
    // pixel.
    cmsHPROFILE from = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    const auto builtIn = ColourSpace::sRGB()->iccData();
    cmsHPROFILE to = cmsOpenProfileFromMem(builtIn.data(), static_cast<cmsUInt32Number>(builtIn.size()));
    // Relative colorimetric maps white to white and leaves the media white tag out of the result,
    // so a profile with a D65 media white is compared by its colours alone.
    cmsHTRANSFORM transform =
        cmsCreateTransform(from, TYPE_RGB_FLT, to, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    double largest = 0;
    for (int r = 0; r <= 16; ++r)
        for (int g = 0; g <= 16; ++g)
            for (int b = 0; b <= 16; ++b) {
                // Sixteenths are exact in a float, so the input adds no rounding of its own to the
                // measured change. The grid has 17 * 17 * 17 = 4913 colours.
                const float in[3] = {r / 16.0f, g / 16.0f, b / 16.0f};
                float out[3];
                cmsDoTransform(transform, in, out, 1);
                // The target is the built-in sRGB, so a profile with the same colours would return
                // its input and the difference would be close to 0. Results outside 0…1 are
                // clamped first, as encoded pixels could not hold them.
                for (int c = 0; c < 3; ++c)
                    largest = std::max(largest, std::abs(static_cast<double>(std::clamp(out[c], 0.0f, 1.0f)) - in[c]));
            }
    cmsDeleteTransform(transform);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return largest;
}

} // namespace

// Whether a profile's colours are sRGB's is decided by its colorants, white
// and curves, not by its bytes or description: the sRGB profiles cameras,
// phones and colour libraries embed are sRGB; anything a conversion would
// visibly change is not. Only such a profile is given the sRGB name.
TEST(ColourSpace, SRGBColoursByColorantsWhiteAndCurves)
{
    // Accepted as it is in one row, and the base of two others that each rewrite one tag and
    // expect a refusal. The rows capture it by reference, so it has to be declared before them and
    // outlive the loop.
    const std::vector<std::uint8_t> foreign = veltrane::testing::foreignSRGBProfile();
    struct Row {
        const char* label;
        std::function<std::vector<std::uint8_t>()> bytes;
        bool sRGB;
    };
    // Several rows fence in the tolerance from both sides: a red colorant 0.0004 off is still sRGB
    // and one 0.001 off is not; a 26-point curve is accepted and a 16-point one refused. A changed
    // tolerance has to stay between these pairs.
    const Row rows[] = {
        {"the built-in sRGB", [] { return bytesOf(ColourSpace::sRGB()); }, true},
        {"Little CMS's sRGB, version 4", [] { return lcmsSRGB(4.3); }, true},
        {"Little CMS's sRGB, version 2", [] { return lcmsSRGB(2.1); }, true},
        {"sRGB from primaries, version 4", [] { return rgbProfile(srgb, srgbCurve()); }, true},
        {"sRGB, a compact 26-point curve", [] { return rgbProfile(srgb, sampledSRGB(26)); }, true},
        {"sRGB, version 2 with a D65 media white and colord's colorants", [&] { return foreign; }, true},
        {"colord's sRGB (version 4, parametric curves)",
         [] { return installedProfile("/usr/share/color/icc/colord/sRGB.icc"); }, true},
        {"icc-profiles-free's sRGB (version 2, 1024-point curves)",
         [] { return installedProfile("/usr/share/color/icc/sRGB.icc"); }, true},
        {"Ghostscript's sRGB (the colorants of the common version 2 sRGB IEC61966-2.1)",
         [] { return installedProfile("/usr/share/color/icc/ghostscript/srgb.icc"); }, true},
        {"a red colorant 0.0004 off", [] { return movedColorant(bytesOf(ColourSpace::sRGB()), cmsSigRedColorantTag, 0.0004); },
         true},
        {"a red colorant 0.001 off", [] { return movedColorant(bytesOf(ColourSpace::sRGB()), cmsSigRedColorantTag, 0.001); },
         false},
        {"a blue colorant 0.002 off",
         [] { return movedColorant(bytesOf(ColourSpace::sRGB()), cmsSigBlueColorantTag, -0.002); }, false},
        {"a D50 media white", [&] {
             // Only the media white tag is replaced here, so this row shows that the white counts
             // even when the colorants and curves are those of an accepted profile.
             return edited(foreign, [](cmsHPROFILE h) { cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()); });
         }, false},
        {"sRGB primaries, gamma 2.2", [] { return rgbProfile(srgb, gammaCurve(2.2)); }, false},
        {"sRGB, a 16-point curve (over a level off)", [] { return rgbProfile(srgb, sampledSRGB(16)); }, false},
        {"sRGB, one curve gamma 2.2", [&] {
             return edited(foreign, [](cmsHPROFILE h) {
                 // Only the green curve is written. A check that looked at the red curve alone
                 // would still take this profile for sRGB.
                 cmsToneCurve* curve = gammaCurve(2.2);
                 cmsWriteTag(h, cmsSigGreenTRCTag, curve);
                 cmsFreeToneCurve(curve);
             });
         }, false},
        {"sRGB with a lookup table Little CMS reads instead", [] {
             return edited(bytesOf(ColourSpace::sRGB()), [](cmsHPROFILE h) {
                 // An identity table: curves given as null are linear. The colorants and curves of
                 // the profile are still sRGB's, but Little CMS prefers an AToB0 table to them, so
                 // they no longer say how the pixels are converted.
                 cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
                 cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
                 cmsWriteTag(h, cmsSigAToB0Tag, lut);
                 // Frees the stage as well, which belongs to the pipeline since it was inserted.
                 // The profile holds its own copy from cmsWriteTag.
                 cmsPipelineFree(lut);
             });
         }, false},
        {"sRGB with a PQ cicp tag", [] {
             // Transfer 16 is PQ. The colorants and curves are sRGB's, so the tag alone has to
             // turn the verdict.
             const cmsVideoSignalType pq{1, 16, 0, 1};
             return rgbProfile(srgb, srgbCurve(), 4.3, &pq);
         }, false},
        {"BT.709 (sRGB primaries, the BT.709 curve)", [] { return bytesOf(ColourSpace::named(names::itur709)); }, false},
        {"linear sRGB", [] { return bytesOf(ColourSpace::linearSRGB()); }, false},
        {"Display P3", [] { return bytesOf(ColourSpace::displayP3()); }, false},
        {"Adobe RGB (1998), built in", [] { return bytesOf(ColourSpace::named(names::adobeRGB1998)); }, false},
        {"colord's Adobe RGB (1998)",
         [] { return installedProfile("/usr/share/color/icc/colord/AdobeRGB1998.icc"); }, false},
        {"icc-profiles-free's Adobe RGB (1998) compatible",
         [] { return installedProfile("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"); }, false},
        {"grey gamma 2.2", [] { return bytesOf(ColourSpace::genericGrayGamma2_2()); }, false},
        {"grey with the sRGB curve", [] { return greyProfile(srgbCurve()); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto bytes = row.bytes();
        const auto space = ColourSpace::fromICCData(bytes);
        ASSERT_TRUE(space);
        EXPECT_EQ(space->hasSRGBColours(), row.sRGB);
        // The name follows the verdict, so planning by the inspected name and
        // preparing by the colours agree.
        EXPECT_EQ(space->name() == std::string(names::sRGB), row.sRGB);
        // Unrecognised bytes have the same colours; so has their extended variant.
        EXPECT_EQ(ColourSpace::fromICCData(bytes, false)->hasSRGBColours(), row.sRGB);
        // The variant is dereferenced unchecked, so each row, grey ones included, relies on its
        // space having one.
        EXPECT_EQ(space->extendedVariant()->hasSRGBColours(), row.sRGB);
        // What reading such a profile unconverted leaves out stays under about
        // two 8-bit levels, in the darkest channel of a saturated colour.
        if (row.sRGB) {
            // The limit is about 0.0078 on the 0…1 scale. It is measured for accepted rows only;
            // the refused ones include grey profiles, which cannot feed the RGB transform.
            EXPECT_LT(largestChangeIntoSRGB(bytes), 2.0 / 255);
        }
    }
    EXPECT_TRUE(ColourSpace::named(names::extendedSRGB)->hasSRGBColours());
    // An extended range alone keeps sRGB's colours, as the line before shows, but linear values
    // are not sRGB's encoded ones even with the same primaries.
    EXPECT_FALSE(ColourSpace::named(names::extendedLinearSRGB)->hasSRGBColours());
    // The profile passed in is the built-in sRGB, so the PQ transfer has to outrank it.
    EXPECT_FALSE(ColourSpace::withCICP({1, 16, 0, true}, ColourSpace::sRGB())->hasSRGBColours());
    EXPECT_TRUE(ColourSpace::withCICP({1, 13, 0, true})->hasSRGBColours());
    EXPECT_FALSE(ColourSpace::indexed(ColourSpace::sRGB(), {0, 0, 0})->hasSRGBColours())
        << "a palette's colours are its base's, read through the palette";
}

TEST(ColourSpace, RefusesBytesThatAreNoUsableProfile)
{
    std::vector<std::uint8_t> truncated = bytesOf(ColourSpace::sRGB());
    // Shorter than the 128-byte header of an ICC profile, so not even the header is complete.
    truncated.resize(100);
    // Long enough for a header, so here the content has to be refused and not the length.
    std::vector<std::uint8_t> garbage(600, 0x5A);
    for (const auto& bytes : {std::vector<std::uint8_t>{}, truncated, garbage})
        EXPECT_FALSE(ColourSpace::fromICCData(bytes));
}

TEST(ColourSpace, CICPFactsMakeHDRSpaces)
{
    struct Row {
        CICP cicp;
        std::optional<std::string> name;
        bool hdr, wide;
    };
    // The first two numbers are the H.273 primaries and transfer: 1, 9 and 12 are the primaries of
    // BT.709, BT.2020 and Display P3, 16 and 18 the PQ and HLG curves. 1/16 is a valid HDR space
    // without a name, so HDR must not be deduced from the name.
    const Row rows[] = {
        {{9, 16, 0, true}, std::string(names::itur2100PQ), true, true},
        {{9, 18, 0, true}, std::string(names::itur2100HLG), true, true},
        {{12, 16, 0, true}, std::string(names::displayP3PQ), true, true},
        {{12, 18, 0, true}, std::string(names::displayP3HLG), true, true},
        {{1, 16, 0, true}, std::nullopt, true, false},
        {{1, 13, 0, true}, std::string(names::sRGB), false, false},
        {{12, 13, 0, true}, std::string(names::displayP3), false, true},
        {{1, 8, 0, true}, std::string(names::linearSRGB), false, false},
        {{9, 1, 0, true}, std::string(names::itur2020), false, true},
        {{1, 1, 0, true}, std::string(names::itur709), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.cicp.colourPrimaries) + "/" + std::to_string(row.cicp.transferCharacteristics));
        const auto space = ColourSpace::withCICP(row.cicp);
        ASSERT_TRUE(space);
        EXPECT_EQ(space->name(), row.name);
        EXPECT_EQ(space->isHDR(), row.hdr);
        EXPECT_EQ(space->usesITUR2100TF(), row.hdr);
        EXPECT_EQ(space->isWideGamutRGB(), row.wide);
        // The facts travel inside the ICC bytes, so a re-read file is HDR again.
        if (row.hdr) {
            const auto reread = ColourSpace::fromICCData(space->iccData());
            ASSERT_TRUE(reread);
            EXPECT_TRUE(reread->isHDR());
            // The whole set of facts has to come back from the bytes, not just the HDR answer.
            EXPECT_EQ(reread->cicp(), row.cicp);
        }
    }
    // Code points this stand-in cannot build.
    EXPECT_FALSE(ColourSpace::withCICP({22, 16, 0, true}));
    // Primaries 1 work in the rows above, so it is transfer 5 that is refused here; in the line
    // before, transfer 16 is known and primaries 22 are not.
    EXPECT_FALSE(ColourSpace::withCICP({1, 5, 0, true}));

    // A PNG with both iCCP and cICP: the profile's bytes, the chunk's facts, no SDR name.
    const auto pq = ColourSpace::withCICP({9, 16, 0, true}, ColourSpace::sRGB());
    ASSERT_TRUE(pq);
    EXPECT_TRUE(pq->isHDR());
    EXPECT_FALSE(pq->name());
    // Wide because of primaries 9 in the chunk, although the profile itself is sRGB.
    EXPECT_TRUE(pq->isWideGamutRGB());
    // Unlike in the rows above, the facts are not in the bytes here: these are plain sRGB bytes,
    // which read back as a space that is not HDR. Whoever stores them has to carry the CICP facts
    // separately.
    EXPECT_EQ(bytesOf(pq), bytesOf(ColourSpace::sRGB()));
    const auto sdr = ColourSpace::withCICP({1, 13, 0, true}, ColourSpace::sRGB());
    // Facts that agree with the profile leave its name in place.
    EXPECT_EQ(sdr->name(), std::string(names::sRGB));
    EXPECT_FALSE(sdr->isHDR());

    // An embedded profile with a cicp tag.
    const cmsVideoSignalType hlg{9, 18, 0, 1};
    const auto tagged = ColourSpace::fromICCData(rgbProfile(rec2020, bt709Curve(), 4.3, &hlg));
    ASSERT_TRUE(tagged);
    EXPECT_TRUE(tagged->isHDR());
    // Without the tag, the same primaries and curve are recognised as itur2020. The tag has to
    // withdraw that name, or HDR pixels would pass for SDR ones.
    EXPECT_FALSE(tagged->name());
}

TEST(ColourSpace, IndexedSpaces)
{
    // Two entries of three bytes each, black and white, since the base has three channels.
    const auto palette = ColourSpace::indexed(ColourSpace::sRGB(), {0, 0, 0, 255, 255, 255});
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->model(), ColourModel::indexed);
    EXPECT_EQ(palette->baseSpace(), ColourSpace::sRGB());
    // Counts bytes and not entries: 2 * 3 = 6.
    EXPECT_EQ(palette->colourTable().size(), 6u);
    EXPECT_TRUE(palette->iccData().empty());
    EXPECT_FALSE(palette->name());
    // Palettes are equal when base and table are equal, even if built separately. The next two
    // lines change one table byte and then the base, and each change must be noticed.
    EXPECT_EQ(*palette, *ColourSpace::indexed(ColourSpace::sRGB(), {0, 0, 0, 255, 255, 255}));
    EXPECT_FALSE(*palette == *ColourSpace::indexed(ColourSpace::sRGB(), {0, 0, 0, 255, 255, 254}));
    EXPECT_FALSE(*palette == *ColourSpace::indexed(ColourSpace::displayP3(), {0, 0, 0, 255, 255, 255}));
    // A palette has no variants, so unlike for the other spaces tested here the result is null and
    // has to be checked.
    EXPECT_FALSE(palette->extendedVariant());
    EXPECT_FALSE(palette->extendedLinearVariant());

    // A grey base takes one byte per entry, so 256 bytes are 256 entries, the most an 8-bit index
    // can reach; one more is refused.
    EXPECT_TRUE(ColourSpace::indexed(ColourSpace::genericGrayGamma2_2(), std::vector<std::uint8_t>(256, 7)));
    EXPECT_FALSE(ColourSpace::indexed(ColourSpace::genericGrayGamma2_2(), std::vector<std::uint8_t>(257, 7)));
    // Each of these is refused with null: no base, no entries, a table that is not a whole number
    // of entries (4 bytes for a three-channel base), and a palette as the base of another.
    EXPECT_FALSE(ColourSpace::indexed(nullptr, {1, 2, 3}));
    EXPECT_FALSE(ColourSpace::indexed(ColourSpace::sRGB(), {}));
    EXPECT_FALSE(ColourSpace::indexed(ColourSpace::sRGB(), {1, 2, 3, 4}));
    EXPECT_FALSE(ColourSpace::indexed(palette, {1}));
}

TEST(ColourSpace, ExtendedAndLinearVariants)
{
    struct Row {
        ColourSpace::Ptr space;
        std::optional<std::string> extended;
        std::optional<std::string> extendedLinear;
    };
    // An empty name means the variant exists but is no well-known space, as for Adobe RGB. Linear
    // sRGB gets the same name in both columns because it is linear already, and the sampled
    // profile shows that recognised bytes lead to the same names as the built-in sRGB.
    const Row rows[] = {
        {ColourSpace::sRGB(), std::string(names::extendedSRGB), std::string(names::extendedLinearSRGB)},
        {ColourSpace::displayP3(), std::string(names::extendedDisplayP3), std::string(names::extendedLinearDisplayP3)},
        {ColourSpace::linearSRGB(), std::string(names::extendedLinearSRGB), std::string(names::extendedLinearSRGB)},
        {ColourSpace::genericGrayGamma2_2(), std::string(names::extendedGray), std::string(names::extendedLinearGray)},
        {ColourSpace::fromICCData(rgbProfile(srgb, sampledSRGB(26))), std::string(names::extendedSRGB),
         std::string(names::extendedLinearSRGB)},
        {ColourSpace::named(names::adobeRGB1998), std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.space->name().value_or("unnamed"));
        const auto extended = row.space->extendedVariant();
        ASSERT_TRUE(extended);
        EXPECT_TRUE(extended->usesExtendedRange());
        EXPECT_EQ(extended->name(), row.extended);
        EXPECT_EQ(extended->model(), row.space->model());
        EXPECT_EQ(extended->isWideGamutRGB(), row.space->isWideGamutRGB());
        const auto linear = row.space->extendedLinearVariant();
        ASSERT_TRUE(linear);
        EXPECT_TRUE(linear->usesExtendedRange());
        EXPECT_TRUE(linear->isLinear());
        EXPECT_EQ(linear->name(), row.extendedLinear);
        EXPECT_EQ(linear->isWideGamutRGB(), row.space->isWideGamutRGB());
        // The extended range is a flag outside the ICC bytes, so equality has to take it into
        // account.
        EXPECT_FALSE(*extended == *row.space);
    }
    // A linear variant keeps the primaries of the space it came from.
    const auto adobeLinear = ColourSpace::named(names::adobeRGB1998)->extendedLinearVariant();
    // A reference into the space, which is why the variant is held in a variable of its own.
    const auto& c = adobeLinear->chromaticities();
    ASSERT_TRUE(c);
    // Green is what tells Adobe RGB from sRGB, whose green is at 0.30, 0.60; the tolerance of
    // 0.001 is far smaller than that distance.
    EXPECT_NEAR(c->greenX, 0.21, 1e-3);
    EXPECT_NEAR(c->greenY, 0.71, 1e-3);
    EXPECT_NEAR(c->whiteX, 0.3127, 1e-3);
}
