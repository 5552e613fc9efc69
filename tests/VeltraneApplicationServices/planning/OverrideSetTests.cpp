/*
 * Checks how partial patches stored per scope merge into one effective override, how edits keep
 * the stored map tidy, and how the set travels through JSON. Small helpers build patches and
 * expected overrides with one field set, so a comparison also shows that nothing else was touched.
 * Tests on merging, removal and JSON fill the patches map directly, while the editing test goes
 * through setCrop, apply and clear. A set is built afresh in each test, so no state passes between
 * them.
 */
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/OverrideSet.h"

using namespace veltrane;

namespace {

// The order is x, y, width, height. The JSON test spells the same figures out as text, so a change
// here must be made there too.
const CropRectangle someCrop{10, 20, 300, 400};

// A skip of false is a value in its own right: it can override a broader scope's true, which a
// patch with skip unset cannot do.
OverridePatch skipPatch(bool skip)
{
    OverridePatch patch;
    patch.skip = skip;
    return patch;
}

OverridePatch cropPatch(CropRectangle crop = someCrop)
{
    OverridePatch patch;
    patch.crop = crop;
    return patch;
}

OverridePatch fitPatch(FitMode fit)
{
    OverridePatch patch;
    patch.fit = fit;
    return patch;
}

// Builds the merged form rather than a patch. The fields left at their defaults take part in the
// comparison as well.
OutputOverride overrideWithFit(FitMode fit)
{
    OutputOverride result;
    result.fit = fit;
    return result;
}

OutputOverride overrideWithSkip()
{
    OutputOverride result;
    result.skip = true;
    return result;
}

// Returns the refusal's message, or an empty string when the crop was accepted, in which case the
// caller's set has been changed. Other exception types pass through and fail the test.
std::string refusalOf(OverrideSet& set, const OverridePatch& patch, const OverrideScope& scope)
{
    try {
        set.setCrop(patch, scope);
    } catch (const OverrideSet::Refusal& refusal) {
        return refusal.message();
    }
    return "";
}

} // namespace

// Each row stores at most one patch per scope, then checks both the merged fields and the list of
// scopes that took part for source s1 and destination web.
TEST(OverrideSet, MergingScopesMostSpecificWins)
{
    struct Case {
        const char* what;
        // A nullopt here means that the map gets no entry for that scope, which differs from
        // storing an empty patch.
        std::optional<OverridePatch> destination, source, output;
        OutputOverride expected;
        // Expected in order from most to least specific: output, source, destination. Scopes
        // without a patch are left out.
        std::vector<OverrideScope::Kind> scopes;
    };
    using K = OverrideScope::Kind;
    // Used by "the example" row, where each scope supplies something. The output's skip false
    // beats the source's true, the crop survives from the source because the output has none, and
    // fit fill comes from the destination.
    OverridePatch sourcePatch = cropPatch();
    sourcePatch.skip = true;
    OverridePatch everything{
        true,        CropRectangle{1, 2, 3, 4}, FocalPoint{0.1, 0.2}, UpscalingPolicy::permitted, ImageFormat::png,
        FitMode::fit};
    // With this patch on the output, webp replaces the destination's png while the other five
    // fields still come from the destination. A merge that replaced whole patches would lose them.
    OverridePatch formatOnly;
    formatOnly.format = ImageFormat::webp;
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, OutputOverride{}, {}},
        {"the example",
         fitPatch(FitMode::fill),
         sourcePatch,
         skipPatch(false),
         OutputOverride{false, someCrop, std::nullopt, std::nullopt, std::nullopt, FitMode::fill},
         {K::output, K::source, K::destination}},
        {"destination only",
         everything,
         std::nullopt,
         std::nullopt,
         OutputOverride{true, CropRectangle{1, 2, 3, 4}, FocalPoint{0.1, 0.2}, UpscalingPolicy::permitted,
                        ImageFormat::png, FitMode::fit},
         {K::destination}},
        {"output over destination field by field",
         everything,
         std::nullopt,
         formatOnly,
         OutputOverride{true, CropRectangle{1, 2, 3, 4}, FocalPoint{0.1, 0.2}, UpscalingPolicy::permitted,
                        ImageFormat::webp, FitMode::fit},
         {K::output, K::destination}},
        {"source over destination",
         fitPatch(FitMode::fit),
         fitPatch(FitMode::fill),
         std::nullopt,
         overrideWithFit(FitMode::fill),
         {K::source, K::destination}},
        {"output only", std::nullopt, std::nullopt, skipPatch(true), overrideWithSkip(), {K::output}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverrideSet set;
        // The output key used below is the source ID and destination ID joined by "::", so "s1"
        // and "web" must lead to "s1::web".
        if (c.destination)
            set.patches[OverrideScope::destination("web")] = *c.destination;
        if (c.source)
            set.patches[OverrideScope::source("s1")] = *c.source;
        if (c.output)
            set.patches[OverrideScope::output("s1::web")] = *c.output;
        // Patches of other outputs never leak in.
        set.patches[OverrideScope::source("s10")] = skipPatch(true);
        // Shares its source with s1::web, so matching on the source part of the key alone would
        // wrongly pick it up.
        set.patches[OverrideScope::output("s1::print")] = skipPatch(true);
        // Has the same text as the wanted output key but another kind. It would leak in if scopes
        // were told apart by text alone.
        set.patches[OverrideScope::destination("s1::web")] = skipPatch(true);

        EXPECT_EQ(set.effectivePatch("s1", "web"), c.expected);
        std::vector<K> kinds;
        for (const OverrideScope& scope : set.patchScopes("s1", "web"))
            kinds.push_back(scope.kind);
        EXPECT_EQ(kinds, c.scopes);
    }
    // The rows above always store the unrelated patches, so a set with no entries at all is
    // checked separately.
    OverrideSet empty;
    EXPECT_TRUE(empty.patchScopes("s1", "web").empty());
    EXPECT_EQ(empty.effectivePatch("s1", "web"), OutputOverride{});
}

TEST(OverrideSet, EditingNeverLeavesAnEmptyPatch)
{
    // One set is carried through all the steps, so each expectation depends on the edits made
    // before it.
    OverrideSet set;
    // A crop at a destination is refused and changes nothing.
    set.setCrop(fitPatch(FitMode::fill), OverrideScope::destination("web"));
    // The destination already holds a fit, so comparing with this copy shows that a refusal leaves
    // an existing patch intact as well as adding nothing.
    const OverrideSet before = set;
    EXPECT_EQ(refusalOf(set, cropPatch(), OverrideScope::destination("web")),
              "A crop rectangle is in one image's pixels and cannot apply to every image. Use the focal point "
              "instead.");
    EXPECT_EQ(set, before);
    // The empty string means accepted: a source scope names one image, so a pixel rectangle makes
    // sense there.
    EXPECT_EQ(refusalOf(set, cropPatch(), OverrideScope::source("s1")), "");
    EXPECT_EQ(set.patches.at(OverrideScope::source("s1")), cropPatch());

    // A crop joins an existing skip.
    set.apply(skipPatch(true), {"s1::web", "s2::web"});
    set.setCrop(cropPatch(), OverrideScope::output("s1::web"));
    OverridePatch skipAndCrop = cropPatch();
    skipAndCrop.skip = true;
    EXPECT_EQ(set.patches.at(OverrideScope::output("s1::web")), skipAndCrop);

    // A present false is kept; an empty patch stores nothing and clears nothing.
    set.apply(skipPatch(false), {"s2::web"});
    EXPECT_EQ(set.patches.at(OverrideScope::output("s2::web")), skipPatch(false));
    set.apply(OverridePatch{}, {"s3::web", "s2::web"});
    EXPECT_FALSE(set.patches.contains(OverrideScope::output("s3::web")));
    EXPECT_EQ(set.patches.at(OverrideScope::output("s2::web")), skipPatch(false));

    // Clearing fields.
    set.clear(std::set{OverrideSet::Field::crop}, OverrideScope::source("s1"));
    // The crop was this patch's sole field, so clearing it must remove the map entry and not leave
    // an empty patch behind.
    EXPECT_FALSE(set.patches.contains(OverrideScope::source("s1")));
    // An empty set of fields clears nothing. It must not be confused with nullopt, used further
    // down, which clears the whole patch.
    set.clear(std::set<OverrideSet::Field>{}, OverrideScope::output("s1::web"));
    EXPECT_EQ(set.patches.at(OverrideScope::output("s1::web")), skipAndCrop);
    // Fit was never set on this patch. Naming an unset field does no harm: skip goes and the crop
    // stays.
    set.clear(std::set{OverrideSet::Field::skip, OverrideSet::Field::fit}, OverrideScope::output("s1::web"));
    EXPECT_EQ(set.patches.at(OverrideScope::output("s1::web")), cropPatch());
    set.clear(std::nullopt, OverrideScope::output("s1::web"));
    EXPECT_FALSE(set.patches.contains(OverrideScope::output("s1::web")));
    const OverrideSet unchanged = set;
    // Clearing a scope that has no entry must not create one, as a lookup through operator[] on
    // the map would.
    set.clear(std::nullopt, OverrideScope::output("nobody::web"));
    EXPECT_EQ(set, unchanged);
    // Two entries are left: the destination's fit and the skip false on s2::web. The second must
    // count as not empty although its value is false.
    for (const auto& [scope, patch] : set.patches)
        EXPECT_FALSE(patch.isEmpty());
}

// Removal takes the source's own patch and those of its outputs, matched by the source ID followed
// by "::". For "s1" that means s1::web and s1::print, while s10::web stays.
TEST(OverrideSet, RemovingSourcesTestsTheWholeIDAndItsSeparator)
{
    OverrideSet set;
    // The last key has the separator inside its source ID. Cutting at the first "::" would see a
    // source named "a" and miss the request to remove "a::b".
    for (const char* key : {"s1::web", "s10::web", "s1::print", "s2::web", "a::b::web"})
        set.patches[OverrideScope::output(key)] = skipPatch(true);
    for (const char* id : {"s1", "s10", "a::b"})
        set.patches[OverrideScope::source(id)] = skipPatch(true);
    // A destination may carry the same text as a removed source and must survive.
    set.patches[OverrideScope::destination("s1")] = skipPatch(true);
    set.removePatches({"s1", "a::b"});

    std::set<std::string> left;
    // The kind goes in as its number, 0 for output, 1 for source and 2 for destination, so the
    // expected strings depend on the enumerator order.
    for (const auto& [scope, patch] : set.patches)
        left.insert(std::to_string(static_cast<int>(scope.kind)) + ":" + scope.text);
    EXPECT_EQ(left, (std::set<std::string>{"0:s10::web", "0:s2::web", "1:s10", "2:s1"}));
}

TEST(OverrideSet, JsonAlternatesScopesAndPatches)
{
    OverrideSet set;
    set.patches[OverrideScope::output("s1::instagram.post.square@1")] = OverridePatch{
        false, someCrop, FocalPoint{0.5, 0.25}, UpscalingPolicy::permitted, ImageFormat::png, FitMode::fill};
    set.patches[OverrideScope::source("s2")] = skipPatch(true);
    set.patches[OverrideScope::destination("web")] = fitPatch(FitMode::fit);

    const Json written = set.toJson();
    // The list is flat: each scope is followed by its patch. Unset fields are left out, yet a skip
    // of false is written, since dropping it would change how scopes merge after reading.
    EXPECT_EQ(written, Json::parse(R"({"patches": [
        {"output": {"_0": "s1::instagram.post.square@1"}},
        {"skip": false, "crop": {"x": 10.0, "y": 20.0, "width": 300.0, "height": 400.0},
         "focalPoint": {"x": 0.5, "y": 0.25}, "upscaling": "permitted", "format": "png", "fit": "fill"},
        {"source": {"_0": "s2"}}, {"skip": true},
        {"destination": {"_0": "web"}}, {"fit": "fit"}
    ]})"));
    // Going through dump and parse makes the round trip cover the written text and not just the
    // value in memory.
    EXPECT_EQ(OverrideSet::fromJson(Json::parse(written.dump())), set);
    EXPECT_EQ(OverrideSet::fromJson(Json::parse(R"({"patches": []})")), OverrideSet{});
    EXPECT_EQ(OverridePatch::fromJson(Json::parse(R"({"skip": null, "format": "webp"})")).format, ImageFormat::webp);

    // Two known scope keys, no keys and an unknown key all give this one message, because what is
    // counted is the known keys.
    const std::string oneKey(json::invalidCaseKeyCount);
    for (const char* text :
         {R"({"output": {"_0": "a"}, "source": {"_0": "b"}})", R"({})", R"({"scope": {"_0": "a"}})"}) {
        try {
            (void)OverrideScope::fromJson(Json::parse(text));
            ADD_FAILURE() << text;
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.what(), oneKey) << text;
        }
    }
    // The extra "note" key is not counted, so this object still has exactly one scope key.
    EXPECT_EQ(OverrideScope::fromJson(Json::parse(R"({"source": {"_0": "b"}, "note": 1})")),
              OverrideScope::source("b"));
    // In turn: no list at all, a scope with no patch after it, an object in place of the list, and
    // a number where skip needs a boolean.
    for (const char* text : {R"({})", R"({"patches": [{"source": {"_0": "s2"}}]})", R"({"patches": {}})",
                             R"({"patches": [{"source": {"_0": "s2"}}, {"skip": 1}]})"})
        EXPECT_THROW((void)OverrideSet::fromJson(Json::parse(text)), JsonDecodingError) << text;
    // The rule that setCrop enforces also holds on reading, so a document cannot bring in a crop
    // that editing would refuse. Here it surfaces as a decoding error with the same kind of
    // explanation.
    try {
        (void)OverrideSet::fromJson(Json::parse(
            R"({"patches": [{"destination": {"_0": "web"}}, {"crop": {"x": 0, "y": 0, "width": 5, "height": 5}}]})"));
        ADD_FAILURE() << "a crop at a destination scope was read";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.what(), std::string(OverrideSet::destinationCropRefusal));
    }

    // Raw names match the JSON keys and are case-sensitive, so "fit" is found and "Fit" is not.
    EXPECT_EQ(allOverrideFields().front(), OverrideSet::Field::skip);
    EXPECT_EQ(rawValue(OverrideSet::Field::focalPoint), "focalPoint");
    EXPECT_EQ(overrideFieldFromRawValue("fit"), OverrideSet::Field::fit);
    EXPECT_FALSE(overrideFieldFromRawValue("Fit"));
}
