/*
 * Checks how a recipe is validated, how it is reduced to a usable configuration, how it is written
 * to and read from JSON, and how path-like or token-like content is found in a document. The tests
 * start from one plain configuration that validates without issues, wrap it in a recipe with a
 * fixed identity and name, and then change it, so whatever is reported comes from the change.
 * Issues are flattened to text and compared as ordered lists, which makes the order of the
 * validator's rules part of what is pinned. The encoders are passed in as a fixed list, so the
 * results do not depend on the machine.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/BuiltInPresets.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneApplicationServices/recipes/RecipeValidator.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;
using K = RecipeIssue::Kind;

namespace {

// The arguments are positional, so a new constructor parameter has to be added here in the same
// place. The "clean" case below pins that this configuration gives no issue at all; the other
// cases rely on that.
ExportConfiguration bareConfiguration()
{
    return ExportConfiguration({DestinationReference::preset("instagram.post.square", 1)}, FitMode::fit, std::nullopt,
                               UpscalingPolicy::prohibited, EdgeInsets::zero(), CanvasBackground::transparent(),
                               FormatPolicy::perDestination(), ColourPolicy::preserve,
                               OptimisationPolicy::intelligent(), std::nullopt, false, std::nullopt, "{name}",
                               FolderOrganisation::perDestination, CollisionPolicy::unique, std::nullopt, std::nullopt);
}

// Two calls give recipes with the same identity, which the JSON test uses to compare ids. The name
// "Shop" is what the tests expect as the item of each validator issue. The parsed identity is
// dereferenced unchecked, so the literal must stay a valid UUID.
ProductionRecipe recipeWith(ExportConfiguration configuration)
{
    return ProductionRecipe(*Uuid::parse("00000000-0000-4000-8000-00000000000A"), "Shop",
                            ProductionRecipe::Workflow::ecommerce, ProductionRecipe::Origin::user(),
                            std::move(configuration));
}

// HEIC and WebP have no entry, which is what makes the formatUnavailable cases report them. An
// encoder added here for either format would change those expectations.
const std::vector<EncoderDescriptor> jpegAndPng{
    veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8}),
    veltrane::testing::systemEncoder("imageio.png", ImageFormat::png, true, {8, 16})};

// Each destination gets the same id and name, so two of them in one recipe differ at most by size,
// format and byte limit. The validator still reports on each one separately.
CustomDestination custom(CustomDestination::Size size, std::optional<ImageFormat> format = std::nullopt,
                         std::optional<std::int64_t> maxBytes = std::nullopt)
{
    return CustomDestination{"c", "Custom", std::move(size), format, maxBytes};
}

// Turns an issue into "kind ! message" when it blocks and "kind - message" when it does not, so a
// single string comparison covers kind, severity and wording. The item is not part of the line and
// is compared separately where it matters.
std::vector<std::string> described(const std::vector<RecipeIssue>& issues)
{
    std::vector<std::string> lines;
    for (const RecipeIssue& issue : issues)
        lines.push_back(std::string(rawValue(issue.kind)) + (issue.blocking ? " ! " : " - ") + issue.message);
    return lines;
}

} // namespace

// The issues are compared as whole vectors, so a missing, extra or reordered issue fails the case.
// An empty list means the changed recipe must validate without any issue.
TEST(RecipeValidator, RulesInOrder)
{
    using Size = CustomDestination::Size;
    // The change edits a configuration in place. The label is printed on failure, since the loop
    // gives no other hint of which row failed.
    struct Case {
        std::string what;
        std::function<void(ExportConfiguration&)> change;
        std::vector<std::string> issues;
    };
    // NaN compares false with every bound, so a range check written as "too low or too high" would
    // let it pass. The case below needs a check that asks whether the value lies inside the range.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"clean", [](auto&) {}, {}},
        {"no destinations",
         [](auto& c) { c.destinations.clear(); },
         {"noDestinations ! The recipe has no destinations."}},
        {"retired with a newer version",
         [](auto& c) { c.destinations = {DestinationReference::preset("etsy.listing.photo", 1)}; },
         {"presetRetired - A destination preset is retired and will be removed in a later version.",
          "presetUpdateAvailable - A newer version of a destination preset is available."}},
        {"missing version",
         [](auto& c) { c.destinations.push_back(DestinationReference::preset("instagram.post.square", 7)); },
         {"presetMissing ! A destination preset does not exist in this version of Veltrane; it is left out, not "
          "replaced."}},
        {"blank pattern",
         [](auto& c) { c.naming = " \t\u3000 "; },
         {"namingPattern ! The file name pattern is empty."}},
        {"line break is not blank", [](auto& c) { c.naming = "\n"; }, {}},
        {"unknown tokens",
         [](auto& c) { c.naming = "{name}-{x}-{x}"; },
         {"namingPattern ! The file name pattern has unknown tokens: x, x."}},
        {"fixed heic and jpeg-only customs",
         [](auto& c) {
             // Three places name a format here: HEIC in the policy, then WebP and JPEG in the
             // custom destinations. JPEG has an encoder, so two issues remain, with the policy's
             // one first.
             c.format = FormatPolicy::fixed(ImageFormat::heic);
             c.destinations.push_back(DestinationReference::custom(custom(Size::original(), ImageFormat::webp)));
             c.destinations.push_back(DestinationReference::custom(custom(Size::original(), ImageFormat::jpeg)));
         },
         {"formatUnavailable ! HEIC cannot be produced on this system.",
          "formatUnavailable ! WEBP cannot be produced on this system."}},
        {"target size 0",
         [](auto& c) { c.optimisation = OptimisationPolicy::targetSize(0); },
         {"outOfRange ! The target size must be positive."}},
        {"quality 1", [](auto& c) { c.optimisation = OptimisationPolicy::fixedQuality(1); }, {}},
        {"quality 0",
         [](auto& c) { c.optimisation = OptimisationPolicy::fixedQuality(0); },
         {"outOfRange ! The encoder quality must be above 0 and at most 1."}},
        {"quality above 1",
         [](auto& c) { c.optimisation = OptimisationPolicy::fixedQuality(1.0000001); },
         {"outOfRange ! The encoder quality must be above 0 and at most 1."}},
        {"quality NaN",
         [nan](auto& c) { c.optimisation = OptimisationPolicy::fixedQuality(nan); },
         {"outOfRange ! The encoder quality must be above 0 and at most 1."}},
        {"byte limit", [](auto& c) { c.byteLimit = 0; }, {"outOfRange ! The byte limit must be positive."}},
        {"package terms both 0",
         [](auto& c) {
             // Both terms are zero, yet one issue is expected: the limit is reported as a whole,
             // not term by term. A limit with neither term set is accepted, as the next case
             // shows.
             c.packageLimit = PackageLimit{0, 0};
         },
         {"outOfRange ! Package limits must be positive."}},
        {"package without terms", [](auto& c) { c.packageLimit = PackageLimit{}; }, {}},
        {"exact 65535 x 1",
         [](auto& c) { c.destinations = {DestinationReference::custom(custom(Size::exact(65535, 1)))}; },
         {}},
        {"exact 65536 x 1 and 0 x 10",
         [](auto& c) {
             // Width 65536 is one above the largest accepted side, which the case before pins at
             // 65535. The second destination breaks two rules, its zero width and its zero byte
             // limit, so two destinations give three issues.
             c.destinations = {DestinationReference::custom(custom(Size::exact(65536, 1))),
                               DestinationReference::custom(custom(Size::exact(0, 10), std::nullopt, 0))};
         },
         {"outOfRange ! A custom destination size is out of range.",
          "outOfRange ! A custom destination size is out of range.",
          "outOfRange ! A custom destination's byte limit must be positive."}},
        {"bounded",
         [](auto& c) {
             // One bound on its own is enough, so the first destination passes. Having no bound at
             // all and having a bound of zero are both refused, which gives two issues for three
             // destinations.
             c.destinations = {DestinationReference::custom(custom(Size::bounded(std::nullopt, 1))),
                               DestinationReference::custom(custom(Size::bounded(std::nullopt, std::nullopt))),
                               DestinationReference::custom(custom(Size::bounded(0, 100)))};
         },
         {"outOfRange ! A custom destination's bounds are out of range.",
          "outOfRange ! A custom destination's bounds are out of range."}},
        {"flatten colour",
         [](auto& c) {
             // Two channels are outside 0 to 1, one below and one above, but the colour is
             // reported once.
             c.flattenBackground = RGBColour{-0.1, 0, 1.5};
         },
         {"outOfRange ! The flatten colour is out of range."}},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so a change made by one case cannot reach the next.
        ExportConfiguration configuration = bareConfiguration();
        c.change(configuration);
        const auto issues = recipeValidator::validate(recipeWith(configuration), PresetRegistry::builtIn(), jpegAndPng);
        // A non-fatal check, so the remaining rows still run after a mismatch.
        EXPECT_EQ(described(issues), c.issues) << c.what;
        for (const RecipeIssue& issue : issues)
            EXPECT_EQ(issue.item, "Shop");
    }

    // Three places naming JPEG with no JPEG encoder give three issues.
    ExportConfiguration jpegs = bareConfiguration();
    jpegs.format = FormatPolicy::fixed(ImageFormat::jpeg);
    jpegs.destinations = {DestinationReference::custom(custom(CustomDestination::Size::original(), ImageFormat::jpeg)),
                          DestinationReference::custom(custom(CustomDestination::Size::original(), ImageFormat::jpeg))};
    // The empty braces are the encoder list. The two custom destinations are equal to each other,
    // so the count of three also shows that identical issues are not merged: one comes from the
    // policy and one from each destination.
    EXPECT_EQ(recipeValidator::validate(recipeWith(jpegs), PresetRegistry::builtIn(), {}).size(), 3u);
}

// Where validation reports each missing preset as a blocking issue, configurationFor drops those
// destinations and sums them up in one non-blocking issue. Other issues keep their severity, as
// the naming pattern shows.
TEST(ProductionRecipe, ConfigurationLeavesMissingPresetsOut)
{
    ExportConfiguration configuration = bareConfiguration();
    configuration.naming = "{x}";
    // The unknown preset comes first, so the expected result shows both that it is removed and
    // that the remaining two keep their order.
    configuration.destinations = {DestinationReference::preset("nowhere", 1),
                                  DestinationReference::preset("instagram.post.square", 1),
                                  DestinationReference::preset("etsy.listing.photo", 1)};
    auto [usable, issues] =
        recipeValidator::configurationFor(recipeWith(configuration), PresetRegistry::builtIn(), jpegAndPng);
    // A retired preset is still usable and stays in the configuration; the removal concerns
    // presets that the registry does not have.
    EXPECT_EQ(usable.destinations,
              (std::vector<DestinationReference>{DestinationReference::preset("instagram.post.square", 1),
                                                 DestinationReference::preset("etsy.listing.photo", 1)}));
    // The summary of what was left out comes last, after the issues of the remaining
    // configuration, although the missing destination stood first in the recipe.
    EXPECT_EQ(described(issues),
              (std::vector<std::string>{
                  "presetRetired - A destination preset is retired and will be removed in a later version.",
                  "presetUpdateAvailable - A newer version of a destination preset is available.",
                  "namingPattern ! The file name pattern has unknown tokens: x.",
                  "presetMissing - One destination is not available in this version of Veltrane and was left out. "
                  "Nothing was substituted."}));

    configuration.naming = "{name}";
    // A known preset with an unknown version counts as missing just like an unknown id, so all
    // three go and the message takes its plural form with the count.
    configuration.destinations = {DestinationReference::preset("a", 1), DestinationReference::preset("b", 1),
                                  DestinationReference::preset("instagram.post.square", 9)};
    std::tie(usable, issues) =
        recipeValidator::configurationFor(recipeWith(configuration), PresetRegistry::builtIn(), jpegAndPng);
    // Nothing is left, but noDestinations is not reported: that rule is about a recipe that had no
    // destinations to begin with, which is the next case.
    EXPECT_TRUE(usable.destinations.empty());
    EXPECT_EQ(described(issues), std::vector<std::string>{"presetMissing - 3 destinations are not available in this "
                                                          "version of Veltrane and were left out. Nothing was "
                                                          "substituted."});

    configuration.destinations.clear();
    std::tie(usable, issues) =
        recipeValidator::configurationFor(recipeWith(configuration), PresetRegistry::builtIn(), jpegAndPng);
    // With nothing to remove, the configuration comes back unchanged and the blocking issue is the
    // one sign that it cannot be used.
    EXPECT_EQ(usable, configuration);
    EXPECT_EQ(described(issues), std::vector<std::string>{"noDestinations ! The recipe has no destinations."});
}

// Pins the written form as well as the round trip, because documents already saved must stay
// readable when the encoder changes.
TEST(ProductionRecipe, JsonFormsAndDocument)
{
    ProductionRecipe recipe = recipeWith(bareConfiguration());
    const Json written = recipe.toJson();
    EXPECT_EQ(written.at("id"), "00000000-0000-4000-8000-00000000000A");
    // An unset optional is left out of the object and is not written as null.
    EXPECT_FALSE(written.contains("collectionName"));
    EXPECT_EQ(written.at("origin"), Json::parse(R"({"user": {}})"));
    EXPECT_EQ(ProductionRecipe::fromJson(written), recipe);

    // Sets the version carried by a built-in origin and the optional collection name, the two
    // parts that the first round trip left untouched. The recipe keeps this origin for the
    // encodedUserDocument check further down.
    recipe.origin = ProductionRecipe::Origin::builtIn(3);
    recipe.collectionName = "Autumn";
    EXPECT_EQ(ProductionRecipe::fromJson(recipe.toJson()), recipe);

    // Identities are written in upper case but read in either case, and both spellings give the
    // same value.
    Json lower = written;
    lower["id"] = "00000000-0000-4000-8000-00000000000a";
    EXPECT_EQ(ProductionRecipe::fromJson(lower).id, recipeWith(bareConfiguration()).id);
    // The three values are a UUID one digit short, one wrapped in braces, and a number instead of
    // a string. Each is put into an otherwise valid object, so the identity is the sole cause of
    // the error.
    for (const Json& bad :
         {Json("00000000-0000-4000-8000-00000000000"), Json("{00000000-0000-4000-8000-000000000000}"), Json(5)}) {
        Json wrong = written;
        wrong["id"] = bad;
        EXPECT_THROW(ProductionRecipe::fromJson(wrong), JsonDecodingError) << bad.dump();
    }
    // An origin must hold exactly one known key. Two known keys and a single unknown key fail with
    // the same message, since the unknown one does not count.
    for (const char* origin : {R"({"user": {}, "builtIn": {"version": 1}})", R"({"other": {}})"}) {
        Json wrong = written;
        wrong["origin"] = Json::parse(origin);
        try {
            (void)ProductionRecipe::fromJson(wrong);
            // Reached when decoding did not throw, which would otherwise let the test pass
            // silently.
            ADD_FAILURE() << origin;
        } catch (const JsonDecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    // An unknown workflow is an error and does not fall back to a default.
    Json workflow = written;
    workflow["workflow"] = "print";
    EXPECT_THROW(ProductionRecipe::fromJson(workflow), JsonDecodingError);

    const std::string encoded = recipeWith(bareConfiguration()).encodedDocument();
    const Json document = Json::parse(encoded);
    EXPECT_EQ(document.at("kind"), "veltrane.recipe");
    EXPECT_EQ(document.at("schemaVersion"), Json::parse(R"({"major": 1, "minor": 0})"));
    EXPECT_EQ(document.at("payload"), written);
    EXPECT_NE(encoded.find("\n  \"kind\""), std::string::npos) << "pretty-printed";
    // Pins the order of the top-level members: kind, payload, schemaVersion. Comparing the
    // positions of first occurrence is enough for that.
    EXPECT_LT(encoded.find("\"kind\""), encoded.find("\"payload\""));
    EXPECT_LT(encoded.find("\"payload\""), encoded.find("\"schemaVersion\""));
    // The recipe still has its built-in origin from above, so this shows that the user document
    // replaces it with the user origin.
    EXPECT_EQ(Json::parse(recipe.encodedUserDocument()).at("payload").at("origin"), Json::parse(R"({"user": {}})"));

    // JSON has no way to write infinity, so encoding has to fail here instead of writing a value
    // that would not read back.
    ExportConfiguration infinite = bareConfiguration();
    infinite.optimisation = OptimisationPolicy::fixedQuality(std::numeric_limits<double>::infinity());
    EXPECT_THROW((void)recipeWith(infinite).encodedDocument(), JsonEncodingError);

    const DestinationCollection collection{recipe.id, "Shops", bareConfiguration().destinations};
    EXPECT_EQ(DestinationCollection::fromJson(collection.toJson()), collection);
    const RecipeIssue issue{K::presetRetired, "Shop", "m", false};
    EXPECT_EQ(RecipeIssue::fromJson(issue.toJson()), issue);
    EXPECT_EQ(ProductionRecipe::allWorkflows().front(), ProductionRecipe::Workflow::optimise);
}

// A finding is either a member judged by its name or a string judged by its value. Each one is
// given as the path to the spot, and a path-like value carries a suffix that says so.
TEST(RecipeValidator, PortabilityFindings)
{
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Text that does not parse gives a finding and not an exception.
    EXPECT_EQ(recipeValidator::portabilityFindings("{"), std::vector<std::string>{"not JSON"});
    EXPECT_EQ(recipeValidator::portabilityFindings(R"(["/a", "x"])"),
              std::vector<std::string>{"[0] (path-like value)"});
    // The member folderPath is found twice, by its name and by its value. The token is found by
    // name although its value is a number. "file:x" and "~/y" count as paths but "~z" does not, so
    // there are five findings. They are sorted first, which leaves their order open.
    EXPECT_EQ(
        sorted(recipeValidator::portabilityFindings(
            R"({"payload": {"folderPath": "/home/u", "n": [{"token": 1}, "file:x", "~/y", "~z"]}})")),
        (std::vector<std::string>{"/payload/folderPath", "/payload/folderPath (path-like value)", "/payload/n[0]/token",
                                  "/payload/n[1] (path-like value)", "/payload/n[2] (path-like value)"}));
    EXPECT_TRUE(recipeValidator::portabilityFindings(recipeWith(bareConfiguration()).encodedDocument()).empty());

    // Deeper than a recursive walk could go.
    const std::size_t depth = 200000;
    // The text is 200,000 opening brackets, one path-like string and as many closing brackets.
    // Parsing and searching must both manage without one stack frame per level.
    std::string deep(depth, '[');
    deep += "\"/x\"";
    deep += std::string(depth, ']');
    const auto findings = recipeValidator::portabilityFindings(deep);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(findings.size(), 1u);
    // The whole path repeats "[0]" once per level, so only its end is compared.
    EXPECT_TRUE(findings[0].ends_with("[0] (path-like value)"));
}
