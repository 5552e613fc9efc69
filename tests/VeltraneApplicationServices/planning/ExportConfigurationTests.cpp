/*
 * Pins down the stored JSON form of the export configuration and of the policies, destinations,
 * overrides and limits within it. Shared builders supply one configuration with its optional
 * fields absent and a list of fuller ones; the tests write them, read them back through text, or
 * damage a copy and expect JsonDecodingError. The forms follow common rules: an absent optional
 * has no key, a case with values is an object with one recognised key, and names are matched by
 * exact case. Equality and hashing are tested too, since the round trips rest on equality.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"

using namespace veltrane;

namespace {

// The smallest configuration, with the optional constructor arguments absent. The other builders
// start from it and assign the fields they want to vary, so a changed default here also changes
// the exact JSON expected in the first test.
ExportConfiguration bareConfiguration()
{
    return ExportConfiguration({}, FitMode::fit, std::nullopt, UpscalingPolicy::prohibited, EdgeInsets::zero(),
                               CanvasBackground::transparent(), FormatPolicy::perDestination(), ColourPolicy::preserve,
                               OptimisationPolicy::intelligent(), std::nullopt, false, std::nullopt, "{name}",
                               FolderOrganisation::perDestination, CollisionPolicy::unique, std::nullopt, std::nullopt);
}

// Derives the name from the id, so "c1" becomes "Custom c1", which the round trip test expects
// word for word.
CustomDestination custom(std::string id, CustomDestination::Size size, std::optional<ImageFormat> format,
                         std::optional<std::int64_t> maxBytes)
{
    return CustomDestination{id, "Custom " + id, size, format, maxBytes};
}

// Between them, these use every case of every enumeration of the configuration.
std::vector<ExportConfiguration> fullConfigurations()
{
    // Order matters: the tests pick entries by index, with 0 as the fully filled one, 1 for the
    // automatic format, 2 for the empty package limit and 3 for the target size.
    std::vector<ExportConfiguration> configurations;

    // The destination order is relied on as well: index 0 is the preset, 1 the original size, 2
    // the exact size, 3 a bound on width alone and 5 a bounded size with neither bound. The
    // malformed input test edits the preset at 0 and the custom entry at 1.
    ExportConfiguration first(
        {DestinationReference::preset("instagram-portrait", 2),
         DestinationReference::custom(custom("c1", CustomDestination::Size::original(), ImageFormat::png, 1000)),
         DestinationReference::custom(custom("c2", CustomDestination::Size::exact(1080, 1350), std::nullopt, 5)),
         DestinationReference::custom(
             custom("c3", CustomDestination::Size::bounded(2000, std::nullopt), ImageFormat::webp, std::nullopt)),
         DestinationReference::custom(
             custom("c4", CustomDestination::Size::bounded(std::nullopt, 800), ImageFormat::heic, std::nullopt)),
         DestinationReference::custom(custom("c5", CustomDestination::Size::bounded(std::nullopt, std::nullopt),
                                             ImageFormat::tiff, std::nullopt))},
        FitMode::fill, FocalPoint{0.25, 0.75}, UpscalingPolicy::permitted, EdgeInsets{1, 2, 3, 4},
        CanvasBackground::colour(RGBColour{1, 0.5, 0}), FormatPolicy::fixed(ImageFormat::jpeg),
        ColourPolicy::convertToSRGB, OptimisationPolicy::fixedQuality(0.82), MetadataPolicy::clean, true,
        RGBColour::white(), "{name}-{destination}-{w}x{h}-{n}.{format}", FolderOrganisation::perSource,
        CollisionPolicy::skip, 2'000'000, PackageLimit{10, 50'000'000});
    // These two are no constructor arguments; they start out absent and have to be assigned
    // afterwards.
    first.sourceScope = SourceScope::selectedImage;
    first.backgroundRemoval = true;
    configurations.push_back(first);

    ExportConfiguration second = bareConfiguration();
    second.upscaling = UpscalingPolicy::nativeSizeOnCanvas;
    second.format = FormatPolicy::automatic();
    second.optimisation = OptimisationPolicy::lossless();
    second.metadata = MetadataPolicy::privacy;
    second.folders = FolderOrganisation::single;
    second.collisions = CollisionPolicy::replace;
    second.packageLimit = PackageLimit{std::nullopt, 9};
    second.sourceScope = SourceScope::everyImage;
    // Present but false, which must survive as a value distinct from the absent state in the bare
    // configuration.
    second.backgroundRemoval = false;
    configurations.push_back(second);

    ExportConfiguration third = bareConfiguration();
    third.format = FormatPolicy::sameAsSource();
    third.optimisation = OptimisationPolicy::maximumQuality();
    third.metadata = MetadataPolicy::professional;
    // A limit that is present without bounds. It must be written as an empty object, because
    // leaving the key out would read back as no limit object.
    third.packageLimit = PackageLimit{};
    configurations.push_back(third);

    ExportConfiguration fourth = bareConfiguration();
    fourth.format = FormatPolicy::fixed(ImageFormat::webp);
    fourth.optimisation = OptimisationPolicy::targetSize(500'000);
    fourth.metadata = MetadataPolicy::preserve;
    fourth.packageLimit = PackageLimit{3, std::nullopt};
    configurations.push_back(fourth);

    // Values the planner refuses are kept as they are.
    ExportConfiguration odd = bareConfiguration();
    // Two destinations share an id, and the sizes, the byte count and the preset version are out
    // of range. Reading must not merge, reorder or correct them, since refusing is left to the
    // planner.
    odd.destinations = {
        DestinationReference::custom(custom("same", CustomDestination::Size::exact(-1, 0), std::nullopt, -5)),
        DestinationReference::custom(custom("same", CustomDestination::Size::original(), std::nullopt, std::nullopt)),
        DestinationReference::preset("", -3)};
    odd.naming = "";
    odd.padding = EdgeInsets{-1, -2, 0, 0};
    odd.optimisation = OptimisationPolicy::fixedQuality(-7.5);
    odd.byteLimit = -1;
    configurations.push_back(odd);
    return configurations;
}

// Returns the message of the decoding error so that tests can compare its wording. Other exception
// types are not caught and end the test as a failure, and the text returned on success differs
// from the messages compared against.
std::string decodingFailure(const std::function<void()>& read)
{
    try {
        read();
    } catch (const JsonDecodingError& error) {
        return error.what();
    }
    return "(no failure)";
}

} // namespace

TEST(ExportConfiguration, OptionalFieldsAbsentAreLeftOutAndReadBackAbsent)
{
    const ExportConfiguration configuration = bareConfiguration();
    EXPECT_FALSE(configuration.sourceScope);
    EXPECT_FALSE(configuration.backgroundRemoval);
    const Json written = configuration.toJson();
    // The whole object is compared, so an optional written as null would fail just as a missing
    // required key would. Plain enumerations appear as text, while those whose cases can hold
    // values appear as objects, even for a case that holds none, such as {"transparent": {}}.
    EXPECT_EQ(written, Json::parse(R"({
        "destinations": [],
        "fit": "fit",
        "upscaling": "prohibited",
        "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
        "background": {"transparent": {}},
        "format": {"perDestination": {}},
        "colour": "preserve",
        "optimisation": {"intelligent": {}},
        "metadataOnly": false,
        "naming": "{name}",
        "folders": "perDestination",
        "collisions": "unique"
    })"));
    // Goes through text rather than handing over the Json value, so that writing and parsing are
    // part of the round trip.
    EXPECT_EQ(ExportConfiguration::fromJson(Json::parse(json::writePretty(written))), configuration);

    // Null reads as absent, and keys that are no field name are ignored.
    Json nulls = written;
    // The seven optional fields. Null must read like a missing key here, although a null in a
    // required field is refused.
    for (const char* key : {"focalPoint", "metadata", "flattenBackground", "byteLimit", "packageLimit", "sourceScope",
                            "backgroundRemoval"})
        nulls[key] = nullptr;
    nulls["somethingNew"] = Json::array({1, 2});
    EXPECT_EQ(ExportConfiguration::fromJson(nulls), configuration);
}

TEST(ExportConfiguration, EveryFieldAndCaseRoundTrips)
{
    for (const ExportConfiguration& configuration : fullConfigurations()) {
        const Json written = configuration.toJson();
        SCOPED_TRACE(written.dump());
        const ExportConfiguration read = ExportConfiguration::fromJson(Json::parse(json::writePretty(written)));
        EXPECT_EQ(read, configuration);
        // Writing the read value again guards against a field that is lost in reading and also
        // overlooked by equality.
        EXPECT_EQ(read.toJson(), written);
    }

    // Fixes the exact stored form, which round trips alone cannot: a key renamed in both the
    // writer and the reader would still pass them.
    const Json first = fullConfigurations().front().toJson();
    EXPECT_EQ(first["destinations"][0], Json::parse(R"({"preset": {"id": "instagram-portrait", "version": 2}})"));
    // An unnamed case value is stored under "_0", whereas named ones such as the preset's id and
    // version keep their names.
    EXPECT_EQ(first["destinations"][1], Json::parse(R"({"custom": {"_0": {"id": "c1", "name": "Custom c1",
        "size": {"original": {}}, "format": "png", "maxBytes": 1000}}})"));
    EXPECT_EQ(first["destinations"][2]["custom"]["_0"]["size"],
              Json::parse(R"({"exact": {"width": 1080, "height": 1350}})"));
    // Only the width was given, so maxHeight has no key; with neither bound the object inside
    // "bounded" stays, empty.
    EXPECT_EQ(first["destinations"][3]["custom"]["_0"]["size"], Json::parse(R"({"bounded": {"maxWidth": 2000}})"));
    EXPECT_EQ(first["destinations"][5]["custom"]["_0"]["size"], Json::parse(R"({"bounded": {}})"));
    EXPECT_EQ(first["format"], Json::parse(R"({"fixed": {"_0": "jpeg"}})"));
    EXPECT_EQ(first["optimisation"], Json::parse(R"({"fixedQuality": {"_0": 0.82}})"));
    EXPECT_EQ(first["packageLimit"], Json::parse(R"({"maxFiles": 10, "maxTotalBytes": 50000000})"));
    EXPECT_EQ(first["sourceScope"], "selectedImage");
    EXPECT_EQ(first["backgroundRemoval"], true);
    EXPECT_EQ(first["metadata"], "clean");
    // The stored key is "auto", not the C++ name automatic.
    EXPECT_EQ(fullConfigurations()[1].toJson()["format"], Json::parse(R"({"auto": {}})"));
    EXPECT_EQ(fullConfigurations()[3].toJson()["optimisation"], Json::parse(R"({"targetSize": {"bytes": 500000}})"));
    EXPECT_EQ(fullConfigurations()[2].toJson()["packageLimit"], Json::object());
}

TEST(ExportConfiguration, EnumerationObjectsFollowTheOneKeyRule)
{
    // The message for an object that does not have exactly one recognised case key. Comparing with
    // the constant separates this failure from a bad value inside the right case.
    const std::string oneKey(json::invalidCaseKeyCount);
    struct Case {
        const char* json;
        std::optional<OptimisationPolicy> expected; // absent: fails with failure
        std::string failure;
    };
    // Only recognised keys count. {"lossless": {}, "somethingElse": 3} has one and is read, two
    // known keys or none fail, and "Lossless" is unknown because case matters. Numbers go by
    // value, so 500000.0 is accepted as a whole number of bytes.
    const std::vector<Case> cases = {
        {R"({"lossless": {}, "intelligent": {}})", std::nullopt, oneKey},
        {R"({"lossless": {}, "somethingElse": 3})", OptimisationPolicy::lossless(), ""},
        {R"({})", std::nullopt, oneKey},
        {R"({"Lossless": {}})", std::nullopt, oneKey},
        {R"({"fixedQuality": {"_0": 0.8}})", OptimisationPolicy::fixedQuality(0.8), ""},
        {R"({"fixedQuality": {"_0": 1}})", OptimisationPolicy::fixedQuality(1), ""},
        {R"({"fixedQuality": {"_0": -0.0}})", OptimisationPolicy::fixedQuality(0), ""},
        {R"({"targetSize": {"bytes": 500000}})", OptimisationPolicy::targetSize(500'000), ""},
        {R"({"targetSize": {"bytes": 500000.0}})", OptimisationPolicy::targetSize(500'000), ""},
        {R"({"maximumQuality": {"ignored": [1]}})", OptimisationPolicy::maximumQuality(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Json value = Json::parse(c.json);
        // An absent expectation means the row must fail, and the message is then compared as well.
        if (c.expected)
            EXPECT_EQ(OptimisationPolicy::fromJson(value), *c.expected);
        else
            EXPECT_EQ(decodingFailure([&] { (void)OptimisationPolicy::fromJson(value); }), c.failure);
    }

    // Forms that fail with the reader's own wording.
    for (const char* text : {R"({"fixedQuality": 0.8})", R"({"fixedQuality": {"quality": 0.8}})",
                             R"({"targetSize": {"_0": 500000}})", R"({"targetSize": {"bytes": 1.5}})",
                             R"({"targetSize": {"bytes": "500000"}})", R"({"lossless": true})", R"("lossless")"})
        EXPECT_THROW((void)OptimisationPolicy::fromJson(Json::parse(text)), JsonDecodingError) << text;

    // The unknown key beside "fixed" is ignored, as it is for the optimisation.
    EXPECT_EQ(FormatPolicy::fromJson(Json::parse(R"({"fixed": {"_0": "png"}, "other": {}})")),
              FormatPolicy::fixed(ImageFormat::png));
    // A case without values still accepts an object with members and ignores them.
    EXPECT_EQ(FormatPolicy::fromJson(Json::parse(R"({"auto": {"_0": "png"}})")), FormatPolicy::automatic());
    // Refused in turn: a format name in the wrong case, a value not wrapped in an object, a
    // missing "_0", two known cases, and the C++ name in place of "auto".
    for (const char* text : {R"({"fixed": {"_0": "PNG"}})", R"({"fixed": "png"})", R"({"fixed": {}})",
                             R"({"auto": {}, "sameAsSource": {}})", R"({"automatic": {}})"})
        EXPECT_THROW((void)FormatPolicy::fromJson(Json::parse(text)), JsonDecodingError) << text;
    // The custom value is empty and would be refused by itself, yet the message is the one about
    // the key count, so that check has to come before the value is read.
    EXPECT_EQ(decodingFailure([] {
                  (void)DestinationReference::fromJson(Json::parse(R"({"preset": {"id": "a",
        "version": 1}, "custom": {"_0": {}}})"));
              }),
              oneKey);
    EXPECT_EQ(decodingFailure([] { (void)CustomDestination::Size::fromJson(Json::parse(R"({"bogus": {}})")); }),
              oneKey);
}

TEST(ExportConfiguration, CustomDestinationSizesReadAsStored)
{
    using Size = CustomDestination::Size;
    // The members of "original" are ignored, but its value must still be an object, so the array
    // and the null below are refused.
    EXPECT_EQ(Size::fromJson(Json::parse(R"({"original": {"width": 5, "anything": null}})")), Size::original());
    EXPECT_THROW((void)Size::fromJson(Json::parse(R"({"original": []})")), JsonDecodingError);
    EXPECT_THROW((void)Size::fromJson(Json::parse(R"({"original": null})")), JsonDecodingError);

    // A null bound reads as absent and is not written back, so the stored form becomes shorter
    // while the value stays equal.
    const Size widthOnly = Size::fromJson(Json::parse(R"({"bounded": {"maxWidth": 1200, "maxHeight": null}})"));
    EXPECT_EQ(widthOnly, Size::bounded(1200, std::nullopt));
    EXPECT_EQ(widthOnly.toJson(), Json::parse(R"({"bounded": {"maxWidth": 1200}})"));
    EXPECT_EQ(Size::bounded(std::nullopt, std::nullopt).toJson(), Json::parse(R"({"bounded": {}})"));

    // An exact size needs both sides as whole numbers, while a bound may be missing but not be
    // text.
    for (const char* text : {R"({"exact": {"width": 10}})", R"({"exact": {"width": 10, "height": 2.5}})",
                             R"({"bounded": {"maxWidth": "10"}})"})
        EXPECT_THROW((void)Size::fromJson(Json::parse(text)), JsonDecodingError) << text;

    const Json stored = Json::parse(R"({"id": "d", "name": "D", "size": {"exact": {"width": 10.0, "height": 20}}})");
    // The width stored as 10.0 reads as 10, and the two empty braces are the absent format and
    // byte limit.
    EXPECT_EQ(CustomDestination::fromJson(stored), (CustomDestination{"d", "D", Size::exact(10, 20), {}, {}}));
    // Removes one required key at a time from a fresh copy, so each failure can come from that key
    // alone.
    for (const char* key : {"id", "name", "size"}) {
        Json missing = stored;
        missing.erase(key);
        EXPECT_THROW((void)CustomDestination::fromJson(missing), JsonDecodingError) << key;
    }
    // "jpg" is a common file extension but not the stored name, which is "jpeg".
    Json badFormat = stored;
    badFormat["format"] = "jpg";
    EXPECT_THROW((void)CustomDestination::fromJson(badFormat), JsonDecodingError);
}

TEST(ExportConfiguration, ReadingRefusesMalformedConfigurations)
{
    // Starts from the fully filled configuration because the changes reach into its package limit,
    // its preset at index 0 and its custom destination at index 1. The round trip test shows that
    // it reads correctly when unchanged.
    const Json valid = fullConfigurations().front().toJson();
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Each row makes one change that breaks a single rule: a required key missing or null, a name
    // that is no case, a fraction where a whole number is needed, or a value of the wrong JSON
    // type.
    const std::vector<Case> cases = {
        {"missing destinations", [](Json& j) { j.erase("destinations"); }},
        {"null naming", [](Json& j) { j["naming"] = nullptr; }},
        {"missing metadataOnly", [](Json& j) { j.erase("metadataOnly"); }},
        {"folders not a case", [](Json& j) { j["folders"] = "flat"; }},
        {"folders in another case", [](Json& j) { j["folders"] = "PerSource"; }},
        {"collisions not a case", [](Json& j) { j["collisions"] = "overwrite"; }},
        {"source scope not a case", [](Json& j) { j["sourceScope"] = "all"; }},
        {"metadata not a case", [](Json& j) { j["metadata"] = "none"; }},
        {"format as text", [](Json& j) { j["format"] = "perDestination"; }},
        {"fractional byte limit", [](Json& j) { j["byteLimit"] = 1.5; }},
        {"byte limit as text", [](Json& j) { j["byteLimit"] = "10"; }},
        {"package limit as number", [](Json& j) { j["packageLimit"] = 3; }},
        {"fractional package files", [](Json& j) { j["packageLimit"]["maxFiles"] = 0.5; }},
        {"destinations as object", [](Json& j) { j["destinations"] = Json::object(); }},
        {"preset without version", [](Json& j) { j["destinations"][0]["preset"].erase("version"); }},
        {"custom without _0", [](Json& j) { j["destinations"][1]["custom"] = Json::object(); }},
        {"background removal as text", [](Json& j) { j["backgroundRemoval"] = "yes"; }},
        {"padding fraction", [](Json& j) { j["padding"]["top"] = 0.5; }},
    };
    for (const Case& c : cases) {
        // A new copy per row keeps the changes from piling up, which would let an earlier fault
        // hide that a later one is accepted.
        Json changed = valid;
        c.change(changed);
        EXPECT_THROW((void)ExportConfiguration::fromJson(changed), JsonDecodingError) << c.what;
    }
}

TEST(ExportConfiguration, EqualityComparesNumbersAsNumbersAndListsInOrder)
{
    EXPECT_EQ(OptimisationPolicy::fixedQuality(0), OptimisationPolicy::fixedQuality(-0.0));
    // Values that compare equal must hash alike, or an unordered container could hold both. The
    // two zeros differ in their bits, so hashing the raw bytes would break this.
    EXPECT_EQ(std::hash<OptimisationPolicy>{}(OptimisationPolicy::fixedQuality(0)),
              std::hash<OptimisationPolicy>{}(OptimisationPolicy::fixedQuality(-0.0)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Follows the floating-point rule that NaN differs from itself, so a policy holding one is not
    // even equal to its own copy.
    EXPECT_NE(OptimisationPolicy::fixedQuality(nan), OptimisationPolicy::fixedQuality(nan));
    // The case is part of the comparison, not just the number it holds.
    EXPECT_NE(OptimisationPolicy::fixedQuality(0.8), OptimisationPolicy::targetSize(0));
    EXPECT_NE(OptimisationPolicy::lossless(), OptimisationPolicy::intelligent());
    EXPECT_EQ(std::hash<OptimisationPolicy>{}(OptimisationPolicy::targetSize(7)),
              std::hash<OptimisationPolicy>{}(OptimisationPolicy::targetSize(7)));

    EXPECT_EQ(FormatPolicy::fixed(ImageFormat::png), FormatPolicy::fixed(ImageFormat::png));
    EXPECT_NE(FormatPolicy::fixed(ImageFormat::png), FormatPolicy::fixed(ImageFormat::jpeg));
    EXPECT_NE(FormatPolicy::fixed(ImageFormat::png), FormatPolicy::perDestination());
    EXPECT_EQ(std::hash<FormatPolicy>{}(FormatPolicy::fixed(ImageFormat::png)),
              std::hash<FormatPolicy>{}(FormatPolicy::fixed(ImageFormat::png)));

    ExportConfiguration a = bareConfiguration();
    a.destinations = {DestinationReference::preset("x", 1), DestinationReference::preset("y", 1)};
    ExportConfiguration b = a;
    EXPECT_EQ(a, b);
    // Same destinations in another order, which must count as a different configuration.
    std::swap(b.destinations[0], b.destinations[1]);
    EXPECT_NE(a, b);
    b = a;
    // Positive and negative zero compare equal inside the focal point too.
    b.focalPoint = FocalPoint{0.5, -0.0};
    a.focalPoint = FocalPoint{0.5, 0.0};
    EXPECT_EQ(a, b);
    // The other side has no value here, and absent is not the same as false.
    b.backgroundRemoval = false;
    EXPECT_NE(a, b);
    a.sourceScope = SourceScope::everyImage;
    // Copying again makes the scope the sole difference, so the inequality below cannot come from
    // the background removal set earlier.
    b = a;
    b.sourceScope = std::nullopt;
    EXPECT_NE(a, b);
}

TEST(ExportConfiguration, PlainEnumerationsListAndNameTheirCases)
{
    // Comparing with a std::array fixes the order and the number of the cases, so adding or moving
    // one has to be reflected here.
    EXPECT_EQ(allFolderOrganisations(), (std::array{FolderOrganisation::perDestination, FolderOrganisation::perSource,
                                                    FolderOrganisation::single}));
    EXPECT_EQ(allCollisionPolicies(),
              (std::array{CollisionPolicy::unique, CollisionPolicy::skip, CollisionPolicy::replace}));
    EXPECT_EQ(allSourceScopes(), (std::array{SourceScope::selectedImage, SourceScope::everyImage}));
    // Each listed case must be found again by its raw text, which would fail if two cases shared a
    // name.
    for (FolderOrganisation value : allFolderOrganisations())
        EXPECT_EQ(folderOrganisationFromRawValue(rawValue(value)), value);
    for (CollisionPolicy value : allCollisionPolicies())
        EXPECT_EQ(collisionPolicyFromRawValue(rawValue(value)), value);
    for (SourceScope value : allSourceScopes())
        EXPECT_EQ(sourceScopeFromRawValue(rawValue(value)), value);
    EXPECT_EQ(rawValue(FolderOrganisation::single), "single");
    EXPECT_EQ(rawValue(SourceScope::selectedImage), "selectedImage");
    // The lookup is exact in case and returns nothing for an unknown name instead of falling back
    // to a default.
    EXPECT_FALSE(folderOrganisationFromRawValue("Single"));
    EXPECT_FALSE(collisionPolicyFromRawValue("overwrite"));
    EXPECT_FALSE(sourceScopeFromRawValue(""));
}

TEST(OutputOverride, SkipIsRequiredAndTheRestOptional)
{
    EXPECT_THROW((void)OutputOverride::fromJson(Json::parse(R"({"format": "png"})")), JsonDecodingError);
    EXPECT_THROW((void)OutputOverride::fromJson(Json::parse(R"({"skip": null})")), JsonDecodingError);
    // Builds the expected value from a default override with skip alone changed, so it also shows
    // that the other fields stay absent.
    EXPECT_EQ(OutputOverride::fromJson(Json::parse(R"({"skip": true})")), [] {
        OutputOverride skipped;
        skipped.skip = true;
        return skipped;
    }());
    // A default override still writes skip, because reading would refuse an object without it.
    EXPECT_EQ(OutputOverride{}.toJson(), Json::parse(R"({"skip": false})"));

    // Sets each optional field, in declaration order as aggregate initialisation requires: crop,
    // focal point, upscaling, format, fit.
    const OutputOverride full{false,
                              CropRectangle{1.5, 2, 300, 400.25},
                              FocalPoint{0.1, 0.9},
                              UpscalingPolicy::nativeSizeOnCanvas,
                              ImageFormat::webp,
                              FitMode::fill};
    const Json written = full.toJson();
    EXPECT_EQ(written, Json::parse(R"({"skip": false, "crop": {"x": 1.5, "y": 2.0, "width": 300.0, "height": 400.25},
        "focalPoint": {"x": 0.1, "y": 0.9}, "upscaling": "nativeSizeOnCanvas", "format": "webp", "fit": "fill"})"));
    EXPECT_EQ(OutputOverride::fromJson(written), full);
    Json badFit = written;
    // The stored name is "fill"; the capital must be refused, not read as an absent fit.
    badFit["fit"] = "Fill";
    EXPECT_THROW((void)OutputOverride::fromJson(badFit), JsonDecodingError);
}

TEST(PackageLimit, EmptyObjectIsALimitWithoutBounds)
{
    EXPECT_EQ(PackageLimit::fromJson(Json::object()), PackageLimit{});
    EXPECT_EQ(PackageLimit{}.toJson(), Json::object());
    EXPECT_EQ(PackageLimit::fromJson(Json::parse(R"({"maxFiles": 4.0})")), (PackageLimit{4, std::nullopt}));
    // An empty array has no members either, but only an object is accepted as a limit.
    EXPECT_THROW((void)PackageLimit::fromJson(Json::array()), JsonDecodingError);
}
