#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneDirect/workspace/RecipeLibrary.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

ExportConfiguration bareConfiguration()
{
    return ExportConfiguration({DestinationReference::preset("instagram.post.square", 1)}, FitMode::fit, std::nullopt,
                               UpscalingPolicy::prohibited, EdgeInsets::zero(), CanvasBackground::transparent(),
                               FormatPolicy::perDestination(), ColourPolicy::preserve,
                               OptimisationPolicy::intelligent(), std::nullopt, false, std::nullopt, "{name}",
                               FolderOrganisation::perDestination, CollisionPolicy::unique, std::nullopt, std::nullopt);
}

ProductionRecipe named(const std::string& name)
{
    return ProductionRecipe(Uuid::random(), name, ProductionRecipe::Workflow::optimise,
                            ProductionRecipe::Origin::user(), bareConfiguration());
}

std::vector<ProductionRecipe> recipesNamed(const std::vector<std::string>& names)
{
    std::vector<ProductionRecipe> recipes;
    for (const std::string& name : names)
        recipes.push_back(named(name));
    return recipes;
}

} // namespace

TEST(RecipeNames, FirstFreeNameFillsGapsAndComparesExactText)
{
    const std::string decomposed = "Caf\x65\xCC\x81"; // e and a combining acute accent
    const std::string precomposed = "Caf\xC3\xA9";    // é as one character
    struct Case {
        std::vector<std::string> present;
        std::string proposed;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, "Portraits copy", "Portraits copy"},
        {{"Portraits copy", "Portraits copy 2"}, "Portraits copy", "Portraits copy 3"},
        {{"Portraits copy 2"}, "Portraits copy", "Portraits copy"},
        {{"Portraits copy", "Portraits copy 3"}, "Portraits copy", "Portraits copy 2"},
        {{"Portraits copy", "Portraits copy 2", "Portraits copy 4"}, "Portraits copy", "Portraits copy 3"},
        // Case counts; nothing is trimmed or folded.
        {{"portraits copy"}, "Portraits copy", "Portraits copy"},
        {{"Portraits copy "}, "Portraits copy", "Portraits copy"},
        {{" Portraits copy"}, "Portraits copy", "Portraits copy"},
        // Two spellings of the same characters are one name, either way round; the
        // proposal keeps its own spelling.
        {{decomposed}, precomposed, precomposed + " 2"},
        {{precomposed}, decomposed, decomposed + " 2"},
        {{precomposed, decomposed + " 2"}, precomposed, precomposed + " 3"},
        {{"Optimise recipe"}, "Optimise recipe", "Optimise recipe 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uniqueName(c.proposed, recipesNamed(c.present)), c.expected) << c.proposed;
}

TEST(RecipeLabels, FormatPolicyNamesEveryCase)
{
    const std::vector<std::pair<FormatPolicy, std::string>> cases{
        {FormatPolicy::fixed(ImageFormat::jpeg), "JPEG"}, {FormatPolicy::fixed(ImageFormat::png), "PNG"},
        {FormatPolicy::fixed(ImageFormat::webp), "WEBP"}, {FormatPolicy::fixed(ImageFormat::heic), "HEIC"},
        {FormatPolicy::fixed(ImageFormat::tiff), "TIFF"}, {FormatPolicy::perDestination(), "Per destination"},
        {FormatPolicy::automatic(), "Automatic"},         {FormatPolicy::sameAsSource(), "Same as source"},
    };
    for (const auto& [policy, text] : cases)
        EXPECT_EQ(formatPolicy::label(policy), text);
}
