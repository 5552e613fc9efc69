// The recipes sheet's state and commands over a real recipe library in a
// temporary data folder and a headless workspace model: what each command
// writes, selects, marks active and says, its failures with the store's own
// sentences, the selection on appearing, and the name field's rules; exporting
// to and importing from files, with the conflict of an identity already saved
// and the files that are refused unread.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/jobs/SecurityScopedAccess.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/presentation/RecipesSheetState.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;
using W = ProductionRecipe::Workflow;

namespace {

// $XDG_DATA_HOME pointed at a temporary folder while a test runs, so the
// sheet's own recipe folder is a fresh one.
class TemporaryDataHome {
public:
    TemporaryDataHome()
    {
        if (const char* previous = std::getenv("XDG_DATA_HOME"))
            previous_ = previous;
        ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
    }
    ~TemporaryDataHome()
    {
        if (previous_)
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    const fs::path& path() const { return folder_.path(); }

private:
    TemporaryDirectory folder_;
    std::optional<std::string> previous_;
};

ExportConfiguration configurationWith(W workflow, std::vector<DestinationReference> destinations)
{
    ExportConfiguration configuration = defaultConfiguration(workflow);
    configuration.destinations = std::move(destinations);
    return configuration;
}

ProductionRecipe recipe(const std::string& name, W workflow = W::optimise,
                        std::vector<DestinationReference> destinations = {
                            DestinationReference::preset("instagram.post.square", 1)})
{
    return ProductionRecipe(Uuid::random(), name, workflow, ProductionRecipe::Origin::user(),
                            configurationWith(workflow, std::move(destinations)));
}

// A window's model and a sheet over the recipe folder of the data home, with
// the recipes saved first. Moving to the Bin moves into a folder of the test's.
struct Sheet {
    TemporaryDataHome data;
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<WorkspaceModel> model;
    fs::path bin = data.path() / "bin";
    std::optional<RecipesSheetState> state;

    explicit Sheet(const std::vector<ProductionRecipe>& saved = {})
    {
        WorkspaceModel::Environment environment;
        environment.mainQueue = queue;
        environment.scheduler = std::make_shared<FakeClock>();
        environment.workers = std::make_shared<WorkerPool>(1);
        environment.preferences = std::make_shared<MemoryPreferenceStore>();
        model = WorkspaceModel::create(std::move(environment));
        const RecipeStore store(RecipeLibrary::defaultFolder());
        for (const ProductionRecipe& recipe : saved)
            store.save(recipe);
        open();
    }
    ~Sheet() { queue->drain(); }

    // A new presentation: a new state over a freshly loaded library.
    void open()
    {
        state.reset();
        state.emplace(model, RecipeLibrary::defaultFolder(), [this](const fs::path& file) {
            fs::create_directories(bin);
            fs::rename(file, bin / file.filename());
        });
        state->appear();
    }

    RecipesSheetState& operator*() { return *state; }
    RecipesSheetState* operator->() { return &*state; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const ProductionRecipe& recipe : state->library().recipes().get())
            names.push_back(recipe.name);
        return names;
    }
};

void writeText(const fs::path& file, const std::string& text)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << text;
}

} // namespace

TEST(RecipesSheetUse, ClosesWithoutNotesElseSaysWhatItFound)
{
    const ProductionRecipe clean = recipe("Clean", W::social);
    const ProductionRecipe unknownPreset =
        recipe("Old", W::optimise,
               {DestinationReference::preset("instagram.post.square", 1),
                DestinationReference::preset("gone.preset", 1)});
    const ProductionRecipe empty = recipe("Empty", W::optimise, {});
    Sheet sheet({clean, unknownPreset, empty});

    // Without notes or overrides: applied, active, closed, no message.
    sheet->select(clean.id);
    EXPECT_TRUE(sheet->useRecipe());
    EXPECT_EQ(sheet->message, std::nullopt);
    EXPECT_EQ(sheet.model->workflow(), W::social);
    EXPECT_EQ(sheet.model->activeRecipe(), ActiveRecipe::of(clean));
    EXPECT_EQ(sheet.model->configuration(), clean.configuration);

    // Overrides are reset and said so, not as a problem.
    OverrideSet overrides;
    overrides.patches[OverrideScope::source("s1")] = OverridePatch{true, std::nullopt, std::nullopt,
                                                                   std::nullopt, std::nullopt, std::nullopt};
    sheet.model->setOverrides(overrides);
    EXPECT_FALSE(sheet->useRecipe());
    EXPECT_EQ(sheet->message, (SheetMessage{"“Clean” is in use, with notes:",
                                            {std::string(recipesSheet::overridesReset)}, false}));
    EXPECT_TRUE(sheet.model->overrides().isEmpty());

    // A destination this version lacks is a note that keeps the sheet open.
    sheet->select(unknownPreset.id);
    EXPECT_FALSE(sheet->useRecipe());
    EXPECT_EQ(sheet->message,
              (SheetMessage{"“Old” is in use, with notes:",
                            {"One destination is not available in this version of Veltrane and was left out. Nothing "
                             "was substituted."},
                            false}));
    EXPECT_EQ(sheet->selection(), unknownPreset.id);

    // A blocking note makes the message a problem.
    sheet->select(empty.id);
    EXPECT_FALSE(sheet->useRecipe());
    ASSERT_TRUE(sheet->message);
    EXPECT_EQ(sheet->message->title, "“Empty” is in use, with notes:");
    EXPECT_TRUE(sheet->message->isProblem);
}

TEST(RecipesSheetSave, ProposesAFreeNameAndSavesTheTrimmedOneAsTheActiveRecipe)
{
    Sheet sheet;
    sheet->beginSavingCurrentSettings();
    EXPECT_TRUE(sheet->savingCurrent);
    EXPECT_EQ(sheet->newName, "Optimise recipe");

    Sheet taken({recipe("Optimise recipe")});
    taken->beginSavingCurrentSettings();
    EXPECT_EQ(taken->newName, "Optimise recipe 2");

    // Only spaces and tabs: "Save" is off and saving does nothing.
    sheet->newName = " \t\u3000";
    EXPECT_FALSE(sheet->canSave());
    sheet->saveCurrentSettings();
    EXPECT_TRUE(sheet->savingCurrent);
    EXPECT_TRUE(sheet.names().empty());

    sheet->newName = "  Holiday  ";
    EXPECT_TRUE(sheet->canSave());
    sheet->saveCurrentSettings();
    EXPECT_FALSE(sheet->savingCurrent);
    EXPECT_EQ(sheet.names(), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(sheet->message, (SheetMessage{"Saved “Holiday”.", {}, false}));
    const ProductionRecipe saved = *sheet->selectedRecipe();
    EXPECT_EQ(saved.name, "Holiday");
    EXPECT_EQ(saved.workflow, W::optimise);
    EXPECT_EQ(saved.configuration, sheet.model->configuration());
    EXPECT_EQ(sheet.model->activeRecipe(), ActiveRecipe::of(saved));
    EXPECT_EQ(sheet->draftName, "Holiday");
}

TEST(RecipesSheetSave, AFailedSaveClosesTheFormAndGivesTheReason)
{
    Sheet sheet;
    // The recipe folder cannot be made: a file stands where it goes.
    fs::create_directories(RecipeLibrary::defaultFolder().parent_path());
    writeText(RecipeLibrary::defaultFolder(), "not a folder");
    sheet->beginSavingCurrentSettings();
    sheet->saveCurrentSettings();
    EXPECT_FALSE(sheet->savingCurrent);
    ASSERT_TRUE(sheet->message);
    EXPECT_EQ(sheet->message->title, "The recipe could not be saved.");
    EXPECT_EQ(sheet->message->lines.size(), 1u);
    EXPECT_TRUE(sheet->message->isProblem);
    EXPECT_EQ(sheet.model->activeRecipe(), std::nullopt);
}

TEST(RecipesSheetReplace, WritesTheCurrentWorkflowsSettingsUnderTheSameIdentity)
{
    const ProductionRecipe social = recipe("Feed", W::social);
    Sheet sheet({social});
    sheet->select(social.id);
    EXPECT_EQ(sheet->replaceDialogTitle(), "Replace “Feed” with the current settings?");
    EXPECT_EQ(sheet->replaceDialogMessage(),
              "The recipe will hold the current Optimise settings instead of its own. This cannot be undone here; "
              "export the recipe first to keep a copy.");

    sheet->replaceSettings();
    EXPECT_EQ(sheet->message, (SheetMessage{"“Feed” now holds the current Optimise settings.", {}, false}));
    const ProductionRecipe replaced = *sheet->selectedRecipe();
    EXPECT_EQ(replaced.id, social.id);
    EXPECT_EQ(replaced.workflow, W::optimise);
    EXPECT_EQ(replaced.configuration, sheet.model->configuration());
    EXPECT_EQ(sheet.model->activeRecipe(), ActiveRecipe::of(replaced));
}

TEST(RecipesSheetReplace, ANewerVersionsFileIsNotOverwritten)
{
    const ProductionRecipe feed = recipe("Feed");
    Sheet sheet({feed});
    sheet->select(feed.id);
    sheet.model->markRecipeActive(feed);
    const ActiveRecipes activeBefore = sheet.model->activeRecipes();
    // A newer version has rewritten the file since the sheet loaded it.
    const fs::path file = sheet->library().store().fileOf(feed.id);
    const std::string newer = R"({"kind": "veltrane.recipe", "schemaVersion": {"major": 2, "minor": 0},
                                  "payload": {}})";
    writeText(file, newer);

    sheet->replaceSettings();
    EXPECT_EQ(sheet->message,
              (SheetMessage{"The recipe could not be saved.",
                            {"A newer version of Veltrane saved this recipe; it is not overwritten."},
                            true}));
    EXPECT_EQ(sheet->selection(), feed.id);
    EXPECT_EQ(sheet.model->activeRecipes(), activeBefore);
    std::ifstream stream(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), newer);
}

TEST(RecipesSheetRename, RenamesOnlyTheCurrentWorkflowsActiveEntryAndClearsTheEarlierMessage)
{
    const ProductionRecipe portraits = recipe("Portraits");
    Sheet sheet({portraits});
    sheet.model->setActiveRecipes({{W::optimise, ActiveRecipe::of(portraits)}, {W::social, ActiveRecipe::of(portraits)}});
    sheet.open();
    EXPECT_EQ(sheet->selection(), portraits.id);
    sheet->message = SheetMessage{"Earlier", {}, false};

    sheet->draftName = "  People ";
    ASSERT_TRUE(sheet->canRename());
    EXPECT_EQ(sheet->renameDialogTitle(), "Rename “Portraits” to “People”?");
    sheet->requestRename();
    EXPECT_TRUE(sheet->confirmingRename);
    sheet->rename();
    EXPECT_EQ(sheet.names(), std::vector<std::string>{"People"});
    EXPECT_EQ(sheet.model->activeRecipes().at(W::optimise).name, "People");
    EXPECT_EQ(sheet.model->activeRecipes().at(W::social).name, "Portraits");
    // The earlier message spoke of another command: a rename says nothing, so nothing shows.
    EXPECT_EQ(sheet->message, std::nullopt);
    EXPECT_EQ(sheet->selection(), portraits.id);
    EXPECT_EQ(sheet->draftName, "  People ");
}

TEST(RecipesSheetDuplicate, SelectsTheCopyAndClearsTheEarlierMessage)
{
    const ProductionRecipe portraits = recipe("Portraits");
    Sheet sheet({portraits, recipe("Portraits copy")});
    sheet->select(portraits.id);
    sheet->message = SheetMessage{"Earlier", {}, false};
    sheet->duplicateRecipe();
    const ProductionRecipe copy = *sheet->selectedRecipe();
    EXPECT_EQ(copy.name, "Portraits copy 2");
    EXPECT_NE(copy.id, portraits.id);
    EXPECT_EQ(sheet->draftName, "Portraits copy 2");
    EXPECT_EQ(sheet->message, std::nullopt);
}

// Each command that runs takes the place of the last one's message: its own
// when it has one, else none. After a refused rename and a successful one,
// nothing speaks of the refusal; after a save and a rename, nothing of the save.
TEST(RecipesSheetMessage, BelongsToTheLastCommand)
{
    const ProductionRecipe apples = recipe("Apples");
    const ProductionRecipe shop(Uuid::random(), "Shop", W::ecommerce, ProductionRecipe::Origin::builtIn(3),
                                configurationWith(W::ecommerce, {}));
    Sheet sheet({apples});
    writeText(sheet->library().store().fileOf(shop.id), shop.encodedDocument());
    sheet.open();

    // The store keeps a built-in recipe's name.
    sheet->select(shop.id);
    sheet->draftName = "My shop";
    sheet->requestRename();
    ASSERT_TRUE(sheet->confirmingRename);
    sheet->rename();
    ASSERT_TRUE(sheet->message);
    EXPECT_EQ(sheet->message->title, "The recipe could not be renamed.");

    sheet->select(apples.id);
    sheet->draftName = "Pears";
    sheet->rename();
    EXPECT_EQ(sheet.names(), (std::vector<std::string>{"Pears", "Shop"}));
    EXPECT_EQ(sheet->message, std::nullopt);

    sheet->beginSavingCurrentSettings();
    sheet->saveCurrentSettings();
    EXPECT_EQ(sheet->message, (SheetMessage{"Saved “Optimise recipe”.", {}, false}));
    sheet->draftName = "Optimise feed";
    sheet->rename();
    EXPECT_EQ(sheet->message, std::nullopt);

    // Export and import each start by clearing it; a command that cannot run leaves it.
    sheet->message = SheetMessage{"Earlier", {}, true};
    sheet->select(std::nullopt);
    sheet->exportRecipe();
    sheet->duplicateRecipe();
    EXPECT_EQ(sheet->message, (SheetMessage{"Earlier", {}, true}));
    sheet->select(apples.id);
    sheet->exportRecipe();
    EXPECT_EQ(sheet->message, std::nullopt);
    sheet->cancelExport();
    sheet->message = SheetMessage{"Earlier", {}, true};
    sheet->beginImporting();
    EXPECT_TRUE(sheet->importing);
    EXPECT_EQ(sheet->message, std::nullopt);
}

TEST(RecipesSheetMoveToBin, RemovesEveryActiveEntryAndSelectsTheFirstRecipe)
{
    const ProductionRecipe apples = recipe("Apples");
    const ProductionRecipe pears = recipe("Pears");
    Sheet sheet({apples, pears});
    sheet.model->setActiveRecipes({{W::optimise, ActiveRecipe::of(pears)},
                                   {W::social, ActiveRecipe::of(pears)},
                                   {W::web, ActiveRecipe::of(apples)}});
    sheet.open();
    EXPECT_EQ(sheet->selection(), pears.id);
    EXPECT_EQ(sheet->moveToBinDialogTitle(), "Move “Pears” to the Bin?");

    const fs::path file = sheet->library().store().fileOf(pears.id);
    sheet->moveToBin();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(sheet.bin / file.filename()));
    EXPECT_EQ(sheet.model->activeRecipes(), (ActiveRecipes{{W::web, ActiveRecipe::of(apples)}}));
    EXPECT_EQ(sheet->selection(), apples.id);
    EXPECT_EQ(sheet->message, (SheetMessage{"“Pears” was moved to the Bin.", {}, false}));

    // The last one leaves no selection.
    sheet->moveToBin();
    EXPECT_EQ(sheet->selection(), std::nullopt);
    EXPECT_EQ(sheet->draftName, "");
    EXPECT_TRUE(sheet.model->activeRecipes().empty());
}

TEST(RecipesSheetMoveToBin, AFailureKeepsEverythingAndSaysWhy)
{
    const ProductionRecipe pears = recipe("Pears");
    Sheet sheet({pears});
    sheet.model->markRecipeActive(pears);
    sheet->select(pears.id);
    // The file went missing after the sheet loaded it.
    fs::remove(sheet->library().store().fileOf(pears.id));
    sheet->moveToBin();
    EXPECT_EQ(sheet->message,
              (SheetMessage{"The recipe could not be moved to the Bin.", {"The recipe is no longer saved."}, true}));
    EXPECT_EQ(sheet->selection(), pears.id);
    EXPECT_EQ(sheet.model->activeRecipe(), ActiveRecipe::of(pears));
}

// GLib reads its folders once per process, so the real Bin is used in a child
// whose home and data folder lie in the test's folder, before anything of
// GLib ran there.
TEST(RecipesSheetMoveToBin, PutsTheFileInTheTrash)
{
    TemporaryDirectory home;
    const fs::path data = home / "data";
    const ProductionRecipe pears = recipe("Pears");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        int status = 0;
        {
            WorkspaceModel::Environment environment;
            auto queue = std::make_shared<ManualMainQueue>();
            environment.mainQueue = queue;
            environment.scheduler = std::make_shared<FakeClock>();
            environment.workers = std::make_shared<WorkerPool>(1);
            environment.preferences = std::make_shared<MemoryPreferenceStore>();
            const auto model = WorkspaceModel::create(std::move(environment));
            RecipeStore(RecipeLibrary::defaultFolder()).save(pears);
            RecipesSheetState state(model, RecipeLibrary::defaultFolder());
            state.appear();
            state.moveToBin();
            if (!state.message || state.message->isProblem || state.selection())
                status |= 1;
            queue->drain();
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string fileName = RecipeStore(data).fileOf(pears.id).filename().string();
    EXPECT_FALSE(fs::exists(data / "Veltrane" / "Recipes" / fileName));
    EXPECT_TRUE(fs::exists(data / "Trash" / "files" / fileName));
}

TEST(RecipesSheetSelection, OpensOnTheActiveRecipeEvenWhenItNoLongerLoads)
{
    const ProductionRecipe apples = recipe("Apples");
    const ProductionRecipe pears = recipe("Pears");
    Sheet sheet({apples, pears});
    EXPECT_EQ(sheet->selection(), apples.id);
    EXPECT_EQ(sheet->draftName, "Apples");

    // Active for another workflow: no mark, not preselected.
    sheet.model->setActiveRecipes({{W::social, ActiveRecipe::of(pears)}});
    sheet.open();
    EXPECT_EQ(sheet->selection(), apples.id);
    EXPECT_FALSE(sheet->isInUse(*sheet->library().recipe(pears.id)));

    sheet.model->markRecipeActive(pears);
    sheet.open();
    EXPECT_EQ(sheet->selection(), pears.id);
    EXPECT_TRUE(sheet->isInUse(*sheet->selectedRecipe()));

    // An active id whose file is gone: selected, but nothing to show or act on.
    fs::remove(sheet->library().store().fileOf(pears.id));
    sheet.open();
    EXPECT_EQ(sheet->selection(), pears.id);
    EXPECT_EQ(sheet->selectedRecipe(), nullptr);
    EXPECT_EQ(sheet->draftName, "");
    EXPECT_FALSE(sheet->useRecipe());
    sheet->duplicateRecipe();
    sheet->moveToBin();
    sheet->replaceSettings();
    EXPECT_EQ(sheet->message, std::nullopt);
    EXPECT_EQ(sheet.names(), std::vector<std::string>{"Apples"});

    // Only a change of selection rewrites the name field.
    sheet->select(apples.id);
    sheet->draftName = "Typed";
    sheet->select(apples.id);
    EXPECT_EQ(sheet->draftName, "Typed");
    sheet->select(std::nullopt);
    EXPECT_EQ(sheet->draftName, "");
}

TEST(RecipesSheetNames, TrimmingAndWhenARenameMayBeAsked)
{
    struct Case {
        std::string draft;
        std::string trimmed;
        bool missing;
        bool canRename;
    };
    const std::vector<Case> cases = {
        {"   ", "", true, false},
        {"\t \u00A0\u3000", "", true, false},
        {"\n", "\n", false, true},
        {" Café\t", "Café", false, false},
        // Canonically equivalent: the same name.
        {"Cafe\u0301", "Cafe\u0301", false, false},
        {"café", "café", false, true},
        {"\u2003New name\u202F", "New name", false, true},
        {" a\u00A0b ", "a\u00A0b", false, true},
    };
    const std::optional<ProductionRecipe> cafe = recipe("Café");
    for (const Case& c : cases) {
        EXPECT_EQ(recipesSheet::trimSpacesAndTabs(c.draft), c.trimmed) << c.draft;
        EXPECT_EQ(recipesSheet::trimSpacesAndTabs(c.draft).empty(), c.missing) << c.draft;
        EXPECT_EQ(recipesSheet::canRename(c.draft, &*cafe), c.canRename) << c.draft;
    }

    Sheet sheet({*cafe});
    sheet->draftName = "   ";
    EXPECT_TRUE(sheet->nameMissing());
    EXPECT_FALSE(sheet->canRename());
    sheet->requestRename();
    EXPECT_FALSE(sheet->confirmingRename);
    sheet->draftName = "\n";
    EXPECT_FALSE(sheet->nameMissing());
}

TEST(RecipesSheetTexts, NameTheirWorkflows)
{
    EXPECT_EQ(recipesSheet::replaceButtonTitle(W::optimise), "Replace with Current Optimise Settings…");
    EXPECT_EQ(recipesSheet::settingsCaption(W::social), "Social media settings");
    EXPECT_EQ(recipesSheet::saveFormCaption(W::web),
              "Saves the Web assets settings. Per-image changes, photographs and folder access are not saved.");
    EXPECT_EQ(recipesSheet::issueLine(RecipeIssue{RecipeIssue::Kind::unreadable, "a.json", "Bad.", true}),
              "a.json: Bad.");
    EXPECT_EQ(recipesSheet::initialSelection(std::nullopt, {}), std::nullopt);
}

namespace {

std::string contentsOf(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

const SheetMessage notARecipe{"This file is not a Veltrane recipe, or it is damaged.",
                              {"Nothing was imported; saved recipes are unchanged."},
                              true};

// Counts the accesses it grants and gives back; refuses every access when told to.
class CountingAccess final : public ScopedAccessProvider {
public:
    explicit CountingAccess(bool granting) : granting_(granting) { }
    int granted = 0;
    int revoked = 0;

protected:
    bool grants(const fs::path&) override
    {
        granted += granting_ ? 1 : 0;
        return granting_;
    }
    void revoke(const fs::path&) override { ++revoked; }

private:
    bool granting_;
};

} // namespace

TEST(RecipesSheetExport, ProposesTheNameAndWritesTheRecipeAsAUserRecipe)
{
    const ProductionRecipe sale = recipe("Summer sale", W::social);
    const ProductionRecipe shop(Uuid::random(), "Shop", W::ecommerce, ProductionRecipe::Origin::builtIn(3),
                                configurationWith(W::ecommerce, {}));
    Sheet sheet({sale});
    // A built-in recipe's document in the folder loads like any other.
    writeText(sheet->library().store().fileOf(shop.id), shop.encodedDocument());
    sheet.open();
    TemporaryDirectory target;

    // Without a selection nothing happens.
    sheet->select(std::nullopt);
    sheet->exportRecipe();
    EXPECT_FALSE(sheet->exporting);
    EXPECT_EQ(sheet->message, std::nullopt);

    // The save panel is offered the recipe's name; closing it without a file says nothing.
    sheet->select(sale.id);
    sheet->exportRecipe();
    ASSERT_TRUE(sheet->exporting);
    EXPECT_EQ(sheet->exporting->filename, "Summer sale.json");
    EXPECT_EQ(sheet->message, std::nullopt);
    sheet->cancelExport();
    EXPECT_FALSE(sheet->exporting);
    EXPECT_EQ(sheet->message, std::nullopt);

    sheet->exportRecipe();
    ASSERT_TRUE(sheet->exporting);
    sheet->finishExport(sheet->exporting->writeTo(target / "Summer sale.json"));
    EXPECT_FALSE(sheet->exporting);
    EXPECT_EQ(sheet->message,
              (SheetMessage{"Recipe exported.",
                            {"The file holds the recipe’s settings only: no photographs, paths or folder access."},
                            false}));
    const std::string written = contentsOf(target / "Summer sale.json");
    EXPECT_EQ(written, sale.encodedDocument());
    EXPECT_EQ(recipeMigrations::migrate(written).recipe, sale);

    // A built-in recipe leaves as the user's own, otherwise unchanged.
    sheet->select(shop.id);
    sheet->exportRecipe();
    ASSERT_TRUE(sheet->exporting);
    EXPECT_EQ(sheet->exporting->filename, "Shop.json");
    ASSERT_TRUE(sheet->exporting->writeTo(target / "Shop.json"));
    ProductionRecipe asUser = shop;
    asUser.origin = ProductionRecipe::Origin::user();
    EXPECT_EQ(recipeMigrations::migrate(contentsOf(target / "Shop.json")).recipe, asUser);
    EXPECT_EQ(contentsOf(target / "Shop.json"), asUser.encodedDocument());

    // A file that cannot be written.
    sheet->finishExport(sheet->exporting->writeTo(target / "missing" / "Shop.json"));
    EXPECT_EQ(sheet->message, (SheetMessage{"The recipe could not be exported.", {}, true}));
    EXPECT_FALSE(sheet->exporting);
}

TEST(RecipesSheetImport, ImportsOnceThenAsksBeforeStoringACopy)
{
    const ProductionRecipe apples = recipe("Apples");
    Sheet sheet({apples});
    // From another computer: an Etsy preset of a retired version, two non-blocking findings.
    const ProductionRecipe sale =
        recipe("Summer sale", W::ecommerce, {DestinationReference::preset("etsy.listing.photo", 1)});
    const std::string file = sale.encodedDocument();

    sheet->importRecipe(file, RecipeStore::ImportMode::refuseIfExists);
    ASSERT_TRUE(sheet->message);
    EXPECT_EQ(sheet->message->title, "Imported “Summer sale”.");
    EXPECT_EQ(sheet->message->lines,
              (std::vector<std::string>{"A destination preset is retired and will be removed in a later version.",
                                        "A newer version of a destination preset is available."}));
    EXPECT_FALSE(sheet->message->isProblem);
    EXPECT_EQ(sheet->selection(), sale.id);
    EXPECT_EQ(sheet->draftName, "Summer sale");
    EXPECT_EQ(sheet.names(), (std::vector<std::string>{"Apples", "Summer sale"}));
    const SheetMessage imported = *sheet->message;

    // The same file again: no message of its own, the conflict dialog instead.
    sheet->importRecipe(file, RecipeStore::ImportMode::refuseIfExists);
    EXPECT_EQ(sheet->pendingImport, file);
    EXPECT_EQ(sheet->message, imported);

    // Cancel stores nothing and leaves the earlier message.
    sheet->cancelPendingImport();
    EXPECT_EQ(sheet->pendingImport, std::nullopt);
    EXPECT_EQ(sheet->message, imported);
    EXPECT_EQ(sheet.names(), (std::vector<std::string>{"Apples", "Summer sale"}));

    // Import as a Copy, twice: two recipes of their own, one name, no number.
    std::vector<Uuid> copies;
    for (int time = 0; time < 2; ++time) {
        sheet->importRecipe(file, RecipeStore::ImportMode::refuseIfExists);
        ASSERT_TRUE(sheet->pendingImport);
        sheet->importPendingAsCopy();
        EXPECT_EQ(sheet->pendingImport, std::nullopt);
        ASSERT_TRUE(sheet->message);
        EXPECT_EQ(sheet->message->title, "Imported “Summer sale (imported)”.");
        const ProductionRecipe* copy = sheet->selectedRecipe();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->name, "Summer sale (imported)");
        EXPECT_NE(copy->id, sale.id);
        EXPECT_EQ(copy->origin, ProductionRecipe::Origin::user());
        copies.push_back(copy->id);
    }
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(sheet.names(), (std::vector<std::string>{"Apples", "Summer sale", "Summer sale (imported)",
                                                       "Summer sale (imported)"}));
    // Import as a Copy with nothing pending does nothing.
    sheet->importPendingAsCopy();
    EXPECT_EQ(sheet.names().size(), 4u);
}

TEST(RecipesSheetImport, OnlyTheErrorsIssueChoosesTheMessage)
{
    struct Case {
        std::string what;
        std::string bytes;
        SheetMessage message;
    };
    const ProductionRecipe missing =
        recipe("Old shop", W::ecommerce, {DestinationReference::preset("gone.somewhere", 1)});
    const std::vector<Case> cases{
        {"a newer schema major",
         R"({"kind": "veltrane.recipe", "schemaVersion": {"major": 2, "minor": 0}, "payload": {}})",
         {"This recipe needs a newer version of Veltrane.", {"It was not imported."}, true}},
        {"JSON that is no envelope", R"({"name": "Summer sale", "workflow": "social"})", notARecipe},
        {"the envelope of another kind",
         R"({"kind": "veltrane.destination-collection", "schemaVersion": {"major": 1, "minor": 0},
             "payload": {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "x", "destinations": []}})",
         notARecipe},
        {"a 0.x document of the wrong shape",
         R"({"kind": "veltrane.recipe", "schemaVersion": {"major": 0, "minor": 3}, "payload": []})", notARecipe},
        {"not JSON", "{ not json", notARecipe},
        {"nothing", "", notARecipe},
        // Stored and selected all the same, as a problem: its preset is unknown here.
        {"a recipe whose preset is missing", missing.encodedDocument(),
         {"Imported “Old shop”.",
          {"A destination preset does not exist in this version of Veltrane; it is left out, not replaced."},
          true}},
    };
    for (const Case& c : cases) {
        Sheet sheet({recipe("Apples")});
        const std::optional<Uuid> before = sheet->selection();
        sheet->importRecipe(c.bytes, RecipeStore::ImportMode::refuseIfExists);
        EXPECT_EQ(sheet->message, c.message) << c.what;
        EXPECT_EQ(sheet->pendingImport, std::nullopt) << c.what;
        if (c.message.title.starts_with("Imported")) {
            EXPECT_EQ(sheet->selection(), missing.id) << c.what;
            EXPECT_EQ(sheet.names().size(), 2u) << c.what;
        } else {
            EXPECT_EQ(sheet->selection(), before) << c.what;
            EXPECT_EQ(sheet.names(), std::vector<std::string>{"Apples"}) << c.what;
        }
    }
}

namespace {

// Every file of the recipe folder with its bytes, to show a refusal wrote nothing.
std::map<std::string, std::string> recipeFiles()
{
    std::map<std::string, std::string> files;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(RecipeLibrary::defaultFolder(), missing))
        files[entry.path().filename().string()] = contentsOf(entry.path());
    return files;
}

// A recipe file written by other means (an older version, a hand), whose name
// no write of this version gives.
ProductionRecipe placeRecipe(Sheet& sheet, const std::string& name)
{
    const ProductionRecipe placed = recipe("placeholder");
    std::string document = placed.encodedDocument();
    Json json = Json::parse(document);
    json["payload"]["name"] = name;
    writeText(sheet->library().store().fileOf(placed.id), json.dump(2));
    sheet.open();
    sheet->select(placed.id);
    return placed;
}

} // namespace

// Save, rename and import each refuse a name that would not show as it stands,
// with the store's sentence under the command's title, and write nothing (the
// store refuses a duplicate's name the same way; the sheet names a duplicate
// after the name as drawn). A name stored before still loads, is drawn with
// its controls made visible, and exports as a file that imports again.
TEST(RecipesSheetNames, EveryWriteRefusesANameThatWouldNotShowAsItStandsAndSaysWhy)
{
    struct Case {
        std::string what;
        std::string name;
        std::string reason;
        std::string drawn;
    };
    const std::vector<Case> cases{
        {"a right-to-left override", "invoice\u202Egpj.exe",
         "A recipe name cannot hold a text direction mark (U+202E).", "invoice‹U+202E›gpj.exe"},
        {"BEL", "Shop\a", "A recipe name cannot hold a control character (U+0007).", "Shop‹U+0007›"},
        {"a line break", "Summer\nsale", "A recipe name cannot hold a line break (U+000A).", "Summer‹U+000A›sale"},
        {"a zero-width space only", "\u200B", "A recipe name needs at least one visible character.", "‹U+200B›"},
        {"blank", "", "A recipe name needs at least one visible character.", "(no name)"},
        {"no-break spaces only", "\u00A0\u00A0", "A recipe name needs at least one visible character.",
         "‹U+00A0›‹U+00A0›"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Spaces and tabs are trimmed from a typed name: what is left of a blank one is nothing.
        const bool typedBlank = recipesSheet::trimSpacesAndTabs(c.name).empty();
        const ProductionRecipe apples = recipe("Apples");
        Sheet sheet({apples});
        const auto before = recipeFiles();

        // Save Current Settings.
        sheet->beginSavingCurrentSettings();
        sheet->newName = c.name;
        // Save is offered for no such name; why shows as it is typed.
        EXPECT_FALSE(sheet->canSave());
        EXPECT_EQ(sheet->newNameRefusal(), typedBlank ? std::nullopt : std::optional(c.reason));
        // The store refuses it all the same.
        sheet->saveCurrentSettings();
        if (!typedBlank) {
            EXPECT_EQ(sheet->message, (SheetMessage{"The recipe could not be saved.", {c.reason}, true}));
        }
        EXPECT_EQ(recipeFiles(), before);
        EXPECT_EQ(sheet.model->activeRecipe(), std::nullopt);

        // Rename: not offered, nothing asked, the reason shown as it is typed; the store refuses it too.
        sheet->message.reset();
        sheet->select(apples.id);
        sheet->draftName = c.name;
        EXPECT_EQ(sheet->nameMissing(), typedBlank);
        EXPECT_FALSE(sheet->canRename());
        EXPECT_EQ(sheet->draftNameRefusal(), typedBlank ? std::nullopt : std::optional(c.reason));
        sheet->requestRename();
        EXPECT_FALSE(sheet->confirmingRename);
        EXPECT_EQ(sheet->message, std::nullopt);
        if (!typedBlank) {
            sheet->rename();
            EXPECT_EQ(sheet->message, (SheetMessage{"The recipe could not be renamed.", {c.reason}, true}));
        }
        EXPECT_EQ(sheet.names(), std::vector<std::string>{"Apples"});
        EXPECT_EQ(recipeFiles(), before);

        // Import.
        sheet->message.reset();
        ProductionRecipe imported = recipe("x");
        imported.name = c.name;
        sheet->importRecipe(imported.encodedDocument(), RecipeStore::ImportMode::refuseIfExists);
        EXPECT_EQ(sheet->message, (SheetMessage{"The recipe could not be imported.",
                                                {c.reason, "Nothing was imported; saved recipes are unchanged."},
                                                true}));
        EXPECT_EQ(sheet->selection(), apples.id);
        EXPECT_EQ(recipeFiles(), before);

        // Stored before: it loads and is drawn with its controls visible, never raw.
        const ProductionRecipe placed = placeRecipe(sheet, c.name);
        const auto withPlaced = recipeFiles();
        ASSERT_NE(sheet->selectedRecipe(), nullptr);
        EXPECT_EQ(sheet->selectedRecipe()->name, c.name);
        std::vector<std::string> rows;
        for (const RecipeRow& row : sheet->rows())
            rows.push_back(row.name);
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), c.drawn) != rows.end()) << "rows drawn visibly";
        EXPECT_EQ(sheet->draftName, c.drawn);
        EXPECT_EQ(sheet->moveToBinDialogTitle(), "Move “" + c.drawn + "” to the Bin?");
        EXPECT_EQ(sheet->replaceDialogTitle(), "Replace “" + c.drawn + "” with the current settings?");
        sheet.model->markRecipeActive(*sheet->selectedRecipe());

        // Replacing its settings would write the name again: refused.
        sheet->replaceSettings();
        EXPECT_EQ(sheet->message, (SheetMessage{"The recipe could not be saved.", {c.reason}, true}));
        EXPECT_EQ(recipeFiles(), withPlaced);
        // A duplicate is named after the name as drawn, which the store takes.
        sheet->duplicateRecipe();
        ASSERT_NE(sheet->selectedRecipe(), nullptr);
        EXPECT_EQ(sheet->selectedRecipe()->name, c.drawn + " copy");
        EXPECT_NE(sheet->selectedRecipe()->id, placed.id);
        sheet->select(placed.id);

        // Exported, it goes out under the name as drawn and imports again.
        sheet->exportRecipe();
        ASSERT_TRUE(sheet->exporting);
        EXPECT_EQ(sheet->exporting->filename, recipeDocument::proposedFileName(c.drawn));
        TemporaryDirectory elsewhere;
        const auto [again, issues] = RecipeStore(elsewhere.path())
                                         .importRecipe(sheet->exporting->data, RecipeStore::ImportMode::refuseIfExists,
                                                       sheet.model->presets(), {});
        EXPECT_EQ(again.name, c.drawn);
        EXPECT_EQ(again.id, placed.id);
        sheet->cancelExport();

        // The name field holds the name as drawn: renaming to it mends the recipe.
        ASSERT_TRUE(sheet->canRename());
        sheet->requestRename();
        ASSERT_TRUE(sheet->confirmingRename);
        sheet->rename();
        EXPECT_EQ(sheet->library().recipe(placed.id)->name, c.drawn);
        EXPECT_EQ(sheet.model->activeRecipe()->name, c.drawn);
    }
}

TEST(RecipesSheetImport, TheChosenFileIsReadWithinItsAccessAndOnlyWhenItIsAFileOfRecipeSize)
{
    TemporaryDirectory folder;
    const ProductionRecipe sale = recipe("Summer sale");
    writeText(folder / "sale.json", sale.encodedDocument());
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    {
        // Past the cap, sparse: a read would take its whole 16 MiB and more.
        std::ofstream(folder / "large.json");
        fs::resize_file(folder / "large.json", static_cast<std::uintmax_t>(RecipeStore::maximumDocumentBytes) + 1);
    }
    fs::create_directory(folder / "folder.json");
    fs::create_symlink("/dev/zero", folder / "zero.json");
    fs::create_symlink(folder / "sale.json", folder / "link.json");

    struct Case {
        std::string name;
        bool readable;
    };
    const std::vector<Case> cases{
        {"sale.json", true},   {"link.json", true},     {"pipe.json", false}, {"large.json", false},
        {"folder.json", false}, {"zero.json", false}, {"missing.json", false},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / c.name;
        for (const bool granting : {true, false}) {
            CountingAccess access(granting);
            // A read that blocks (a pipe opened without O_NONBLOCK waits for a
            // writer) is let go by opening the pipe's other end, and fails.
            auto reading = std::async(std::launch::async, [&] { return RecipesSheetState::readChosenFile(file, access); });
            const bool answered = reading.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
            if (!answered) {
                const int writer = ::open((folder / "pipe.json").c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            }
            const std::optional<std::string> bytes = reading.get();
            EXPECT_TRUE(answered) << c.name;
            EXPECT_EQ(bytes.has_value(), c.readable) << c.name;
            if (c.readable) {
                EXPECT_EQ(bytes, sale.encodedDocument()) << c.name;
            }
            // Every access started is stopped once; one refused is never stopped.
            EXPECT_EQ(access.balance(), 0) << c.name;
            EXPECT_EQ(access.revoked, access.granted) << c.name;
        }
    }

    // What the sheet makes of it.
    Sheet sheet;
    sheet->importing = true;
    sheet->finishReading(std::nullopt);
    EXPECT_FALSE(sheet->importing);
    EXPECT_EQ(sheet->message, (SheetMessage{"The file could not be read.", {}, true}));
    EXPECT_TRUE(sheet.names().empty());
    sheet->importing = true;
    sheet->finishReading(RecipesSheetState::readChosenFile(folder / "sale.json", *sheet->access()));
    EXPECT_FALSE(sheet->importing);
    EXPECT_EQ(sheet->message, (SheetMessage{"Imported “Summer sale”.", {}, false}));
    EXPECT_EQ(sheet->selection(), sale.id);
}
