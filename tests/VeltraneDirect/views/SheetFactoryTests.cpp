// The seam through which the window makes the views other parts supply: each
// placeholder is made with its constructor's inputs, sheets are window-modal,
// close themselves, run the presenter's closing once and are deleted, and lie
// within the screen, scrolling what does not fit while their buttons stay in view.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "VeltraneDirect/presentation/WindowGeometry.h"
#include "VeltraneDirect/views/BackgroundRemovalSheet.h"
#include "VeltraneDirect/views/CropEditor.h"
#include "VeltraneDirect/views/DestinationPicker.h"
#include "VeltraneDirect/views/ExportSheet.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/MetadataPanel.h"
#include "VeltraneDirect/views/RecipesSheet.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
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

TEST(SheetFactory, EverySheetLiesWithinTheScreenScrollsOnlyItsContentsAndKeepsItsButtonsInView)
{
    WorkspaceFixture fixture;
    fixture.useDestinations({originalSize("web")});
    fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    // A long refusal: the export sheet at its tallest.
    fixture.model->setExportFolderRefusal(
        "Veltrane cannot export to this folder yet. It is on an SMB network volume, and Veltrane’s safe publishing "
        "has so far been validated only on local Linux file systems. Choose a folder on this computer. Images on "
        "this volume can still be imported.");
    const auto shared = std::make_shared<const SheetFactory>(std::make_shared<ScriptedFilePanels>());
    const SheetFactory& factory = *shared;

    struct Sheet {
        const char* name;
        std::function<QDialog*(QWidget*)> make;
    };
    const std::vector<Sheet> sheets{
        {"export", [&](QWidget* window) { return factory.makeExportSheet(fixture.model, window); }},
        {"recipes", [&](QWidget* window) { return factory.makeRecipesSheet(fixture.model, window); }},
        {"crop",
         [&](QWidget* window) {
             return factory.makeCropEditor(fixture.model, fixture.model->plan().outputs.front(), window);
         }},
        {"background removal",
         [&](QWidget* window) {
             return factory.makeBackgroundRemovalSheet(fixture.model, ReviewTarget{"s1"}, window);
         }},
        {"destinations", [&](QWidget* window) { return factory.makeDestinationPicker(fixture.model, window); }},
    };
    // Screens from a desktop's down to a small laptop's and the offscreen platform's own.
    const std::vector<QRect> screens{{0, 0, 1600, 1000}, {0, 0, 1280, 800}, {0, 0, 1024, 600}, {0, 0, 800, 600}};
    for (const QRect& screen : screens) {
        // The window as it first opens on that screen, at its left edge.
        QWidget window;
        window.setGeometry(QRect(screen.topLeft(), QSize(1280, 820).boundedTo(screen.size())));
        for (const Sheet& each : sheets) {
            const std::string what = std::string(each.name) + " on " + std::to_string(screen.width()) + "x" +
                                     std::to_string(screen.height());
            std::unique_ptr<QDialog> sheet(each.make(&window));
            SheetFactory::fitWithin(*sheet, screen);
            sheet->show();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            // Placed by its frame's corner; this platform draws no frame, so the assumed one is added.
            const QMargins frame = windowGeometry::assumedFrame;
            const QRect framed(sheet->pos(), sheet->size().grownBy(frame));
            EXPECT_TRUE(screen.contains(framed))
                << what << ": " << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
            // Its size follows its contents alone: a window manager offers no handle to resize it.
            EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize()) << what;
            EXPECT_EQ(sheet->size(), sheet->minimumSize()) << what;
            auto* scroll = sheet->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
            ASSERT_NE(scroll, nullptr) << what;
            // Every one of these sheets is laid out in these widths: nothing scrolls sideways.
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << what;
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << what;
            int inView = 0;
            for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
                if (!button->isVisibleTo(sheet.get()))
                    continue;
                QWidget* ancestor = button->parentWidget();
                while (ancestor && !qobject_cast<QScrollArea*>(ancestor))
                    ancestor = ancestor->parentWidget();
                if (!ancestor) {
                    // The row of buttons lies below what scrolls, whole, without scrolling.
                    const QRect shown(button->mapTo(sheet.get(), QPoint(0, 0)), button->size());
                    EXPECT_TRUE(sheet->rect().contains(shown)) << what << ": " << button->text().toStdString();
                    EXPECT_GE(shown.top(), scroll->geometry().bottom()) << what << ": " << button->text().toStdString();
                    ++inView;
                    continue;
                }
                // Buttons in a list that scrolls on its own are that list's to show.
                if (ancestor != scroll)
                    continue;
                // The rest can be scrolled to.
                scroll->ensureWidgetVisible(button, 0, 0);
                const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << what << ": " << button->text().toStdString();
            }
            EXPECT_GT(inView, 0) << what << ": the sheet's buttons scroll away with its contents";
            // A sheet shorter than the room shows its contents whole, with no scroll bar.
            if (sheet->height() < windowGeometry::room(screen, frame).height()) {
                EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << what;
                EXPECT_EQ(scroll->viewport()->size(), scroll->widget()->size()) << what;
            }
            saveScreen(*sheet, QStringLiteral("sheets/%1x%2-%3")
                                   .arg(screen.width())
                                   .arg(screen.height())
                                   .arg(QString::fromUtf8(each.name)));
        }
    }
}
