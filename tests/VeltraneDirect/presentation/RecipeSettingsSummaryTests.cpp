/*
 * Checks the rows of label and text that settingsSummary makes from a production recipe: which
 * rows appear, in what order and with what words. Each test starts from the same bare
 * configuration, changes the fields it is about, wraps it in a recipe and compares the whole list,
 * the labels alone or the text of one row. Destination titles come from a function passed in, so
 * the expected texts need no real preset names. Eleven rows are the base; a metadata recipe drops
 * six of them, and up to four more follow when their settings are present.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/RecipeSettingsSummary.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// The baseline holds no destinations and leaves the optional settings unset, so a difference in a
// row comes from the field a test changes. ValueTexts also checks the texts of this baseline
// itself, so a new default here changes expectations there.
ExportConfiguration bareConfiguration()
{
    return ExportConfiguration({}, FitMode::fit, std::nullopt, UpscalingPolicy::prohibited, EdgeInsets::zero(),
                               CanvasBackground::transparent(), FormatPolicy::perDestination(), ColourPolicy::preserve,
                               OptimisationPolicy::intelligent(), std::nullopt, false, std::nullopt, "{name}",
                               FolderOrganisation::perDestination, CollisionPolicy::unique, std::nullopt, std::nullopt);
}

// The configuration is taken by value and moved in, so a test can go on changing its own copy and
// build another recipe from it. The id is random: two recipes made here differ in identity even
// when their summaries are equal.
ProductionRecipe recipeOf(ExportConfiguration configuration,
                          ProductionRecipe::Workflow workflow = ProductionRecipe::Workflow::optimise)
{
    return ProductionRecipe(Uuid::random(), "Recipe", workflow, ProductionRecipe::Origin::user(),
                            std::move(configuration));
}

// A title that shows which reference it was given.
std::string fakeTitle(const DestinationReference& destination)
{
    // A null preset pointer means the reference is a custom one, which is why customValue can be
    // dereferenced below without a check.
    if (const auto* preset = destination.presetValue())
        return preset->id + " v" + std::to_string(preset->version);
    return "custom " + destination.customValue()->name;
}

// Leaves out the third argument, the limit on destination lines, so these summaries list every
// destination.
std::vector<SummaryRow> summaryOf(const ProductionRecipe& recipe) { return settingsSummary(recipe, fakeTitle); }

std::vector<std::string> labelsOf(const std::vector<SummaryRow>& rows)
{
    std::vector<std::string> labels;
    for (const SummaryRow& row : rows)
        labels.push_back(row.label);
    return labels;
}

// Tells a missing row (nullopt) from a row whose text is empty. Both occur: an empty naming
// pattern gives the Names row the text "", while an unset byte limit gives no row.
std::optional<std::string> valueOf(const std::vector<SummaryRow>& rows, const std::string& label)
{
    for (const SummaryRow& row : rows)
        if (row.label == label)
            return row.value;
    return std::nullopt;
}

} // namespace

TEST(RecipeSettingsSummary, OptimiseRecipeWithoutExtrasHasTheElevenRowsInOrder)
{
    ExportConfiguration configuration = bareConfiguration();
    // A custom destination stands between two presets, so the expected text shows that the
    // recipe's order is kept and that both kinds go through the title function, one line each.
    configuration.destinations = {DestinationReference::preset("instagram.post.square", 2),
                                  DestinationReference::custom(CustomDestination{
                                      "c1", "Banner", CustomDestination::Size::original(), std::nullopt, std::nullopt}),
                                  DestinationReference::preset("shop.main", 1)};
    configuration.fit = FitMode::fill;
    configuration.upscaling = UpscalingPolicy::permitted;
    configuration.format = FormatPolicy::fixed(ImageFormat::webp);
    // Quality is held as a fraction and shown as a percentage: 0.8 becomes 80.
    configuration.optimisation = OptimisationPolicy::fixedQuality(0.8);
    configuration.colour = ColourPolicy::convertToSRGB;
    configuration.flattenBackground = RGBColour::white();
    configuration.metadata = MetadataPolicy::privacy;
    configuration.naming = "{name}-{destination}";
    configuration.folders = FolderOrganisation::perSource;
    configuration.collisions = CollisionPolicy::skip;
    // Settings that have no row.
    configuration.focalPoint = FocalPoint{0.2, 0.3};
    configuration.padding = EdgeInsets{1, 2, 3, 4};
    configuration.background = CanvasBackground::colour(RGBColour::black());
    configuration.metadataOnly = true;
    // Off on purpose: true would add a Background Removal row after the eleven.
    configuration.backgroundRemoval = false;

    const std::vector<SummaryRow> expected{
        {"Destinations", "instagram.post.square v2\ncustom Banner\nshop.main v1"},
        {"Fit", "Fill (crop)"},
        {"Upscaling", "Permitted"},
        {"Format", "WEBP"},
        {"Quality", "Fixed quality 80"},
        {"Colour", "Converttosrgb"},
        {"Transparency", "Flatten onto white"},
        {"Metadata", "Privacy"},
        {"Names", "{name}-{destination}"},
        {"Folders", "Per source"},
        {"Existing names", "Skip"},
    };
    // Comparing whole rows fixes the count and order as well as the texts, so a row added for one
    // of the settings without one would fail here.
    EXPECT_EQ(summaryOf(recipeOf(configuration)), expected);
}

TEST(RecipeSettingsSummary, MetadataRecipeLeavesOutThePixelRows)
{
    ExportConfiguration configuration = bareConfiguration();
    const ProductionRecipe plain = recipeOf(configuration, ProductionRecipe::Workflow::metadata);
    EXPECT_EQ(labelsOf(summaryOf(plain)),
              (std::vector<std::string>{"Destinations", "Metadata", "Names", "Folders", "Existing names"}));
    // Without destinations the row stays and says None; it is not left out.
    EXPECT_EQ(valueOf(summaryOf(plain), "Destinations"), "None");

    // The conditional rows do not belong to the pixel rows: a metadata recipe shows them too,
    // after its five.
    configuration.byteLimit = 900'000;
    configuration.sourceScope = SourceScope::everyImage;
    EXPECT_EQ(labelsOf(summaryOf(recipeOf(configuration, ProductionRecipe::Workflow::metadata))),
              (std::vector<std::string>{"Destinations", "Metadata", "Names", "Folders", "Existing names",
                                        "Size limit per file", "Images"}));
    // Every other workflow has the pixel rows.
    for (const ProductionRecipe::Workflow workflow : ProductionRecipe::allWorkflows()) {
        // Metadata is passed over because its bare recipe has five rows, not eleven.
        if (workflow != ProductionRecipe::Workflow::metadata) {
            EXPECT_EQ(summaryOf(recipeOf(bareConfiguration(), workflow)).size(), 11u) << rawValue(workflow);
        }
    }
}

TEST(RecipeSettingsSummary, ValueTexts)
{
    struct Case {
        // An empty function leaves the baseline as it is, so that case checks the text of a
        // default.
        std::function<void(ExportConfiguration&)> change;
        std::string label;
        std::string value;
    };
    const std::vector<Case> cases{
        {[](ExportConfiguration&) {}, "Destinations", "None"},
        {[](ExportConfiguration&) {}, "Fit", "Fit (letterbox)"},
        {[](ExportConfiguration&) {}, "Upscaling", "Never"},
        {[](ExportConfiguration& c) { c.upscaling = UpscalingPolicy::nativeSizeOnCanvas; }, "Upscaling", "Never"},
        {[](ExportConfiguration&) {}, "Format", "Per destination"},
        {[](ExportConfiguration& c) { c.format = FormatPolicy::sameAsSource(); }, "Format", "Same as source"},
        {[](ExportConfiguration&) {}, "Quality", "Intelligent"},
        {[](ExportConfiguration& c) { c.optimisation = OptimisationPolicy::lossless(); }, "Quality", "Lossless"},
        {[](ExportConfiguration&) {}, "Colour", "Preserve"},
        {[](ExportConfiguration&) {}, "Transparency", "Keep (block JPEG)"},
        {[](ExportConfiguration& c) { c.flattenBackground = RGBColour::black(); }, "Transparency",
         "Flatten onto black"},
        {[](ExportConfiguration& c) {
             c.flattenBackground = RGBColour{0.5, 0.5, 0.5};
         },
         "Transparency", "Keep (block JPEG)"},
        {[](ExportConfiguration&) {}, "Metadata", "Not carried"},
        {[](ExportConfiguration& c) { c.metadata = MetadataPolicy::clean; }, "Metadata", "Clean"},
        {[](ExportConfiguration& c) { c.metadata = MetadataPolicy::professional; }, "Metadata", "Professional"},
        {[](ExportConfiguration& c) { c.metadata = MetadataPolicy::preserve; }, "Metadata", "Preserve"},
        {[](ExportConfiguration& c) { c.naming = ""; }, "Names", ""},
        {[](ExportConfiguration&) {}, "Folders", "Per destination"},
        {[](ExportConfiguration& c) { c.folders = FolderOrganisation::single; }, "Folders", "Single folder"},
        {[](ExportConfiguration&) {}, "Existing names", "Add a number"},
        {[](ExportConfiguration& c) { c.collisions = CollisionPolicy::replace; }, "Existing names", "Add a number"},
        {[](ExportConfiguration& c) { c.byteLimit = 2'500'000; }, "Size limit per file", "2.5 MB"},
        {[](ExportConfiguration& c) {
             c.packageLimit = PackageLimit{1000, std::nullopt};
         },
         "Package", "at most 1000 files"},
        {[](ExportConfiguration& c) {
             // With both limits set, the count comes first and a comma joins the two. Sizes use
             // decimal units: 50'000'000 bytes is 50 MB, as 2'500'000 is 2.5 MB above.
             c.packageLimit = PackageLimit{20, 50'000'000};
         },
         "Package", "at most 20 files, at most 50 MB in all"},
        {[](ExportConfiguration& c) {
             c.packageLimit = PackageLimit{std::nullopt, 1'200'000'000};
         },
         "Package", "at most 1.2 GB in all"},
        {[](ExportConfiguration& c) { c.packageLimit = PackageLimit{}; }, "Package", ""},
        {[](ExportConfiguration& c) { c.backgroundRemoval = true; }, "Background Removal",
         "On (each image reviewed before export)"},
        {[](ExportConfiguration& c) { c.sourceScope = SourceScope::selectedImage; }, "Images", "Selected image"},
        {[](ExportConfiguration& c) { c.sourceScope = SourceScope::everyImage; }, "Images", "Every image"},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so no change carries over into the next.
        ExportConfiguration configuration = bareConfiguration();
        c.change(configuration);
        // A missing row fails even where the expected text is empty, because nullopt does not
        // equal "". An empty PackageLimit must therefore still give a Package row.
        EXPECT_EQ(valueOf(summaryOf(recipeOf(configuration)), c.label), c.value) << c.label << ": " << c.value;
    }
}

TEST(RecipeSettingsSummary, AbsentOrOffSettingsHaveNoRow)
{
    // Used twice: as the labels that must be absent, then as the exact order of the last four
    // rows.
    const std::vector<std::string> conditional{"Size limit per file", "Package", "Background Removal", "Images"};
    // Unset and false are different values of the optional, and neither may give a row.
    for (const std::optional<bool> removal : {std::optional<bool>{}, std::optional<bool>{false}}) {
        ExportConfiguration configuration = bareConfiguration();
        configuration.backgroundRemoval = removal;
        const std::vector<SummaryRow> rows = summaryOf(recipeOf(configuration));
        for (const std::string& label : conditional)
            EXPECT_EQ(valueOf(rows, label), std::nullopt) << label;
    }
    // Each conditional row, when present, comes after the eleven in its own order.
    ExportConfiguration everything = bareConfiguration();
    everything.byteLimit = 1;
    everything.packageLimit = PackageLimit{1, 1};
    everything.backgroundRemoval = true;
    everything.sourceScope = SourceScope::everyImage;
    const std::vector<std::string> labels = labelsOf(summaryOf(recipeOf(everything)));
    // Stops the test on a wrong count, since the next line steps eleven labels in and would run
    // past the end of a shorter list. 11 + 4 = 15.
    ASSERT_EQ(labels.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 11, labels.end()), conditional);
    // A limit of one also checks the singular: "1 byte".
    EXPECT_EQ(valueOf(summaryOf(recipeOf(everything)), "Size limit per file"), "1 byte");
}

TEST(RecipeSettingsSummary, DestinationsListedUpToALimitThenHowManyMore)
{
    ExportConfiguration configuration = bareConfiguration();
    for (const char* name : {"a", "b", "c"})
        configuration.destinations.push_back(DestinationReference::custom(
            CustomDestination{name, name, CustomDestination::Size::original(), std::nullopt, std::nullopt}));
    const ProductionRecipe recipe = recipeOf(configuration);
    // The limit counts destinations, not the closing line: with three destinations, 2 gives two
    // titles and "and 1 more", three lines in all. A limit equal to the number of destinations
    // adds no closing line, and 0 leaves only "and 3 more".
    const struct {
        std::optional<std::size_t> lines;
        std::string value;
    } cases[] = {
        {std::nullopt, "custom a\ncustom b\ncustom c"},
        {3, "custom a\ncustom b\ncustom c"},
        {2, "custom a\ncustom b\nand 1 more"},
        {0, "and 3 more"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valueOf(settingsSummary(recipe, fakeTitle, c.lines), "Destinations"), c.value)
            << (c.lines ? std::to_string(*c.lines) : "all");
}
