// The recipes sheet over a real recipe folder and workspace model: the three
// confirmations found in the widget tree, each accepted and cancelled; the
// name field's Return; the save form; the sheet opening on an active recipe
// that no longer loads; the writes on a worker, which reach the window even
// when the sheet has closed; export and import through scripted file panels
// with the import conflict dialog; a refused rename and a stored name drawn
// with its controls visible; the message of the last command only, and a
// refused name said under its field as it is typed, in the detail and in the
// save form; and screens of a problem message with issue lines, of the save
// form, of an export's message, of the conflict dialog, of a refused name typed
// and of a refused rename followed by one that succeeded, in both appearances.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/views/LineLimitedLabel.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;
using W = ProductionRecipe::Workflow;

namespace {

ProductionRecipe recipe(const std::string& name, W workflow = W::optimise,
                        std::vector<DestinationReference> destinations = {
                            DestinationReference::preset("instagram.post.square", 1)})
{
    ExportConfiguration configuration = defaultConfiguration(workflow);
    configuration.destinations = std::move(destinations);
    return ProductionRecipe(Uuid::random(), name, workflow, ProductionRecipe::Origin::user(),
                            std::move(configuration));
}

// A sheet presented over a shown window, on a recipe folder of the test's own
// whose Bin is another folder of it.
struct Sheets {
    WorkspaceFixture fixture;
    TemporaryDirectory folder;
    fs::path recipes = folder / "Recipes";
    fs::path bin = folder / "Bin";
    QWidget window;
    std::shared_ptr<ScriptedFilePanels> panels = std::make_shared<ScriptedFilePanels>();
    QPointer<RecipesSheet> sheet;
    int closings = 0;

    explicit Sheets(const std::vector<ProductionRecipe>& saved = {})
    {
        const RecipeStore store(recipes);
        for (const ProductionRecipe& recipe : saved)
            store.save(recipe);
        window.resize(1000, 700);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The sheet, shown, before its library has arrived from the worker.
    RecipesSheet& openLoading()
    {
        sheet = new RecipesSheet(fixture.model, panels, recipes,
                                 [this](const fs::path& file) {
                                     fs::create_directories(bin);
                                     fs::rename(file, bin / file.filename());
                                 },
                                 &window);
        SheetFactory::present(sheet, [this] { ++closings; });
        return *sheet;
    }
    // The sheet with its library loaded.
    RecipesSheet& open()
    {
        RecipesSheet& opened = openLoading();
        EXPECT_TRUE(QTest::qWaitFor([&opened] { return !opened.state().loading; }, 5000));
        return opened;
    }

    template <class T> T& child(const char* name) const
    {
        T* found = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    QPushButton& button(const char* name) const { return child<QPushButton>(name); }
    void click(const char* name) const { QTest::mouseClick(&button(name), Qt::LeftButton); }
    void selectRow(int row) const
    {
        auto& list = child<QListView>("recipes");
        const QRect rect = list.visualRect(list.model()->index(row, 0));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    }
    // The open dialog of that name; closed ones wait to be deleted.
    template <class T = QMessageBox> T* dialog(const char* name) const
    {
        for (T* found : sheet->findChildren<T*>(QString::fromLatin1(name)))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    QMessageBox* confirmation(const char* name) const { return dialog<QMessageBox>(name); }
    QString messageTitle() const { return child<ThemedText>("messageTitle").text(); }
    // The offscreen platform's screen is narrower and shorter than the sheet
    // wants: the sheet narrows rather than scrolling sideways, the band of list
    // and settings gives up height rather than the sheet scrolling, and the
    // buttons stay in view.
    void expectFittedToTheSmallScreen() const
    {
        auto* scroll = sheet->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(scroll, nullptr);
        ASSERT_LT(sheet->screen()->availableGeometry().width(), 820);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        const QPushButton& save = button("saveCurrentSettings");
        EXPECT_LE(save.mapTo(scroll->viewport(), QPoint(save.width(), 0)).x(), scroll->viewport()->width());
        for (const char* name : {"import", "delete", "close", "use"}) {
            const QPushButton& shown = button(name);
            EXPECT_FALSE(scroll->isAncestorOf(&shown)) << name;
            EXPECT_TRUE(sheet->rect().contains(QRect(shown.mapTo(sheet, QPoint(0, 0)), shown.size()))) << name;
        }
    }
    // A command's write and the load after it are back from the worker.
    bool written() const
    {
        return QTest::qWaitFor([this] { return !sheet || !sheet->state().writing; }, 5000);
    }
    // The recipe chosen for use is back from the worker and applied.
    bool used() const
    {
        return QTest::qWaitFor([this] { return !sheet || !sheet->state().usingRecipe; }, 5000);
    }
    void settle() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QAbstractButton* actionOf(QMessageBox& box) { return box.findChild<QPushButton*>("action"); }

} // namespace

TEST(RecipesSheet, TheDefaultFolderIsTheDataHomes)
{
    TemporaryDirectory data;
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    {
        WorkspaceFixture fixture;
        const auto sheets = std::make_shared<SheetFactory>(std::make_shared<ScriptedFilePanels>());
        std::unique_ptr<QDialog> made(sheets->makeRecipesSheet(fixture.model, nullptr));
        auto* recipes = qobject_cast<RecipesSheet*>(made.get());
        ASSERT_NE(recipes, nullptr);
        EXPECT_EQ(recipes->state().library().store().folder(), data / "Veltrane" / "Recipes");
    }
    if (previous)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(RecipesSheet, TheLibraryLoadsOnAWorkerWhileTheSheetShowsItLoading)
{
    const ProductionRecipe apples = recipe("Apples", W::social);
    const ProductionRecipe pears = recipe("Pears");
    Sheets sheets({apples, pears});
    // The sheet opens before the folder is read: the GUI thread only receives what the worker loaded.
    RecipesSheet& sheet = sheets.openLoading();
    EXPECT_TRUE(sheet.state().loading);
    EXPECT_TRUE(sheet.state().library().recipes().get().empty());
    EXPECT_TRUE(sheets.child<QProgressBar>("loading").isVisible());
    EXPECT_FALSE(sheets.child<QWidget>("emptyList").isVisible());
    // Saving or importing now would reload under the load on its way; nothing selected, nothing to use.
    for (const char* waiting : {"saveCurrentSettings", "import", "use", "export", "duplicate", "delete"})
        EXPECT_FALSE(sheets.button(waiting).isEnabled()) << waiting;

    ASSERT_TRUE(QTest::qWaitFor([&sheet] { return !sheet.state().loading; }, 5000));
    EXPECT_FALSE(sheets.child<QProgressBar>("loading").isVisible());
    EXPECT_EQ(sheets.child<QListView>("recipes").model()->rowCount(), 2);
    EXPECT_EQ(sheet.state().selection(), apples.id);
    EXPECT_EQ(sheets.child<QLineEdit>("name").text(), "Apples");
    for (const char* ready : {"saveCurrentSettings", "import", "use", "export", "duplicate", "delete"})
        EXPECT_TRUE(sheets.button(ready).isEnabled()) << ready;

    // An empty folder says so once it has been read, never while it is.
    fs::remove_all(sheets.recipes);
    sheet.close();
    sheets.settle();
    RecipesSheet& empty = sheets.openLoading();
    EXPECT_FALSE(sheets.child<QWidget>("emptyList").isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&empty] { return !empty.state().loading; }, 5000));
    EXPECT_TRUE(sheets.child<QWidget>("emptyList").isVisible());
}

TEST(RecipesSheet, EachConfirmationIsAcceptedOrCancelled)
{
    const ProductionRecipe apples = recipe("Apples", W::social);
    const ProductionRecipe pears = recipe("Pears");
    Sheets sheets({apples, pears});
    RecipesSheet& sheet = sheets.open();
    EXPECT_EQ(sheet.state().selection(), apples.id);

    // Replace: cancelled changes nothing; accepted turns the recipe into an Optimise one.
    EXPECT_EQ(sheets.button("replace").text(), "Replace with Current Optimise Settings…");
    sheets.click("replace");
    QMessageBox* replace = sheets.confirmation("replaceConfirmation");
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->windowModality(), Qt::WindowModal);
    EXPECT_EQ(replace->text(), "Replace “Apples” with the current settings?");
    EXPECT_EQ(replace->informativeText(),
              "The recipe will hold the current Optimise settings instead of its own. This cannot be undone here; "
              "export the recipe first to keep a copy.");
    EXPECT_EQ(actionOf(*replace)->text(), "Replace Settings");
    EXPECT_EQ(replace->buttonRole(actionOf(*replace)), QMessageBox::AcceptRole);
    EXPECT_TRUE(sheet.state().confirmingReplace);
    QTest::mouseClick(replace->button(QMessageBox::Cancel), Qt::LeftButton);
    EXPECT_FALSE(sheet.state().confirmingReplace);
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->workflow, W::social);
    EXPECT_FALSE(sheets.child<QWidget>("message").isVisible());
    sheets.click("replace");
    replace = sheets.confirmation("replaceConfirmation");
    ASSERT_NE(replace, nullptr);
    QTest::mouseClick(actionOf(*replace), Qt::LeftButton);
    // The write and the load after it run on a worker; meanwhile no other command may write.
    EXPECT_EQ(sheet.state().writing, RecipeWrite::Command::replaceSettings);
    for (const char* waiting : {"saveCurrentSettings", "import", "use", "duplicate", "delete", "replace"})
        EXPECT_FALSE(sheets.button(waiting).isEnabled()) << waiting;
    EXPECT_TRUE(sheets.button("export").isEnabled());
    ASSERT_TRUE(sheets.written());
    for (const char* ready : {"saveCurrentSettings", "import", "use", "duplicate", "delete", "replace"})
        EXPECT_TRUE(sheets.button(ready).isEnabled()) << ready;
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->workflow, W::optimise);
    EXPECT_EQ(sheets.fixture.model->activeRecipe()->id, apples.id);
    EXPECT_EQ(sheets.messageTitle(), "“Apples” now holds the current Optimise settings.");
    EXPECT_TRUE(sheets.child<QWidget>("message").isVisible());

    // Rename: the field's Return opens the confirmation, never Use Recipe.
    auto& name = sheets.child<QLineEdit>("name");
    name.selectAll();
    QTest::keyClicks(&name, "Crisp apples");
    QTest::keyClick(&name, Qt::Key_Return);
    EXPECT_EQ(sheets.closings, 0);
    QMessageBox* rename = sheets.confirmation("renameConfirmation");
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->text(), "Rename “Apples” to “Crisp apples”?");
    EXPECT_EQ(rename->informativeText(), "");
    EXPECT_EQ(actionOf(*rename)->text(), "Rename");
    QTest::mouseClick(rename->button(QMessageBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->name, "Apples");
    EXPECT_EQ(name.text(), "Crisp apples");
    sheets.click("rename");
    rename = sheets.confirmation("renameConfirmation");
    ASSERT_NE(rename, nullptr);
    QTest::mouseClick(actionOf(*rename), Qt::LeftButton);
    ASSERT_TRUE(sheets.written());
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->name, "Crisp apples");
    EXPECT_EQ(sheets.fixture.model->activeRecipe()->name, "Crisp apples");

    // Return with a name that may not be given does nothing at all.
    name.selectAll();
    QTest::keyClicks(&name, "   ");
    EXPECT_TRUE(sheets.child<ThemedText>("nameRequired").isVisible());
    EXPECT_FALSE(sheets.button("rename").isEnabled());
    QTest::keyClick(&name, Qt::Key_Return);
    sheets.settle();
    EXPECT_EQ(sheets.confirmation("renameConfirmation"), nullptr);
    EXPECT_EQ(sheets.closings, 0);

    // Move to Bin: the destructive action; cancelled keeps the file.
    sheets.click("delete");
    QMessageBox* moving = sheets.confirmation("moveToBinConfirmation");
    ASSERT_NE(moving, nullptr);
    EXPECT_EQ(moving->text(), "Move “Crisp apples” to the Bin?");
    EXPECT_EQ(moving->informativeText(),
              "Exports made with it and other recipes are not affected. You can restore it from the Bin.");
    EXPECT_EQ(actionOf(*moving)->text(), "Move to Bin");
    EXPECT_EQ(moving->buttonRole(actionOf(*moving)), QMessageBox::DestructiveRole);
    QTest::mouseClick(moving->button(QMessageBox::Cancel), Qt::LeftButton);
    EXPECT_TRUE(fs::exists(sheets.recipes / RecipeStore(sheets.recipes).fileOf(apples.id).filename()));
    sheets.click("delete");
    moving = sheets.confirmation("moveToBinConfirmation");
    ASSERT_NE(moving, nullptr);
    QTest::mouseClick(actionOf(*moving), Qt::LeftButton);
    ASSERT_TRUE(sheets.written());
    EXPECT_TRUE(fs::exists(sheets.bin / RecipeStore(sheets.recipes).fileOf(apples.id).filename()));
    EXPECT_EQ(sheet.state().selection(), pears.id);
    EXPECT_EQ(name.text(), "Pears");
    EXPECT_EQ(sheets.messageTitle(), "“Crisp apples” was moved to the Bin.");
    EXPECT_EQ(sheets.closings, 0);
}

TEST(RecipesSheet, AnActiveRecipeThatNoLongerLoadsOpensOnNothingSelected)
{
    const ProductionRecipe gone = recipe("Gone");
    Sheets sheets({recipe("Kept")});
    sheets.fixture.model->markRecipeActive(gone);
    RecipesSheet& sheet = sheets.open();
    EXPECT_EQ(sheet.state().selection(), gone.id);
    EXPECT_TRUE(sheets.child<ThemedText>("noSelection").isVisible());
    for (const char* name : {"export", "duplicate", "delete", "use"})
        EXPECT_FALSE(sheets.button(name).isEnabled()) << name;
    for (const char* name : {"import", "close", "saveCurrentSettings"})
        EXPECT_TRUE(sheets.button(name).isEnabled()) << name;
    EXPECT_TRUE(sheets.child<QListView>("recipes").selectionModel()->selectedIndexes().isEmpty());

    // Choosing a row shows it and its name, and the commands come back.
    sheets.selectRow(0);
    EXPECT_TRUE(sheets.child<QLineEdit>("name").isVisible());
    EXPECT_EQ(sheets.child<QLineEdit>("name").text(), "Kept");
    EXPECT_TRUE(sheets.button("use").isEnabled());
    // Use Recipe without notes closes the sheet, once the recipe is resolved
    // off the GUI thread; meanwhile nothing else uses or writes the library.
    sheets.click("use");
    EXPECT_EQ(sheets.fixture.model->activeRecipe(), ActiveRecipe::of(gone));
    for (const char* name : {"use", "duplicate", "delete", "saveCurrentSettings", "import"})
        EXPECT_FALSE(sheets.button(name).isEnabled()) << name;
    ASSERT_TRUE(sheets.used());
    EXPECT_EQ(sheets.closings, 1);
    EXPECT_EQ(sheets.fixture.model->activeRecipe()->name, "Kept");
}

TEST(RecipesSheet, ProblemMessageAndIssueLines)
{
    const ProductionRecipe old = recipe("Holiday prints", W::social,
                                        {DestinationReference::preset("instagram.post.square", 1),
                                         DestinationReference::preset("retired.somewhere", 3),
                                         DestinationReference::preset("x.post.image", 1),
                                         DestinationReference::preset("facebook.page.cover", 1)});
    const ProductionRecipe empty = recipe("No destinations", W::optimise, {});
    Sheets sheets({old, empty, recipe("Portraits", W::ecommerce)});
    {
        std::ofstream(sheets.recipes / "broken.json") << "{ not json";
        std::ofstream(sheets.recipes / "future.json")
            << R"({"kind": "veltrane.recipe", "schemaVersion": {"major": 9, "minor": 0}, "payload": {}})";
    }
    RecipesSheet& sheet = sheets.open();
    EXPECT_EQ(sheet.findChildren<QWidget*>("issue").size(), 2);
    sheets.selectRow(1);
    ASSERT_EQ(sheet.state().selectedRecipe()->name, "No destinations");
    sheets.click("use");
    ASSERT_TRUE(sheets.used());
    EXPECT_EQ(sheets.closings, 0);
    EXPECT_EQ(sheets.messageTitle(), "“No destinations” is in use, with notes:");
    EXPECT_TRUE(sheet.state().message->isProblem);
    EXPECT_FALSE(sheet.findChildren<LineLimitedLabel*>("messageLine").isEmpty());
    // The selection stays; a four-destination recipe's titles are cut after three lines.
    // Its rows have the same labels: their widgets stay and take the new values.
    const LineLimitedLabel* shownBefore = &sheets.child<LineLimitedLabel>("Destinations");
    EXPECT_EQ(shownBefore->fullText(), "None");
    sheets.selectRow(0);
    EXPECT_EQ(&sheets.child<LineLimitedLabel>("Destinations"), shownBefore);
    const QString destinations = sheets.child<LineLimitedLabel>("Destinations").text();
    EXPECT_EQ(destinations.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(destinations.endsWith(QChar(0x2026))) << destinations.toStdString();
    sheets.settle();
    sheets.expectFittedToTheSmallScreen();
    saveScreen(sheet, "recipes/problem-message");
}

// A 0.x recipe whose settings nest 100,000 objects deep once crashed the window on
// every opening of the sheet: it is now one of the sheet's problems, and importing it
// is refused as damaged, with the recipes beside it unharmed.
TEST(RecipesSheet, ADeeplyNestedRecipeIsAProblemNotACrash)
{
    constexpr std::size_t levels = 100000;
    std::string deep = R"({"kind":"veltrane.recipe","schemaVersion":{"major":0},"payload":{"name":"x","settings":)";
    for (std::size_t level = 0; level < levels; ++level)
        deep += R"({"a":)";
    deep += "{}" + std::string(levels, '}') + "}}";
    Sheets sheets({recipe("Kept")});
    std::ofstream(sheets.recipes / "deep.json") << deep;
    TemporaryDirectory files;
    std::ofstream(files / "deep.json") << deep;

    RecipesSheet& sheet = sheets.open();
    ASSERT_EQ(sheet.findChildren<QWidget*>("issue").size(), 1);
    EXPECT_EQ(sheet.findChild<QWidget*>("issue")->findChild<LineLimitedLabel*>()->fullText(),
              "deep.json: This recipe could not be read. It was skipped; other recipes are unaffected.");
    EXPECT_EQ(sheets.child<QListView>("recipes").model()->rowCount(), 1);

    sheets.panels->openJsonAnswers.push_back(files / "deep.json");
    sheets.click("import");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.state().message.has_value(); }, 2000));
    EXPECT_EQ(sheets.messageTitle(), "This file is not a Veltrane recipe, or it is damaged.");
    EXPECT_EQ(sheet.state().library().recipes().get().size(), 1u);
    EXPECT_EQ(sheet.findChildren<QWidget*>("issue").size(), 1);
}

TEST(RecipesSheet, TheSaveFormSavesATrimmedNameOrClosesWithoutSaving)
{
    Sheets sheets({recipe("Optimise recipe")});
    RecipesSheet& sheet = sheets.open();
    sheets.click("saveCurrentSettings");
    auto* form = sheets.dialog<QDialog>("saveForm");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowModality(), Qt::WindowModal);
    auto* name = form->findChild<QLineEdit*>("recipeName");
    auto* save = form->findChild<QPushButton*>("save");
    EXPECT_EQ(name->text(), "Optimise recipe 2");
    sheets.settle();
    saveScreen(*form, "recipes/save-form");

    name->selectAll();
    QTest::keyClicks(name, "  ");
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClick(form, Qt::Key_Escape);
    sheets.settle();
    EXPECT_EQ(sheets.dialog<QDialog>("saveForm"), nullptr);
    EXPECT_EQ(sheet.state().library().recipes().get().size(), 1u);
    EXPECT_FALSE(sheet.state().savingCurrent);

    sheets.click("saveCurrentSettings");
    form = sheets.dialog<QDialog>("saveForm");
    ASSERT_NE(form, nullptr);
    name = form->findChild<QLineEdit*>("recipeName");
    name->selectAll();
    QTest::keyClicks(name, "  Holiday  ");
    QTest::keyClick(name, Qt::Key_Return);
    sheets.settle();
    EXPECT_EQ(sheets.dialog<QDialog>("saveForm"), nullptr);
    ASSERT_TRUE(sheets.written());
    ASSERT_TRUE(sheet.state().selectedRecipe());
    EXPECT_EQ(sheet.state().selectedRecipe()->name, "Holiday");
    EXPECT_EQ(sheets.messageTitle(), "Saved “Holiday”.");
    EXPECT_EQ(sheets.child<QLineEdit>("name").text(), "Holiday");
    EXPECT_EQ(sheets.closings, 0);
}

TEST(RecipesSheet, AWriteStillReachesTheWindowWhenTheSheetClosesBeforeItIsBack)
{
    const ProductionRecipe apples = recipe("Apples");
    Sheets sheets({apples});
    RecipesSheet& sheet = sheets.open();
    WorkspaceModel& model = *sheets.fixture.model;
    ASSERT_FALSE(model.activeRecipe());

    // Duplicate, then Save Current Settings, each closed at once: the files are
    // written and the saved recipe is the one in use, as if the sheet had waited.
    sheets.click("duplicate");
    ASSERT_TRUE(sheets.written());
    sheets.click("saveCurrentSettings");
    auto* form = sheets.dialog<QDialog>("saveForm");
    ASSERT_NE(form, nullptr);
    auto* name = form->findChild<QLineEdit*>("recipeName");
    name->selectAll();
    QTest::keyClicks(name, "Closed early");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(sheet.state().writing);
    sheet.close();
    sheets.settle();
    ASSERT_TRUE(QTest::qWaitFor([&model] { return model.activeRecipe().has_value(); }, 5000));
    EXPECT_EQ(model.activeRecipe()->name, "Closed early");
    const RecipeStore::Loaded stored = RecipeStore(sheets.recipes).loadAll();
    std::vector<std::string> names;
    for (const ProductionRecipe& saved : stored.recipes)
        names.push_back(saved.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Apples", "Apples copy", "Closed early"}));

    // Opened again, the sheet lists what was written.
    RecipesSheet& again = sheets.open();
    EXPECT_EQ(again.state().library().recipes().get().size(), 3u);
    EXPECT_EQ(again.state().selectedRecipe()->name, "Closed early");
}

TEST(RecipesSheet, ExportsAndImportsThroughTheFilePanels)
{
    const ProductionRecipe sale = recipe("Summer sale", W::social);
    Sheets sheets({sale});
    TemporaryDirectory files;
    RecipesSheet& sheet = sheets.open();
    const auto messageIs = [&](const char* title) {
        return QTest::qWaitFor([&] { return sheet.state().message && sheets.messageTitle() == title; }, 2000);
    };

    // Export: the save panel proposes the recipe's name; cancelled, it says nothing.
    sheets.click("export");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.state().exporting; }, 2000));
    ASSERT_EQ(sheets.panels->requests.size(), 1u);
    EXPECT_EQ(sheets.panels->requests[0].kind, ScriptedFilePanels::Request::Kind::saveJson);
    EXPECT_EQ(sheets.panels->requests[0].proposedName, "Summer sale.json");
    EXPECT_EQ(sheets.panels->requests[0].parent, &sheet);
    EXPECT_FALSE(sheets.child<QWidget>("message").isVisible());

    sheets.panels->saveJsonAnswers.push_back(files / "Summer sale.json");
    sheets.click("export");
    ASSERT_TRUE(messageIs("Recipe exported."));
    EXPECT_FALSE(sheet.state().exporting);
    std::ifstream written(files / "Summer sale.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), sale.encodedDocument());
    sheets.settle();
    sheets.expectFittedToTheSmallScreen();
    saveScreen(sheet, "recipes/exported");

    sheets.panels->saveJsonAnswers.push_back(files / "missing" / "Summer sale.json");
    sheets.click("export");
    ASSERT_TRUE(messageIs("The recipe could not be exported."));
    EXPECT_TRUE(sheet.state().message->isProblem);

    // Import: a recipe from elsewhere is stored and selected.
    const ProductionRecipe autumn = recipe("Autumn");
    std::ofstream(files / "autumn.json") << autumn.encodedDocument();
    sheets.panels->openJsonAnswers.push_back(files / "autumn.json");
    sheets.click("import");
    ASSERT_TRUE(messageIs("Imported “Autumn”."));
    EXPECT_EQ(sheets.panels->requests.back().kind, ScriptedFilePanels::Request::Kind::openJson);
    EXPECT_FALSE(sheet.state().importing);
    EXPECT_EQ(sheet.state().selection(), autumn.id);
    EXPECT_EQ(sheets.child<QLineEdit>("name").text(), "Autumn");
    EXPECT_EQ(sheets.child<QListView>("recipes").model()->rowCount(), 2);

    // The same file again: the conflict dialog, and no message of its own.
    const auto conflictOver = [&] {
        sheets.panels->openJsonAnswers.push_back(files / "autumn.json");
        sheets.click("import");
        QMessageBox* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = sheets.confirmation("importConflict")) != nullptr; }, 2000));
        return found;
    };
    QMessageBox* conflict = conflictOver();
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->windowModality(), Qt::WindowModal);
    EXPECT_EQ(conflict->text(), "A recipe with the same identity is already saved.");
    EXPECT_EQ(conflict->informativeText(),
              "The saved recipe is never replaced by an import. Import the file as a copy with its own name, or "
              "cancel.");
    EXPECT_EQ(actionOf(*conflict)->text(), "Import as a Copy");
    EXPECT_EQ(conflict->buttonRole(actionOf(*conflict)), QMessageBox::AcceptRole);
    EXPECT_EQ(conflict->buttonRole(conflict->button(QMessageBox::Cancel)), QMessageBox::RejectRole);
    EXPECT_EQ(conflict->buttons().size(), 2);
    EXPECT_LT(actionOf(*conflict)->x(), conflict->button(QMessageBox::Cancel)->x());
    EXPECT_TRUE(sheet.state().pendingImport);
    EXPECT_EQ(sheets.messageTitle(), "Imported “Autumn”.");
    sheets.settle();
    saveScreen(*conflict, "recipes/import-conflict");

    // Cancel stores nothing and keeps the earlier message; Escape is Cancel.
    QTest::keyClick(conflict, Qt::Key_Escape);
    sheets.settle();
    EXPECT_EQ(sheets.confirmation("importConflict"), nullptr);
    EXPECT_FALSE(sheet.state().pendingImport);
    EXPECT_EQ(sheets.messageTitle(), "Imported “Autumn”.");
    EXPECT_EQ(sheet.state().library().recipes().get().size(), 2u);

    // Import as a Copy: a recipe of its own, selected.
    conflict = conflictOver();
    ASSERT_NE(conflict, nullptr);
    QTest::mouseClick(actionOf(*conflict), Qt::LeftButton);
    sheets.settle();
    EXPECT_FALSE(sheet.state().pendingImport);
    // Parsed and stored on a worker, like the first import.
    ASSERT_TRUE(messageIs("Imported “Autumn (imported)”."));
    ASSERT_TRUE(sheet.state().selectedRecipe());
    EXPECT_NE(sheet.state().selectedRecipe()->id, autumn.id);
    EXPECT_EQ(sheets.child<QLineEdit>("name").text(), "Autumn (imported)");
    EXPECT_EQ(sheet.state().library().recipes().get().size(), 3u);

    // No file chosen: nothing changes.
    sheets.click("import");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.state().importing; }, 2000));
    EXPECT_EQ(sheets.messageTitle(), "Imported “Autumn (imported)”.");

    // A pipe named like a recipe answers at once, unread.
    ASSERT_EQ(::mkfifo((files / "pipe.json").c_str(), 0600), 0);
    sheets.panels->openJsonAnswers.push_back(files / "pipe.json");
    sheets.click("import");
    EXPECT_TRUE(messageIs("The file could not be read."));

    // Not a recipe.
    std::ofstream(files / "notes.json") << R"({"notes": ["a", "b"]})";
    sheets.panels->openJsonAnswers.push_back(files / "notes.json");
    sheets.click("import");
    ASSERT_TRUE(messageIs("This file is not a Veltrane recipe, or it is damaged."));
    EXPECT_EQ(sheet.state().library().recipes().get().size(), 3u);
    EXPECT_EQ(sheets.closings, 0);
}

// A name with a right-to-left override, pasted into the name field: the
// field says at once why it would be refused, Rename and Return do nothing,
// and nothing is written. A recipe file that holds such a name from before
// lists with the override shown as its code point, never drawn reversed.
TEST(RecipesSheet, ARefusedNameSaysWhyAsItIsTypedAndAStoredNameIsDrawnWithItsControlsVisible)
{
    const ProductionRecipe apples = recipe("Apples", W::social);
    Sheets sheets({apples, recipe("Summer sale")});
    const ProductionRecipe placed = recipe("placeholder");
    {
        Json document = Json::parse(placed.encodedDocument());
        document["payload"]["name"] = "invoice\u202Egpj.exe";
        std::ofstream(RecipeStore(sheets.recipes).fileOf(placed.id)) << document.dump(2);
    }
    RecipesSheet& sheet = sheets.open();
    std::vector<std::string> rows;
    for (const RecipeRow& row : sheet.state().rows())
        rows.push_back(row.name);
    EXPECT_EQ(rows, (std::vector<std::string>{"Apples", "Summer sale", "invoice‹U+202E›gpj.exe"}));

    sheets.selectRow(0);
    ASSERT_EQ(sheet.state().selection(), apples.id);
    auto& name = sheets.child<QLineEdit>("name");
    auto& refusal = sheets.child<ThemedText>("nameRefusal");
    EXPECT_FALSE(refusal.isVisible());
    // Pasted over the whole name, as a user would bring such a name in.
    name.selectAll();
    name.insert(QString::fromUtf8("invoice\u202Egpj.exe"));
    ASSERT_EQ(sheet.state().draftName, "invoice\u202Egpj.exe");
    EXPECT_FALSE(sheets.button("rename").isEnabled());
    EXPECT_TRUE(refusal.isVisible());
    EXPECT_EQ(refusal.text(), "A recipe name cannot hold a text direction mark (U+202E).");
    const std::string before = [&] {
        std::ifstream stream(RecipeStore(sheets.recipes).fileOf(apples.id));
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }();
    QTest::keyClick(&name, Qt::Key_Return);
    sheets.settle();
    EXPECT_EQ(sheets.confirmation("renameConfirmation"), nullptr) << "nothing to confirm";
    EXPECT_FALSE(sheet.state().message);
    EXPECT_FALSE(sheets.child<QWidget>("message").isVisible());
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->name, "Apples");
    {
        std::ifstream stream(RecipeStore(sheets.recipes).fileOf(apples.id));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), before);
    }
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        // The palette's change reaches every widget through the event loop.
        QTest::qWait(50);
        sheet.update();
        saveScreen(sheet, QStringLiteral("recipes/refused-name-typed-") + (dark ? "dark" : "light"));
    }
    // Mended as it is typed: the reason goes and Rename works.
    name.selectAll();
    QTest::keyClicks(&name, "Invoices");
    EXPECT_FALSE(refusal.isVisible());
    EXPECT_TRUE(sheets.button("rename").isEnabled());

    // The stored name's row: the field holds the name as drawn, and renaming to it mends the recipe.
    sheets.selectRow(2);
    ASSERT_EQ(sheet.state().selection(), placed.id);
    EXPECT_EQ(name.text(), QString::fromUtf8("invoice‹U+202E›gpj.exe"));
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        // The palette's change reaches every widget through the event loop.
        QTest::qWait(50);
        sheet.update();
        saveScreen(sheet, QStringLiteral("recipes/stored-override-") + (dark ? "dark" : "light"));
    }
}

// The message belongs to the last command: a rename the store refuses (a
// built-in recipe keeps its name) says why; a rename that succeeds next says
// nothing, and nothing of the refusal is left. The save form offers Save only
// for a name the store takes, and says why not under its field as it is typed.
TEST(RecipesSheet, TheMessageIsTheLastCommandsAndTheSaveFormRefusesAsItIsTyped)
{
    const ProductionRecipe apples = recipe("Apples");
    const ProductionRecipe shop(Uuid::random(), "Shop", W::ecommerce, ProductionRecipe::Origin::builtIn(3),
                                defaultConfiguration(W::ecommerce));
    Sheets sheets({apples});
    std::ofstream(RecipeStore(sheets.recipes).fileOf(shop.id)) << shop.encodedDocument();
    RecipesSheet& sheet = sheets.open();
    auto& name = sheets.child<QLineEdit>("name");
    // Renames the recipe of that row, or the selected one.
    const auto rename = [&](std::optional<int> row, const char* to) {
        if (row)
            sheets.selectRow(*row);
        name.selectAll();
        QTest::keyClicks(&name, QString::fromUtf8(to));
        sheets.click("rename");
        QMessageBox* confirmation = sheets.confirmation("renameConfirmation");
        ASSERT_NE(confirmation, nullptr);
        QTest::mouseClick(actionOf(*confirmation), Qt::LeftButton);
        ASSERT_TRUE(sheets.written());
        sheets.settle();
    };
    ASSERT_EQ(sheet.state().rows().size(), 2u);
    const int shopRow = sheet.state().rows()[0].id == shop.id ? 0 : 1;

    rename(shopRow, "My shop");
    ASSERT_TRUE(sheet.state().message);
    EXPECT_EQ(sheets.messageTitle(), "The recipe could not be renamed.");
    EXPECT_TRUE(sheets.child<QWidget>("message").isVisible());
    rename(1 - shopRow, "Pears");
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->name, "Pears");
    EXPECT_FALSE(sheet.state().message);
    EXPECT_FALSE(sheets.child<QWidget>("message").isVisible());
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        QTest::qWait(50);
        sheet.update();
        saveScreen(sheet, QStringLiteral("recipes/refused-then-renamed-") + (dark ? "dark" : "light"));
    }

    // Save Current Settings with names the store would refuse.
    sheets.click("saveCurrentSettings");
    auto* form = sheets.dialog<QDialog>("saveForm");
    ASSERT_NE(form, nullptr);
    auto* field = form->findChild<QLineEdit*>("recipeName");
    auto* save = form->findChild<QPushButton*>("save");
    auto* why = form->findChild<ThemedText*>("recipeNameRefusal");
    ASSERT_NE(why, nullptr);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(why->isVisible());
    struct Typed {
        QString text;
        bool saves;
        QString reason;
    };
    const std::vector<Typed> typed{
        {QString::fromUtf8("Summer\u202Esale"), false, "A recipe name cannot hold a text direction mark (U+202E)."},
        {QStringLiteral("Summer\nsale"), false, "A recipe name cannot hold a line break (U+000A)."},
        {QStringLiteral("   "), false, ""},
        {QStringLiteral("Summer sale"), true, ""},
    };
    for (const Typed& t : typed) {
        field->selectAll();
        field->insert(t.text);
        EXPECT_EQ(save->isEnabled(), t.saves) << t.text.toStdString();
        EXPECT_EQ(why->isVisible(), !t.reason.isEmpty()) << t.text.toStdString();
        EXPECT_EQ(why->text(), t.reason) << t.text.toStdString();
        if (t.text.contains(QChar(0x202E))) {
            sheets.settle();
            saveScreen(*form, "recipes/save-form-refused-name");
            // Return does nothing while Save is not offered: the form stays open.
            QTest::keyClick(field, Qt::Key_Return);
            sheets.settle();
            EXPECT_EQ(sheets.dialog<QDialog>("saveForm"), form);
        }
    }
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(sheets.written());
    sheets.settle();
    EXPECT_EQ(sheets.messageTitle(), "Saved “Summer sale”.");
    // The next command's word replaces it.
    rename(std::nullopt, "Summer");
    EXPECT_EQ(sheet.state().selectedRecipe()->name, "Summer");
    EXPECT_FALSE(sheet.state().message);
}
