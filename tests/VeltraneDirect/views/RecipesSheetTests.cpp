// The recipes sheet over a real recipe folder and workspace model: the three
// confirmations found in the widget tree, each accepted and cancelled; the
// name field's Return; the save form; the sheet opening on an active recipe
// that no longer loads; and screens of a problem message with issue lines and
// of the save form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "VeltraneApplicationServices/planning/WorkflowDefaults.h"
#include "VeltraneDirect/views/LineLimitedLabel.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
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

    RecipesSheet& open()
    {
        sheet = new RecipesSheet(fixture.model, std::make_shared<ScriptedFilePanels>(), recipes,
                                 [this](const fs::path& file) {
                                     fs::create_directories(bin);
                                     fs::rename(file, bin / file.filename());
                                 },
                                 &window);
        SheetFactory::present(sheet, [this] { ++closings; });
        return *sheet;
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
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->workflow, W::optimise);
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
    EXPECT_EQ(sheet.state().library().recipe(apples.id)->name, "Crisp apples");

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
    // Use Recipe without notes closes the sheet.
    sheets.click("use");
    EXPECT_EQ(sheets.closings, 1);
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
    EXPECT_EQ(sheets.closings, 0);
    EXPECT_EQ(sheets.messageTitle(), "“No destinations” is in use, with notes:");
    EXPECT_TRUE(sheet.state().message->isProblem);
    EXPECT_FALSE(sheet.findChildren<LineLimitedLabel*>("messageLine").isEmpty());
    // The selection stays; a four-destination recipe's titles are cut after three lines.
    sheets.selectRow(0);
    const QString destinations = sheets.child<LineLimitedLabel>("Destinations").text();
    EXPECT_EQ(destinations.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(destinations.endsWith(QChar(0x2026))) << destinations.toStdString();
    sheets.settle();
    saveScreen(sheet, "recipes/problem-message");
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
    ASSERT_TRUE(sheet.state().selectedRecipe());
    EXPECT_EQ(sheet.state().selectedRecipe()->name, "Holiday");
    EXPECT_EQ(sheets.messageTitle(), "Saved “Holiday”.");
    EXPECT_EQ(sheets.child<QLineEdit>("name").text(), "Holiday");
    EXPECT_EQ(sheets.closings, 0);
}
