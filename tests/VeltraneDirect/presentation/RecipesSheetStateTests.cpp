// The recipes sheet's state and commands over a real recipe library in a
// temporary data folder and a headless workspace model: what each command
// writes, selects, marks active and says, its failures with the store's own
// sentences, the selection on appearing, and the name field's rules.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/WorkflowDefaults.h"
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

TEST(RecipesSheetRename, RenamesOnlyTheCurrentWorkflowsActiveEntryAndKeepsTheMessage)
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
    EXPECT_EQ(sheet->message, (SheetMessage{"Earlier", {}, false}));
    EXPECT_EQ(sheet->selection(), portraits.id);
    EXPECT_EQ(sheet->draftName, "  People ");
}

TEST(RecipesSheetDuplicate, SelectsTheCopyAndKeepsTheMessage)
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
    EXPECT_EQ(sheet->message, (SheetMessage{"Earlier", {}, false}));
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
    EXPECT_EQ(sheet->selectedRecipe(), std::nullopt);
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
        EXPECT_EQ(recipesSheet::canRename(c.draft, cafe), c.canRename) << c.draft;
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
