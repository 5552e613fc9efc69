// The seam through which the window makes the views other parts supply: each
// placeholder is made with its constructor's inputs, sheets are window-modal,
// close themselves, run the presenter's closing once and are deleted.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "VeltraneDirect/views/BackgroundRemovalSheet.h"
#include "VeltraneDirect/views/CropEditor.h"
#include "VeltraneDirect/views/DestinationPicker.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/MetadataPanel.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;

namespace {

void deleteLetGo() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace

TEST(SheetFactory, MakesEachViewOfTheApplication)
{
    WorkspaceFixture fixture;
    fixture.useDestinations({originalSize("web")});
    fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    const auto panels = std::make_shared<ScriptedFilePanels>();
    const auto shared = std::make_shared<const SheetFactory>(panels);
    const SheetFactory& factory = *shared;
    EXPECT_EQ(factory.filePanels(), panels);
    QWidget window;

    int recipesAsked = 0;
    std::unique_ptr<QWidget> inspector(factory.makeInspector(
        fixture.model, [&] { ++recipesAsked; }, &window));
    ASSERT_NE(qobject_cast<InspectorView*>(inspector.get()), nullptr);
    EXPECT_EQ(inspector->parentWidget(), &window);
    // Its Recipes button asks the window for the recipe library.
    QTest::mouseClick(qobject_cast<InspectorView*>(inspector.get())->recipesButton(), Qt::LeftButton);
    EXPECT_EQ(recipesAsked, 1);

    std::unique_ptr<QWidget> metadata(factory.makeMetadataPanel(fixture.model, &window));
    EXPECT_NE(qobject_cast<MetadataPanel*>(metadata.get()), nullptr);
    std::unique_ptr<QDialog> exporting(factory.makeExportSheet(fixture.model, &window));
    EXPECT_NE(qobject_cast<ExportSheet*>(exporting.get()), nullptr);
    std::unique_ptr<QDialog> recipes(factory.makeRecipesSheet(fixture.model, &window));
    EXPECT_NE(qobject_cast<RecipesSheet*>(recipes.get()), nullptr);
    std::unique_ptr<QDialog> crop(
        factory.makeCropEditor(fixture.model, fixture.model->plan().outputs.front(), &window));
    EXPECT_NE(qobject_cast<CropEditor*>(crop.get()), nullptr);
    std::unique_ptr<QDialog> review(factory.makeBackgroundRemovalSheet(fixture.model, ReviewTarget{"s1"}, &window));
    EXPECT_NE(qobject_cast<BackgroundRemovalSheet*>(review.get()), nullptr);
    EXPECT_EQ(review->parentWidget(), &window);
    std::unique_ptr<QDialog> destinations(factory.makeDestinationPicker(fixture.model, &window));
    EXPECT_NE(qobject_cast<DestinationPicker*>(destinations.get()), nullptr);
}

TEST(SheetFactory, ASheetIsWindowModalClosesItselfAndClearsItsFlagOnce)
{
    WorkspaceFixture fixture;
    const auto shared = std::make_shared<const SheetFactory>(std::make_shared<ScriptedFilePanels>());
    const SheetFactory& factory = *shared;
    QWidget window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct Case {
        const char* name;
        std::function<void(QDialog&)> close;
    };
    const Case cases[] = {
        {"Close",
         [](QDialog& sheet) { QTest::mouseClick(sheet.findChild<QPushButton*>("close"), Qt::LeftButton); }},
        {"Escape", [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"the window's close", [](QDialog& sheet) { sheet.close(); }},
    };
    for (const Case& c : cases) {
        bool presented = true;
        int closings = 0;
        QPointer<QDialog> sheet = factory.makeRecipesSheet(fixture.model, &window);
        SheetFactory::present(sheet, [&] {
            presented = false;
            ++closings;
        });
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << c.name;
        EXPECT_TRUE(sheet->isVisible()) << c.name;
        EXPECT_TRUE(presented);
        c.close(*sheet);
        EXPECT_FALSE(presented) << c.name;
        EXPECT_EQ(closings, 1) << c.name;
        deleteLetGo();
        EXPECT_TRUE(sheet.isNull()) << c.name;
    }

    // A sheet whose window goes first is gone with it, and calls nobody.
    auto owner = std::make_unique<QWidget>();
    owner->show();
    int closings = 0;
    QPointer<QDialog> orphan = factory.makeExportSheet(fixture.model, owner.get());
    SheetFactory::present(orphan, [&] { ++closings; });
    owner.reset();
    EXPECT_TRUE(orphan.isNull());
    EXPECT_EQ(closings, 0);
}
