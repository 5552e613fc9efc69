/*
 * Checks how a library of recipes mirrors a folder of files: what it loads, orders and reports,
 * how it duplicates and reloads, and which observers it tells. The loading tests first fill a
 * temporary folder, through a store or with raw documents, and only then construct the library,
 * which reads the folder as it is built. Counters are attached after that load, so they see only
 * what later calls change. The last tests need no recipe folder: they check the default path, the
 * free-name rule on lists in memory, and the labels of format policies.
 */
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneDirect/workspace/RecipeLibrary.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// One fixed configuration for every recipe here, so two recipes differ only in what a test
// changes. It also serves as the settings of the older documents, which must therefore still load.
ExportConfiguration bareConfiguration()
{
    return ExportConfiguration({DestinationReference::preset("instagram.post.square", 1)}, FitMode::fit, std::nullopt,
                               UpscalingPolicy::prohibited, EdgeInsets::zero(), CanvasBackground::transparent(),
                               FormatPolicy::perDestination(), ColourPolicy::preserve,
                               OptimisationPolicy::intelligent(), std::nullopt, false, std::nullopt, "{name}",
                               FolderOrganisation::perDestination, CollisionPolicy::unique, std::nullopt, std::nullopt);
}

// Gives each recipe a random id, so recipes with equal names are still separate entries with
// separate files.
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

// How often each observed field of a library told its observers.
struct Notifications {
    int recipes = 0;
    int issues = 0;
    int migrated = 0;
    // Kept beside the counters so the subscriptions live as long as what they count into.
    std::vector<Subscription> subscriptions;

    // The observers capture this, so the object must stay where it was built: a copy or a move
    // would leave them counting into the old one. Subscribing must not itself trigger a call, as
    // the tests expect zero straight afterwards.
    explicit Notifications(const RecipeLibrary& library)
    {
        subscriptions.push_back(library.recipes().observe([this] { ++recipes; }));
        subscriptions.push_back(library.issues().observe([this] { ++issues; }));
        subscriptions.push_back(library.migrated().observe([this] { ++migrated; }));
    }
    int total() const { return recipes + issues + migrated; }
};

// Wraps a payload in the header a recipe file carries. The major version decides its fate: the
// tests use 0 for a file that is migrated and 2 for one that is refused as newer.
std::string document(const Json& payload, int major)
{
    return Json{{"kind", "veltrane.recipe"}, {"schemaVersion", {{"major", major}, {"minor", 0}}}, {"payload", payload}}
        .dump(2);
}

// Keeps the order of the list, so a comparison checks sorting as well as content.
std::vector<std::string> namesOf(const std::vector<ProductionRecipe>& recipes)
{
    std::vector<std::string> names;
    for (const ProductionRecipe& recipe : recipes)
        names.push_back(recipe.name);
    return names;
}

} // namespace

TEST(RecipeLibrary, MissingFolderLoadsNothingAndProposesEveryName)
{
    TemporaryDirectory folder;
    // The folder is never created here; a missing one counts as an empty library, with no issue
    // reported.
    RecipeLibrary library(folder / "Recipes");
    EXPECT_TRUE(library.recipes()->empty());
    EXPECT_TRUE(library.issues()->empty());
    EXPECT_TRUE(library.migrated()->empty());
    EXPECT_EQ(library.store().folder(), folder / "Recipes");
    EXPECT_EQ(library.uniqueName("Optimise recipe"), "Optimise recipe");
    EXPECT_EQ(library.recipe(Uuid::random()), std::nullopt);
    // A regular file where the folder should be cannot be listed: the same.
    writeFile(folder / "File", "x");
    RecipeLibrary onFile(folder / "File");
    EXPECT_TRUE(onFile.recipes()->empty());
    EXPECT_TRUE(onFile.issues()->empty());
}

TEST(RecipeLibrary, LoadsWhatItCanAndNamesEachFileThatFailed)
{
    TemporaryDirectory folder;
    const fs::path recipes = folder / "Recipes";
    fs::create_directories(recipes);
    const RecipeStore store(recipes);
    const ProductionRecipe portraits = named("Portraits");
    const ProductionRecipe architecture = named("Architecture");
    // Saved in reverse alphabetical order, so the sorted result expected below cannot come from
    // the order of saving.
    store.save(portraits);
    store.save(architecture);
    writeFile(recipes / "broken.json", "{\"kind\": ");
    // The payload is a valid current one; only major version 2 keeps it from loading.
    writeFile(recipes / "newer.json", document(portraits.toJson(), 2));
    // An older schema: loaded, marked migrated, its file left as it was.
    const std::string older = document(Json{{"settings", bareConfiguration().toJson()}, {"name", "Bakery"}}, 0);
    writeFile(recipes / "old.json", older);

    RecipeLibrary library(recipes);
    EXPECT_EQ(namesOf(*library.recipes()), (std::vector<std::string>{"Architecture", "Bakery", "Portraits"}));
    ASSERT_EQ(library.issues()->size(), 2u);
    // Keyed by file name because the order of the issues is not part of what is checked.
    std::map<std::string, RecipeIssue::Kind> kinds;
    for (const RecipeIssue& issue : *library.issues()) {
        kinds[issue.item] = issue.kind;
        EXPECT_TRUE(issue.blocking);
    }
    EXPECT_EQ(kinds, (std::map<std::string, RecipeIssue::Kind>{{"broken.json", RecipeIssue::Kind::unreadable},
                                                               {"newer.json", RecipeIssue::Kind::newerVersion}}));
    // The old payload carries no id, so the one it was given has to be read back from the library.
    // Bakery is at index 1, between Architecture and Portraits.
    const Uuid bakery = library.recipes()->at(1).id;
    EXPECT_EQ(*library.migrated(), std::set<Uuid>{bakery});
    EXPECT_EQ(veltrane::testing::readFile(recipes / "old.json"), older);

    EXPECT_EQ(library.recipe(portraits.id), portraits);
    EXPECT_EQ(library.recipe(bakery)->name, "Bakery");
}

TEST(RecipeLibrary, DuplicatesUnderTheFirstFreeCopyName)
{
    // Both strings show as the same word: this one ends in e plus a combining accent, the next in
    // a single accented character. The last case needs them to count as one name.
    const std::string decomposed = "Caf\x65\xCC\x81";
    const std::string precomposed = "Caf\xC3\xA9";
    struct Case {
        std::string original;
        std::vector<std::string> present;
        std::string expected;
    };
    // The proposal is the original name plus " copy", then " 2", " 3" and so on until one is free.
    // With "copy" and "copy 2" present the result is "copy 3"; with only "copy 2" present, plain
    // "copy" is free. An original already ending in " copy" gets the suffix again, giving
    // "Portraits copy copy".
    const std::vector<Case> cases{
        {"Portraits", {"Portraits copy", "Portraits copy 2"}, "Portraits copy 3"},
        {"Portraits", {"Portraits copy 2"}, "Portraits copy"},
        {"Portraits", {"Portraits copy", "Portraits copy 3"}, "Portraits copy 2"},
        {"Portraits", {"portraits copy"}, "Portraits copy"},
        {"Portraits copy", {"Portraits copy 2"}, "Portraits copy copy"},
        {precomposed, {decomposed + " copy"}, precomposed + " copy 2"},
    };
    // A fresh folder for each case, since recipes left from the one before would occupy names.
    for (const Case& c : cases) {
        TemporaryDirectory folder;
        const RecipeStore store(folder / "Recipes");
        const ProductionRecipe original = named(c.original);
        store.save(original);
        for (const std::string& name : c.present)
            store.save(named(name));
        RecipeLibrary library(store.folder());
        const ProductionRecipe copy = library.duplicate(original);
        EXPECT_EQ(copy.name, c.expected) << c.original;
        EXPECT_EQ(library.recipe(copy.id), copy) << c.original;
        // The names present, plus the original and its new copy: 2 + 2 = 4 in the first case.
        EXPECT_EQ(library.recipes()->size(), c.present.size() + 2) << c.original;
    }
}

TEST(RecipeLibrary, DuplicateOfABuiltInRecipeIsTheUsersOwn)
{
    TemporaryDirectory folder;
    RecipeLibrary library(folder / "Recipes");
    // Never saved to the folder, so duplicating has to work from the recipe passed in, not from
    // one the library holds.
    ProductionRecipe builtIn = named("Marketplace");
    builtIn.origin = ProductionRecipe::Origin::builtIn(3);
    builtIn.workflow = ProductionRecipe::Workflow::ecommerce;
    builtIn.collectionName = "Shops";
    Notifications notifications(library);

    const ProductionRecipe copy = library.duplicate(builtIn);
    EXPECT_NE(copy.id, builtIn.id);
    EXPECT_EQ(copy.origin, ProductionRecipe::Origin::user());
    EXPECT_EQ(copy.name, "Marketplace copy");
    EXPECT_EQ(copy.workflow, builtIn.workflow);
    EXPECT_EQ(copy.configuration, builtIn.configuration);
    EXPECT_EQ(copy.collectionName, builtIn.collectionName);
    EXPECT_TRUE(fs::is_regular_file(library.store().fileOf(copy.id)));
    // The copy stands alone in the list: duplicating does not bring the built-in recipe in with
    // it.
    EXPECT_EQ(*library.recipes(), std::vector<ProductionRecipe>{copy});
    // Only the field that changed told anyone.
    EXPECT_EQ(notifications.recipes, 1);
    EXPECT_EQ(notifications.issues + notifications.migrated, 0);
}

TEST(RecipeLibrary, FailedDuplicateChangesNothingAndTellsNobody)
{
    TemporaryDirectory folder;
    const fs::path recipes = folder / "Recipes";
    const RecipeStore store(recipes);
    const ProductionRecipe portraits = named("Portraits");
    store.save(portraits);
    writeFile(recipes / "broken.json", "x");
    writeFile(recipes / "old.json", document(Json{{"settings", bareConfiguration().toJson()}, {"name", "Bakery"}}, 0));
    RecipeLibrary library(recipes);
    // Each field must start non-empty, or the comparisons at the end could not tell an untouched
    // library from a cleared one.
    ASSERT_EQ(library.recipes()->size(), 2u);
    ASSERT_EQ(library.issues()->size(), 1u);
    ASSERT_EQ(library.migrated()->size(), 1u);
    const std::vector<ProductionRecipe> recipesBefore = *library.recipes();
    const std::vector<RecipeIssue> issuesBefore = *library.issues();
    const std::set<Uuid> migratedBefore = *library.migrated();
    Notifications notifications(library);

    // A quality JSON cannot hold: the document cannot be encoded.
    ProductionRecipe unwritable = portraits;
    unwritable.configuration.optimisation = OptimisationPolicy::fixedQuality(std::numeric_limits<double>::infinity());
    EXPECT_ANY_THROW(library.duplicate(unwritable));
    // The folder gone and a file in its place: the file cannot be written. A reload
    // now would find nothing, so an unchanged library shows nothing was reloaded.
    fs::rename(recipes, folder / "Moved");
    writeFile(recipes, "x");
    EXPECT_ANY_THROW(library.duplicate(portraits));

    // Two failures at different stages, encoding and writing, must both leave the fields as they
    // were: the file has to be written before the library changes or tells anyone.
    EXPECT_EQ(*library.recipes(), recipesBefore);
    EXPECT_EQ(*library.issues(), issuesBefore);
    EXPECT_EQ(*library.migrated(), migratedBefore);
    EXPECT_EQ(notifications.total(), 0);
}

TEST(RecipeLibrary, ReloadTellsOnlyTheFieldsThatChanged)
{
    TemporaryDirectory folder;
    const fs::path recipes = folder / "Recipes";
    const RecipeStore store(recipes);
    store.save(named("Portraits"));
    writeFile(recipes / "broken.json", "x");
    writeFile(recipes / "old.json", document(Json{{"settings", bareConfiguration().toJson()}, {"name", "Bakery"}}, 0));
    RecipeLibrary library(recipes);
    Notifications notifications(library);
    // A recipe held for a worker outlives the loads after it.
    const ProductionRecipe portraits = library.recipes()->front();
    // The front of the name-ordered list is Bakery here, the migrated recipe.
    const std::shared_ptr<const ProductionRecipe> held = library.shared(portraits.id);
    ASSERT_TRUE(held);
    EXPECT_EQ(held.get(), library.find(portraits.id));
    EXPECT_FALSE(library.shared(Uuid::random()));

    // Nothing changed on disk, so each field must compare equal to its old value. That includes
    // the migrated set, so Bakery must get the same id on every load although its file has none.
    library.reload();
    EXPECT_EQ(notifications.total(), 0);

    store.save(named("Architecture"));
    library.reload();
    // The reload built new objects, while the held pointer keeps the old one alive with its
    // content intact.
    EXPECT_NE(held.get(), library.find(portraits.id));
    EXPECT_EQ(*held, portraits);
    EXPECT_EQ(notifications.recipes, 1);
    EXPECT_EQ(notifications.issues + notifications.migrated, 0);

    // The counters are never reset: recipes stays at 1 from the step before, and only issues
    // moves.
    fs::remove(recipes / "broken.json");
    library.reload();
    EXPECT_EQ(notifications.recipes, 1);
    EXPECT_EQ(notifications.issues, 1);
    EXPECT_TRUE(library.issues()->empty());
    EXPECT_EQ(notifications.migrated, 0);
}

TEST(RecipeLibrary, DefaultFolderFollowsXdgDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // Only the path is computed, so /srv/data need not exist. A failed EXPECT does not leave the
    // test, so the variable is still restored below.
    EXPECT_EQ(RecipeLibrary::defaultFolder(), fs::path("/srv/data/Veltrane/Recipes"));
    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// Calls the free function on unsaved recipes, so the naming rule is tested without files.
TEST(RecipeNames, FirstFreeNameFillsGapsAndComparesExactText)
{
    const std::string decomposed = "Caf\x65\xCC\x81"; // e and a combining acute accent
    const std::string precomposed = "Caf\xC3\xA9";    // é as one character
    struct Case {
        std::vector<std::string> present;
        std::string proposed;
        std::string expected;
    };
    // Numbering starts at 2 and takes the lowest gap: with "copy", "copy 2" and "copy 4" present,
    // the answer is "copy 3".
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
    // A fixed policy is labelled with its format alone, the others with a phrase. A new format or
    // policy is not covered until it gets a row here.
    const std::vector<std::pair<FormatPolicy, std::string>> cases{
        {FormatPolicy::fixed(ImageFormat::jpeg), "JPEG"}, {FormatPolicy::fixed(ImageFormat::png), "PNG"},
        {FormatPolicy::fixed(ImageFormat::webp), "WEBP"}, {FormatPolicy::fixed(ImageFormat::heic), "HEIC"},
        {FormatPolicy::fixed(ImageFormat::tiff), "TIFF"}, {FormatPolicy::perDestination(), "Per destination"},
        {FormatPolicy::automatic(), "Automatic"},         {FormatPolicy::sameAsSource(), "Same as source"},
    };
    for (const auto& [policy, text] : cases)
        EXPECT_EQ(formatPolicy::label(policy), text);
}
