/*
 * Checks the record of what preparation did to an image: the sentence written for each
 * transformation, the text naming a colour space, and the JSON form of the whole description.
 * Geometry comes from the real planner through a small helper, so the sizes, scales and offsets in
 * the expected sentences are computed and not typed in. The JSON test grows one description from a
 * bare unchanged source to one with every field filled, then damages a copy of the written JSON
 * one field at a time to see each damage refused.
 */
#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/preparation/PreparedReference.h"

using namespace veltrane;
using Kind = AppliedTransformation::Kind;

namespace {

// Defaults to no upscaling and no padding, so a test names just what its sentence depends on.
GeometryPlan planFor(PixelSize source, Resize resize, UpscalingPolicy upscaling = UpscalingPolicy::prohibited,
                     EdgeInsets padding = {})
{
    TransformRequest request;
    request.resize = resize;
    request.upscaling = upscaling;
    request.padding = padding;
    return geometryPlanner::plan(source, request, 65535);
}

// The smallest description that still makes sense: an untouched 64 × 48 image. The JSON test uses
// it as it stands and then as the base of the full one, so a value changed here shows in both.
PreparedReferenceDescription exactDescription()
{
    PreparedReferenceDescription d;
    // The four trailing optionals stay empty, which leaves four keys in the source's JSON.
    d.source = SourceSummary{"photo.png",  "public.png", {64, 48},     {64, 48},
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    d.pixelSize = {64, 48};
    d.orientationTag = 1;
    d.colourModel = "RGB";
    d.bitsPerComponent = 8;
    d.alpha = AlphaRepresentation::none;
    d.hiddenColourValues = HiddenColourValues::notApplicable;
    d.path = PreparationPath::exact;
    d.geometry = planFor({64, 48}, Resize::original());
    // Three 8-bit samples a pixel and no row padding: 64 × 3 × 48 = 9216 bytes.
    d.bufferBytes = 64 * 3 * 48;
    return d;
}

} // namespace

TEST(AppliedTransformation, DetailSentences)
{
    // Filling a square from 4000 × 3000 uses a 3000 × 3000 region, so both scales are 1080 / 3000
    // = 0.36 and the anisotropy is zero.
    const GeometryPlan shrink = planFor({4000, 3000}, Resize::exact(1080, 1080, FitMode::fill));
    // Rounding to whole pixels makes the two scales differ. Height 2 becomes 1, a scale of 0.5;
    // width 3 would be 1.5 and becomes 2, a scale of 0.66667. Their ratio is 4/3, hence the
    // anisotropy of 0.333.
    const GeometryPlan uneven = planFor({3, 2}, Resize::bounded(std::nullopt, 1));
    // Insets leave 1080 - 40 = 1040 by 1080 - 20 = 1060 for the content. The width decides, 1040 /
    // 4000 = 0.26, giving 780 rows; the spare 280 are split evenly, so the content starts at 10 +
    // 140 = 150.
    const GeometryPlan padded = planFor({4000, 3000}, Resize::exact(1080, 1080, FitMode::fit),
                                        UpscalingPolicy::prohibited, EdgeInsets{10, 20, 10, 20});
    // The identifier is longer than the twelve characters its sentence shows, so the shortening is
    // tested too.
    const SubjectMaskReference mask{"0123456789abcdef0123", {6000, 4000}, "feed"};
    struct Case {
        AppliedTransformation made;
        Kind kind;
        std::string detail;
    };
    // The wording is compared character by character, number formats included: five decimals for
    // scales, two in exponent form for anisotropy, three for background colours. Where an argument
    // selects the sentence, as for alpha removal or a floating-point depth, both forms appear.
    // Applied upscaling has no kind of its own and is recorded as resampled.
    const std::vector<Case> cases = {
        {AppliedTransformation::orientationNormalized(6), Kind::orientationNormalized,
         "EXIF orientation 6 applied by moving whole pixels; no resampling."},
        {AppliedTransformation::subjectIsolated(mask), Kind::subjectIsolated,
         "Approved subject mask 0123456789ab applied as alpha at the full 6000 \u00D7 4000 source resolution, before "
         "any crop or "
         "resampling: alpha = source alpha \u00D7 mask; colour values copied unchanged. No pixels were generated."},
        {AppliedTransformation::profileAssigned("kCGColorSpaceSRGB"), Kind::profileAssigned,
         "No embedded profile. Interpreted as kCGColorSpaceSRGB; that profile is embedded in the output."},
        {AppliedTransformation::paletteExpanded("Gray"), Kind::paletteExpanded,
         "Palette colours expanded to Gray values."},
        {AppliedTransformation::cropped(PixelRect{100, 201, 1000, 500}, {6000, 4000}), Kind::cropped,
         "Region 1000 \u00D7 500 at (100, 201) of the 6000 \u00D7 4000 source."},
        {AppliedTransformation::bitDepthChanged(16, false, 8, BitDepthPolicy::eightBit), Kind::bitDepthChanged,
         "16-bit \u2192 8-bit, by explicit policy eightBit."},
        {AppliedTransformation::bitDepthChanged(32, true, 16, BitDepthPolicy::preserve), Kind::bitDepthChanged,
         "32-bit floating point \u2192 16-bit, by explicit policy preserve."},
        {AppliedTransformation::colourConverted("kCGColorSpaceDisplayP3", "embedded ICC profile (3144 bytes)"),
         Kind::colourConverted,
         "kCGColorSpaceDisplayP3 \u2192 embedded ICC profile (3144 bytes) by Little CMS; rendering intent: Little CMS "
         "default."},
        {AppliedTransformation::colourModelChanged(), Kind::colourModelChanged, "Greyscale \u2192 RGB."},
        {AppliedTransformation::resampled(shrink, ResamplingMethod::lanczos5Encoded), Kind::resampled,
         "3000 \u00D7 3000 \u2192 1080 \u00D7 1080 with lanczos5-encoded (Veltrane Lanczos, the output colour space's "
         "gamma encoding, "
         "premultiplied alpha); scale 0.36000 \u00D7 0.36000, anisotropy 0.00e+00."},
        {AppliedTransformation::resampled(uneven, ResamplingMethod::lanczos3Linear), Kind::resampled,
         "3 \u00D7 2 \u2192 2 \u00D7 1 with lanczos3-linear (Veltrane Lanczos, linear light, premultiplied alpha); "
         "scale 0.66667 \u00D7 "
         "0.50000, anisotropy 3.33e-01."},
        {AppliedTransformation::upscalingApplied(), Kind::resampled, "Upscaling applied, as explicitly permitted."},
        {AppliedTransformation::canvasExtended(padded, CanvasBackground::transparent()), Kind::canvasExtended,
         "Canvas 1080 \u00D7 1080; content 1040 \u00D7 780 at (20, 150); transparent."},
        {AppliedTransformation::canvasExtended(padded, CanvasBackground::colour(RGBColour{1, 0.5, 0})),
         Kind::canvasExtended,
         "Canvas 1080 \u00D7 1080; content 1040 \u00D7 780 at (20, 150); background sRGB (1.000, 0.500, 0.000)."},
        {AppliedTransformation::backgroundComposited({255, 255, 255}), Kind::backgroundComposited,
         "Canvas background composited; output-space values [255, 255, 255]."},
        {AppliedTransformation::transparencyFlattened({65535}), Kind::transparencyFlattened,
         "Non-opaque pixels composited onto the flatten background; output-space values [65535]."},
        {AppliedTransformation::alphaChannelRemoved(true), Kind::alphaChannelRemoved,
         "The content was composited onto the solid canvas background; the alpha channel is not written."},
        {AppliedTransformation::alphaChannelRemoved(false), Kind::alphaChannelRemoved,
         "Every pixel was opaque; the alpha channel is not written."},
        {AppliedTransformation::alphaChannelAdded(), Kind::alphaChannelAdded,
         "Alpha added for the transparent canvas."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.made.kind, c.kind) << c.detail;
        EXPECT_EQ(c.made.detail, c.detail);
        // Reading back what was written must give an equal value, so the kind's text and the
        // detail both survive for each row.
        EXPECT_EQ(AppliedTransformation::fromJson(c.made.toJson()), c.made);
    }
    // In this raw string the arrow is a JSON escape that the parser resolves, whereas the table's
    // arrows are resolved by the C++ compiler; both end as the same text.
    EXPECT_EQ(AppliedTransformation::colourModelChanged().toJson(),
              Json::parse(R"({"kind":"colourModelChanged","detail":"Greyscale \u2192 RGB."})"));
    // An unknown kind and a missing detail are both errors; neither falls back to a default.
    EXPECT_THROW(AppliedTransformation::fromJson(Json::parse(R"({"kind":"rotated","detail":"x"})")), JsonDecodingError);
    EXPECT_THROW(AppliedTransformation::fromJson(Json::parse(R"({"kind":"cropped"})")), JsonDecodingError);
}

TEST(PreparedReference, ColourSpaceText)
{
    using platform::ColourSpace;
    EXPECT_EQ(colourSpaceText(ColourSpace::sRGB().get()), "kCGColorSpaceSRGB");
    const auto& grey = ColourSpace::deviceGrey();
    // The next check is about a space without a name. If this one had a name, the text would be
    // that name and the profile-size wording would go untested.
    ASSERT_FALSE(grey->name());
    EXPECT_EQ(colourSpaceText(grey.get()),
              "embedded ICC profile (" + std::to_string(grey->iccData().size()) + " bytes)");
    // Keeps the case above apart from the null one below, whose text reports 0 bytes.
    EXPECT_NE(grey->iccData().size(), 0u);
    EXPECT_EQ(colourSpaceText(nullptr), "embedded ICC profile (0 bytes)");
}

TEST(PreparedReference, DescriptionJson)
{
    // An unchanged source: optional fields are left out, never written as null.
    const PreparedReferenceDescription exact = exactDescription();
    const Json plain = exact.toJson();
    for (const char* absent :
         {"colourSpaceName", "iccProfile", "workingPrecision", "workingSpace", "resampling", "gamut"})
        EXPECT_FALSE(plain.contains(absent)) << absent;
    EXPECT_EQ(plain["source"], Json::parse(R"({"fileName":"photo.png","typeIdentifier":"public.png",
        "encodedPixelSize":{"width":64,"height":48},"displayPixelSize":{"width":64,"height":48}})"));
    // Thirteen keys here and nineteen in the full description: the difference is the six optional
    // keys listed above.
    EXPECT_EQ(plain.size(), 13u);
    EXPECT_EQ(PreparedReferenceDescription::fromJson(plain), exact);

    // Every field present.
    PreparedReferenceDescription full = exact;
    full.source.colourModel = "RGB";
    full.source.bitsPerComponent = 16;
    // Each hash is 64 copies of a different letter, so a reader that mixed up the source's hash
    // and the two profile hashes would fail the comparison.
    full.source.embeddedICCProfile = ICCProfileSummary{3144, std::string(64, 'a'), "kCGColorSpaceDisplayP3"};
    full.source.sha256 = std::string(64, 'b');
    full.colourSpaceName = "kCGColorSpaceSRGB";
    // This profile has no colour space name while the source's has one, so both states of that
    // optional are written and read.
    full.iccProfile = ICCProfileSummary{456, std::string(64, 'c'), std::nullopt};
    full.alpha = AlphaRepresentation::straight;
    full.hiddenColourValues = HiddenColourValues::zeroed;
    full.path = PreparationPath::floatingPoint;
    full.workingPrecision = "float16";
    full.workingSpace = "kCGColorSpaceExtendedLinearSRGB";
    full.resampling = ResamplingMethod::lanczos3Linear;
    full.geometry = planFor({4000, 3000}, Resize::exact(1080, 1080, FitMode::fill));
    full.transformations = {AppliedTransformation::colourModelChanged(), AppliedTransformation::alphaChannelAdded()};
    full.renderingAssumptions = {"Untagged pixels were read as sRGB."};
    full.gamut = GamutReport{12, 9000000, 0.0125, "kCGColorSpaceExtendedLinearSRGB"};
    full.warnings = {EngineWarning{EngineWarning::Code::gamutClipped, "Clipped."},
                     EngineWarning{EngineWarning::Code::bitDepthReduced, "Reduced."}};
    const Json written = full.toJson();
    EXPECT_EQ(written.size(), 19u);
    // The JSON carries the method's public text and not the enumerator's name; the refusals below
    // include the enumerator's spelling.
    EXPECT_EQ(written["resampling"], "lanczos3-linear");
    EXPECT_EQ(written["path"], "floatingPoint");
    EXPECT_EQ(written["gamut"], Json::parse(R"({"outOfGamutPixels":12,"totalPixels":9000000,"maxExcursion":0.0125,
        "measuredIn":"kCGColorSpaceExtendedLinearSRGB"})"));
    // Goes through dumped text instead of the in-memory value, so number formatting and escaping
    // are part of the round trip.
    EXPECT_EQ(PreparedReferenceDescription::fromJson(Json::parse(written.dump())), full);

    // The order of warnings belongs to equality: the same two in reverse make a different
    // description.
    PreparedReferenceDescription reordered = full;
    std::swap(reordered.warnings[0], reordered.warnings[1]);
    EXPECT_NE(reordered, full);

    struct Bad {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Each entry spoils one thing in otherwise valid JSON, so an exception can be traced to that
    // change. Between them they cover missing keys, unknown enumeration texts, fractions where
    // whole numbers belong and a wrong element type, both at the top level and inside nested
    // objects.
    const std::vector<Bad> bads = {
        {"missing path", [](Json& j) { j.erase("path"); }},
        {"missing geometry", [](Json& j) { j.erase("geometry"); }},
        {"missing warnings", [](Json& j) { j.erase("warnings"); }},
        {"unknown alpha", [](Json& j) { j["alpha"] = "premultiplied"; }},
        {"unknown hidden colour values", [](Json& j) { j["hiddenColourValues"] = "kept"; }},
        {"resampling case name", [](Json& j) { j["resampling"] = "lanczos3Linear"; }},
        {"fractional buffer bytes", [](Json& j) { j["bufferBytes"] = 10.5; }},
        {"gamut without measuredIn", [](Json& j) { j["gamut"].erase("measuredIn"); }},
        {"source without file name", [](Json& j) { j["source"].erase("fileName"); }},
        {"fractional source depth", [](Json& j) { j["source"]["bitsPerComponent"] = 8.5; }},
        {"assumption not text", [](Json& j) { j["renderingAssumptions"] = Json::parse("[1]"); }},
    };
    for (const Bad& bad : bads) {
        // A fresh copy for each entry keeps one damage from hiding the next.
        Json changed = written;
        bad.change(changed);
        EXPECT_THROW(PreparedReferenceDescription::fromJson(changed), JsonDecodingError) << bad.what;
    }
    // The gamut report may be absent as a whole, in contrast to the entry above where it is
    // present but incomplete and is refused.
    Json withoutGamut = written;
    withoutGamut.erase("gamut");
    EXPECT_EQ(PreparedReferenceDescription::fromJson(withoutGamut).gamut, std::nullopt);
}
