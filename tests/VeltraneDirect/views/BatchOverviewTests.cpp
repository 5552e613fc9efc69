// The batch overview over a real workspace model: metrics whatever the
// filter, the overlays, the selection kept through replans and filters, the
// context menu's ids, the override actions round-tripping through the model's
// replan, the badge tooltips, the sheets it presents and the refusal label;
// the toolbar at every width the window gives it; with screens of a twelve-row
// table under each filter, of both overlays and of the narrow toolbars; long
// names cut in the middle, and the name columns' widths the user gives kept
// for the window, with screens in both appearances.

#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/WorkspaceViewContent.h"
#include "VeltraneDirect/views/BatchOverview.h"
#include "VeltraneDirect/views/BatchTableModel.h"
#include "VeltraneDirect/views/ContentUnavailableView.h"
#include "VeltraneDirect/views/MetricRow.h"
#include "VeltraneDirect/views/SegmentedPicker.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using Kind = SelectionMenuItem::Kind;

namespace {

// Records what the overview asks the factory for, and keeps the last sheet.
class RecordingSheets final : public SheetFactory {
public:
    RecordingSheets() : SheetFactory(std::make_shared<ScriptedFilePanels>()) { }

    // The factory's methods are const, so the recorders have to be mutable for the overrides to
    // write to them.
    mutable std::vector<std::string> crops;
    mutable std::vector<std::string> reviews;
    // A guarded pointer: it turns null once the dialog is deleted, which lets a test see the
    // deletion without touching freed memory.
    mutable QPointer<QDialog> lastSheet;

    // Records the output's id, then hands over to the real factory, so the tests drive the actual
    // editor and not a stub. The id is recorded before the editor is built, so it is kept whatever
    // the base returns.
    QDialog* makeCropEditor(const Model& model, const PlannedOutput& output, QWidget* parent) const override
    {
        crops.push_back(output.id.str());
        lastSheet = SheetFactory::makeCropEditor(model, output, parent);
        return lastSheet;
    }
    QDialog* makeBackgroundRemovalSheet(const Model& model, const ReviewTarget& target, QWidget* parent) const override
    {
        // A review is recorded by the target's own id, which is the source's ("s2") and not that
        // of an output ("s2::web").
        reviews.push_back(target.id);
        lastSheet = SheetFactory::makeBackgroundRemovalSheet(model, target, parent);
        return lastSheet;
    }
};

// Two sources for "web" (their own size) and "poster" (more pixels than either
// has: blocked); the second source's signed provenance puts its web output
// under review.
struct Overview {
    // Members are destroyed in reverse order, so the view goes before the factory and the fixture
    // it was built on. Keep the view last.
    WorkspaceFixture fixture;
    std::shared_ptr<RecordingSheets> sheets = std::make_shared<RecordingSheets>();
    std::unique_ptr<BatchOverview> view;

    // Destinations and sources are set before the view is made, so it starts on a finished plan.
    // Two sources by two destinations give four rows, ordered by source and then destination:
    // s1::web, s1::poster, s2::web, s2::poster. The row numbers used in the tests rest on this
    // order. With false there are sources but no destinations, hence no outputs.
    explicit Overview(bool twoDestinations = true)
    {
        fixture.useDestinations(twoDestinations ? std::vector{originalSize("web"), poster("poster")}
                                                : std::vector<DestinationReference>{});
        fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900}, true)});
        view = std::make_unique<BatchOverview>(fixture.model, sheets);
        view->resize(1000, 420);
    }

    WorkspaceModel& model() const { return *fixture.model; }

    // The ids come in row order and hold what the current filter lets through, so a comparison
    // with this checks both the filter and the order.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> ids;
        for (const BatchRow& row : view->tableModel()->rows()) {
            ids.push_back(row.id.str());
        }
        return ids;
    }

    // Reads the table's own selection model and not the overview's selection(), because the two
    // can differ: an id without a row is missing here. The ids are sorted so that comparisons
    // don't depend on the order in which rows were selected.
    std::vector<std::string> selectedRows() const
    {
        std::vector<std::string> ids;
        for (const QModelIndex& index : view->table()->selectionModel()->selectedRows()) {
            ids.push_back(index.data(BatchTableModel::outputIDRole).toString().toStdString());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The centre of the row's destination cell, in viewport coordinates. Mouse clicks,
    // contextMenuIDsAt and the context menu signal all take the point in that form.
    QPoint pointOfRow(int row) const
    {
        return view->table()->visualRect(view->tableModel()->index(row, BatchTableModel::destination)).center();
    }

    void click(int row, Qt::KeyboardModifiers modifiers = {}) const
    {
        // An item view receives its mouse events on the viewport, so the click is sent there and
        // not to the table itself.
        QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, modifiers, pointOfRow(row));
    }

    // The values in the order shown: all planned, ready, blocked, under review, skipped. The tests
    // compare the whole list, so a metric added or moved changes each expected list.
    std::vector<std::int64_t> figures() const
    {
        std::vector<std::int64_t> values;
        for (const BatchMetric& metric : view->metricRow()->metrics()) {
            values.push_back(metric.value);
        }
        return values;
    }
};

// Separators have no text of their own, so each is written as a dash; the expected lists then also
// fix where the separator stands.
std::vector<QString> actionTexts(const QMenu& menu)
{
    std::vector<QString> texts;
    for (const QAction* action : menu.actions()) {
        texts.push_back(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return texts;
}

// A patch that sets nothing but skip. A stored false is not the same as no patch: Include Again
// leaves skipPatch(false) behind, and only a reset removes it.
OverridePatch skipPatch(bool skip)
{
    OverridePatch patch;
    patch.skip = skip;
    return patch;
}

} // namespace

TEST(BatchOverview, MetricsStayThoseOfThePlanWhateverTheFilter)
{
    Overview overview;
    // Four planned, two web outputs ready, two posters blocked, one under review, none skipped.
    // The figures add up to five because s2::web counts both as ready and as under review.
    const std::vector<std::int64_t> whole{4, 2, 2, 1, 0}; // review outputs export too
    EXPECT_EQ(overview.figures(), whole);
    EXPECT_EQ(overview.view->metricRow()->metrics()[2].colour, colourName::error);
    EXPECT_EQ(overview.view->metricRow()->metrics()[3].colour, colourName::warning);
    EXPECT_EQ(overview.view->metricRow()->value(2).text(), QStringLiteral("2"));
    for (BatchFilter filter : BatchOverviewContent::filters) {
        overview.view->chooseFilter(filter);
        EXPECT_EQ(overview.figures(), whole) << BatchOverviewContent::label(filter);
    }
    overview.view->chooseFilter(BatchFilter::blocked);
    EXPECT_EQ(overview.listed(), (std::vector<std::string>{"s1::poster", "s2::poster"}));
    EXPECT_EQ(overview.view->filterPicker()->currentIndex(), 1);

    // Once nothing is blocked or under review, both figures read in the primary colour.
    overview.fixture.useDestinations({originalSize("web")});
    // Taking away "poster" removed the blocked outputs; dropping the second source removes the one
    // under review. A single ready output is left.
    overview.fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    EXPECT_EQ(overview.view->metricRow()->metrics()[2].colour, colourName::textPrimary);
    EXPECT_EQ(overview.view->metricRow()->metrics()[3].colour, colourName::textPrimary);
}

TEST(BatchOverview, OverlaysOverAnEmptyTable)
{
    Overview overview(false);
    overview.view->show();
    // isVisible() is true only when the parents are shown too, so the overlay can't be checked
    // before the window is up.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overview.view.get()));
    ContentUnavailableView* overlay = overview.view->overlay();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->content().title, "No planned outputs");
    EXPECT_EQ(overlay->content().description, "Choose destinations in the inspector.");
    saveScreen(*overview.view, QStringLiteral("batch/overlay-no-destinations"));

    // Destinations chosen, sources not read yet: the plan is still empty.
    overview.fixture.setSources({unreadSource(1, "harbour"), unreadSource(2, "market")});
    // The sources were made unread first. In the other order the sources already read would be
    // planned for "web" at once and the plan would not stay empty.
    overview.fixture.useDestinations({originalSize("web")});
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->content().description, "Waiting for sources to be read.");

    // One read source and one destination give one ready output. The plan is then no longer empty,
    // so the Blocked filter below has to show the overlay for an empty filter and not the one for
    // an empty plan.
    overview.fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    EXPECT_FALSE(overlay->isVisible());
    overview.view->chooseFilter(BatchFilter::blocked);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->content().title, "Nothing in this filter");
    EXPECT_EQ(overlay->content().description, "");
    // The viewport leaves out the header, so the column titles stay uncovered while the overlay is
    // up.
    EXPECT_EQ(overlay->geometry(), overview.view->table()->viewport()->geometry());
    saveScreen(*overview.view, QStringLiteral("batch/overlay-empty-filter"));
}

TEST(BatchOverview, TheSelectionIsTheOverviewsOwnAndSurvivesReplans)
{
    Overview overview;
    overview.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overview.view.get()));
    EXPECT_EQ(overview.view->selectionCount()->text(), QStringLiteral("No selection"));
    EXPECT_FALSE(overview.view->selectionMenuButton()->isEnabled());

    // Rows 0 and 2 are the two web outputs; Control adds the second to the selection instead of
    // replacing the first.
    overview.click(0);
    overview.click(2, Qt::ControlModifier);
    EXPECT_EQ(overview.view->selection(), (OutputIDSet{"s1::web", "s2::web"}));
    EXPECT_EQ(overview.view->selectionCount()->text(), QStringLiteral("2 selected"));
    EXPECT_TRUE(overview.view->selectionMenuButton()->isEnabled());

    // A replan resets the table; the selection is applied to it again.
    overview.view->perform({Kind::skip, "Skip", {}, {}}, {"s1::web", "s2::web"});
    EXPECT_EQ(overview.selectedRows(), (std::vector<std::string>{"s1::web", "s2::web"}));

    // An output that leaves the plan has no row, but stays selected and counted.
    overview.fixture.setSources({readSource(1, "harbour", {4000, 3000})});
    // Three different answers for one state: the table lists the two outputs of s1, its selection
    // model holds one row, and the label still counts two because s2::web remains in the
    // overview's set.
    EXPECT_EQ(overview.listed(), (std::vector<std::string>{"s1::web", "s1::poster"}));
    EXPECT_EQ(overview.selectedRows(), std::vector<std::string>{"s1::web"});
    EXPECT_EQ(overview.view->selectionCount()->text(), QStringLiteral("2 selected"));

    // Changing the filter empties the selection; choosing the same one does not.
    overview.view->chooseFilter(BatchFilter::all);
    // All was already the filter, so nothing changes, and the two ids include s2::web, which has
    // no row at this point.
    EXPECT_EQ(overview.view->selection().size(), 2U);
    overview.view->chooseFilter(BatchFilter::skipped);
    EXPECT_TRUE(overview.view->selection().empty());
    EXPECT_TRUE(overview.selectedRows().empty());
    EXPECT_EQ(overview.view->selectionCount()->text(), QStringLiteral("No selection"));
}

TEST(BatchOverview, AContextMenuActsOnTheSelectionOnlyWhenItsRowIsInIt)
{
    Overview overview;
    overview.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overview.view.get()));
    overview.click(0);
    overview.click(1, Qt::ControlModifier);
    // The clicked row belongs to the selection, so the whole selection comes back. It is in the
    // order of the ids, with "s1::poster" before "s1::web", although the table shows them the
    // other way round.
    EXPECT_EQ(overview.view->contextMenuIDsAt(overview.pointOfRow(1)),
              (std::vector<std::string>{"s1::poster", "s1::web"}));
    EXPECT_EQ(overview.view->contextMenuIDsAt(overview.pointOfRow(3)), std::vector<std::string>{"s2::poster"});
    // Four rows don't fill the viewport, so a point two pixels above its bottom edge lies under
    // the last row and yields no ids.
    EXPECT_TRUE(overview.view->contextMenuIDsAt(QPoint(5, overview.view->table()->viewport()->height() - 2)).empty());

    // A right click on a row outside the selection opens the one-output menu.
    emit overview.view->table()->customContextMenuRequested(overview.pointOfRow(2));
    // The signal has returned and the menu is still open, so the overview must show it without
    // waiting for it to close. A menu run with exec() would hold the test at the line above.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // Row 2 is s2::web. A single planned output that isn't blocked gets Adjust Crop; the next
    // test, which turns background removal on, gets a review entry for a single output as well.
    EXPECT_EQ(actionTexts(*menu), (std::vector<QString>{"Skip", "Include Again", "Allow Upscaling", "Adjust Crop…", "—",
                                                        "Reset Overrides"}));
    menu->close();
    // It leaves the selection as it was.
    EXPECT_EQ(overview.view->selection(), (OutputIDSet{"s1::poster", "s1::web"}));
}

TEST(BatchOverview, MenusForOneOrSeveralIdsAndForOnesNoLongerPlanned)
{
    Overview overview;
    // Changed on a copy and handed back through setConfiguration, so that the change passes
    // through the model.
    ExportConfiguration configuration = overview.model().configuration();
    configuration.backgroundRemoval = true;
    overview.model().setConfiguration(configuration);

    struct Case {
        std::vector<std::string> ids;
        std::vector<QString> texts;
    };
    // The actions common to all four cases below. Adjust Crop and the review each concern one
    // planned output, so they drop out for several ids and for an id the plan doesn't know.
    const std::vector<QString> always{"Skip", "Include Again", "Allow Upscaling", "—", "Reset Overrides"};
    // A ready output offers crop and review, a blocked one the review alone. "s9::web" belongs to
    // no source here: its menu must still be built, with the common actions and nothing more.
    const Case cases[] = {
        {{"s1::web"},
         {"Skip", "Include Again", "Allow Upscaling", "Adjust Crop…", "Review Background Removal…", "—",
          "Reset Overrides"}},
        {{"s1::poster"},
         {"Skip", "Include Again", "Allow Upscaling", "Review Background Removal…", "—", "Reset Overrides"}},
        {{"s1::web", "s2::web"}, always},
        {{"s9::web"}, always},
    };
    for (const Case& c : cases) {
        // The menu is made without a parent, so nothing else would delete it and the test has to
        // own it.
        std::unique_ptr<QMenu> menu(overview.view->makeSelectionMenu(c.ids, nullptr));
        EXPECT_EQ(actionTexts(*menu), c.texts) << c.ids.front();
        // Allow Upscaling stands third in each case, because the optional entries come after it.
        EXPECT_EQ(menu->actions()[2]->toolTip(), QStringLiteral("Permits enlarging only for these outputs."));
    }
}

TEST(BatchOverview, SkipIncludeAgainAndResetRoundTripThroughTheModel)
{
    Overview overview;
    const std::vector<std::string> webs{"s1::web", "s2::web"};
    // Looks up the patch stored for exactly this output. An empty result means that none is
    // stored, which the comparison keeps apart from a stored patch with skip set to false.
    const auto patchOf = [&](const std::string& id) -> std::optional<OverridePatch> {
        const auto& patches = overview.model().overrides().patches;
        const auto found = patches.find(OverrideScope::output(id));
        return found == patches.end() ? std::nullopt : std::optional(found->second);
    };

    overview.view->perform({Kind::skip, "Skip", {}, {}}, webs);
    EXPECT_EQ(patchOf("s1::web"), skipPatch(true));
    EXPECT_EQ(patchOf("s2::web"), skipPatch(true));
    EXPECT_EQ(overview.model().plan().output("s2::web")->state, OutputState::skipped);
    EXPECT_EQ(overview.view->tableModel()->rows()[0].pathColour(), colourName::textMuted);
    // Skipping both web outputs takes ready from 2 to 0 and under review from 1 to 0, since
    // s2::web leaves both counts, and skipped from 0 to 2. The blocked posters and the total stay
    // as they were.
    EXPECT_EQ(overview.figures(), (std::vector<std::int64_t>{4, 0, 2, 0, 2}));
    overview.view->chooseFilter(BatchFilter::skipped);
    EXPECT_EQ(overview.listed(), webs);

    // Back to All before including the outputs again: under Skipped their rows would go, and the
    // check of row 0 below needs s1::web there.
    overview.view->chooseFilter(BatchFilter::all);
    overview.view->perform({Kind::includeAgain, "Include Again", {}, {}}, webs);
    // Including again stores an explicit false instead of erasing the patch, so the output still
    // counts as overridden until Reset Overrides.
    EXPECT_EQ(patchOf("s1::web"), skipPatch(false));
    EXPECT_EQ(overview.model().plan().output("s1::web")->state, OutputState::ready);
    EXPECT_EQ(overview.view->tableModel()->rows()[0].pathColour(), colourName::textPrimary);

    // The poster was blocked for needing more pixels than the 4000 × 3000 source has. Once
    // enlarging is permitted for this output it becomes ready, and row 1 shows the poster's full
    // size.
    overview.view->perform({Kind::allowUpscaling, "Allow Upscaling", {}, {}}, {"s1::poster"});
    EXPECT_EQ(overview.model().plan().output("s1::poster")->state, OutputState::ready);
    EXPECT_EQ(overview.view->tableModel()->index(1, BatchTableModel::size).data().toString(),
              QStringLiteral("8000 × 8000"));

    // Names each output patched so far; s2::poster never was. The set must end up empty, with the
    // figures back at their starting values and nothing left under the Overrides filter.
    overview.view->perform({Kind::resetOverrides, "Reset Overrides", {}, {}}, {"s1::web", "s2::web", "s1::poster"});
    EXPECT_TRUE(overview.model().overrides().isEmpty());
    EXPECT_EQ(overview.figures(), (std::vector<std::int64_t>{4, 2, 2, 1, 0}));
    overview.view->chooseFilter(BatchFilter::overrides);
    EXPECT_TRUE(overview.listed().empty());
}

TEST(BatchOverview, TheBadgeTooltipNamesTheScope)
{
    Overview overview;
    // One patch at each of three scopes: all outputs of s2, all outputs of "poster", and the
    // single output s1::web. Together they reach the four rows, so the Overrides filter lists them
    // all.
    overview.model().modifyOverrides([](OverrideSet& set) {
        OverridePatch focal;
        focal.focalPoint = FocalPoint{0.2, 0.2};
        set.setCrop(focal, OverrideScope::source("s2"));
        set.setCrop(focal, OverrideScope::destination("poster"));
        set.apply(skipPatch(true), {"s1::web"});
    });
    overview.view->chooseFilter(BatchFilter::overrides);
    ASSERT_EQ(overview.listed(), (std::vector<std::string>{"s1::web", "s1::poster", "s2::web", "s2::poster"}));
    std::vector<QString> tooltips;
    for (int row = 0; row < 4; ++row) {
        tooltips.push_back(
            overview.view->tableModel()->index(row, BatchTableModel::destination).data(Qt::ToolTipRole).toString());
    }
    // The last row, s2::poster, is reached by two patches, one for its source and one for its
    // destination. The tooltip names the source, so a patch on the image goes before one on the
    // destination.
    EXPECT_EQ(tooltips, (std::vector<QString>{"Changed for this output", "Changed for this destination on every image",
                                              "Changed for every destination of this image",
                                              "Changed for every destination of this image"}));
    EXPECT_EQ(overview.view->tableModel()->index(0, BatchTableModel::plannedPath).data(Qt::ToolTipRole).toString(),
              QStringLiteral("custom-web/harbour.jpg"));
}

TEST(BatchOverview, CropAndReviewSheetsAreWindowModalAndClearTheirItemWhenClosed)
{
    Overview overview;
    overview.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overview.view.get()));
    // The item's fourth field says what the sheet is for: here the id of the output to crop.
    overview.view->perform({Kind::adjustCrop, "Adjust Crop…", {}, "s1::web"}, {"s1::web"});
    EXPECT_EQ(overview.sheets->crops, std::vector<std::string>{"s1::web"});
    ASSERT_TRUE(overview.view->cropping());
    EXPECT_EQ(overview.view->cropping()->id, "s1::web");
    // A second guarded pointer to the same dialog, kept to watch this sheet after lastSheet moves
    // on to the next one.
    QPointer<QDialog> sheet = overview.sheets->lastSheet;
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet closes itself; closing clears the item and deletes the sheet.
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The item is cleared as soon as the sheet closes, while the dialog object may still exist;
    // its deletion comes later through the event loop.
    EXPECT_FALSE(overview.view->cropping());
    QTest::qWait(0);
    // A deferred deletion is only a posted event. Sending those events explicitly makes sure it
    // has happened before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());

    // For a review the fourth field is the source's id, "s2", although the menu was opened on the
    // output "s2::web".
    overview.view->perform({Kind::reviewBackgroundRemoval, "Review Background Removal…", {}, "s2"}, {"s2::web"});
    ASSERT_TRUE(overview.view->reviewing());
    EXPECT_EQ(overview.view->reviewing()->id, "s2");
    EXPECT_EQ(overview.sheets->reviews, std::vector<std::string>{"s2"});
    // Accepting, where the crop sheet was dismissed with Escape: both ways of closing must clear
    // the item.
    overview.sheets->lastSheet->accept();
    EXPECT_FALSE(overview.view->reviewing());
}

TEST(BatchOverview, TheRefusalOfACropStandsUnderTheToolbarUntilTheNextOverride)
{
    Overview overview;
    overview.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overview.view.get()));
    EXPECT_FALSE(overview.view->refusal()->isVisible());
    // The crop goes straight to the model and not through perform(), so the label can appear only
    // if the overview follows the model's changes.
    overview.model().applyCrop(CropRectangle{0, 0, 100, 100}, OverrideScope::destination("web"));
    ASSERT_TRUE(overview.model().overrideRefusal());
    EXPECT_TRUE(overview.view->refusal()->isVisible());
    EXPECT_EQ(overview.view->refusalText()->text().toStdString(), *overview.model().overrideRefusal());
    saveScreen(*overview.view, QStringLiteral("batch/refusal"));
    // The skip has nothing to do with the refused crop; an override that is accepted is enough to
    // take the old refusal away.
    overview.view->perform({Kind::skip, "Skip", {}, {}}, {"s1::web"});
    EXPECT_FALSE(overview.view->refusal()->isVisible());
}

TEST(BatchOverview, ScreensOfTwelveRowsUnderEachFilter)
{
    WorkspaceFixture fixture;
    DestinationReference square = DestinationReference::custom(CustomDestination{
        "square", "Square 1080", CustomDestination::Size::exact(1080, 1080), ImageFormat::png, std::nullopt});
    fixture.useDestinations({originalSize("web"), square, poster("poster")});
    fixture.setSources({readSource(1, "harbour-at-dawn", {4000, 3000}), readSource(2, "market", {1200, 900}, true),
                        readSource(3, "lighthouse-long-exposure-final-edit", {6000, 4000}),
                        readSource(4, "portrait", {3000, 4500})});
    // Gives the filters something to show: two outputs under Skipped, and three under Overrides
    // together with the upscaled poster below.
    fixture.model->applyOverride(skipPatch(true), {"s3::web", "s4::square"});
    OverridePatch upscale;
    upscale.upscaling = UpscalingPolicy::permitted;
    fixture.model->applyOverride(upscale, {"s1::poster"});
    // Four sources by three destinations. Stops here if a source or destination was not planned,
    // since the screens would then show the wrong table.
    ASSERT_EQ(fixture.model->plan().outputs.size(), 12U);

    BatchOverview view(fixture.model, std::make_shared<RecordingSheets>());
    view.resize(1100, 520);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Selected once, before the loop. A change of filter empties the selection, so the screens
    // taken after one show no selected row.
    view.table()->selectRow(2);
    for (BatchFilter filter : BatchOverviewContent::filters) {
        view.chooseFilter(filter);
        QString name = QString::fromUtf8(BatchOverviewContent::label(filter).data()).toLower();
        saveScreen(view, QStringLiteral("batch/table-") + name);
    }
}

TEST(BatchOverview, TheToolbarNeverOverlapsItselfInTheWidthsTheWindowGivesIt)
{
    Overview overview;
    BatchOverview& view = *overview.view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // From a wide window's content down to the narrowest the window lets it be
    // (its content area's least width), with and without a selection.
    for (const int width : {1000, 720, 560, 480, WorkspaceViewContent::contentMinimumWidth}) {
        // The selection matters to the layout: it changes the text of the count beside the menu
        // button, and with it the room the label needs.
        for (const bool selecting : {false, true}) {
            const std::string what = std::to_string(width) + (selecting ? " with a selection" : "");
            view.resize(width, 420);
            if (selecting)
                view.table()->selectAll();
            else
                view.table()->clearSelection();
            // Changing the label's text only posts a request for a new layout. Without sending it,
            // the rectangles below could still be those of the previous state.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Its least width fits, so the content area never has to squeeze it.
            EXPECT_LE(view.minimumSizeHint().width(), width) << what;
            // A window can't be made narrower than its layout's least size, so a view that needed
            // more room would come out wider than asked.
            EXPECT_EQ(view.width(), width) << what;
            const std::vector<QWidget*> parts{view.filterPicker(), view.selectionCount(), view.selectionMenuButton()};
            std::vector<QRect> shown;
            for (QWidget* part : parts) {
                // The parts may sit in different parents, so their positions are brought into the
                // view's coordinates before they are compared.
                shown.emplace_back(part->mapTo(&view, QPoint(0, 0)), part->size());
                EXPECT_TRUE(view.rect().contains(shown.back())) << what;
                EXPECT_GE(part->width(), part->minimumSizeHint().width()) << what;
            }
            // Each pair once: for three parts 0–1, 0–2 and 1–2.
            for (std::size_t first = 0; first < shown.size(); ++first)
                for (std::size_t second = first + 1; second < shown.size(); ++second)
                    EXPECT_FALSE(shown[first].intersects(shown[second])) << what << ": parts " << first << ", " << second;
            // The table starts under the toolbar.
            EXPECT_GE(view.table()->mapTo(&view, QPoint(0, 0)).y(), shown.front().bottom()) << what;
        }
        // Taken after the inner loop, so each screen shows the toolbar with a selection.
        saveScreen(view, QStringLiteral("batch/width-%1").arg(width));
    }
}

TEST(BatchOverview, LongNamesAreCutInTheMiddleAndTheNameColumnsKeepTheWidthsTheUserGave)
{
    // Five camera files of one shoot: their names differ only at the end.
    WorkspaceFixture fixture;
    fixture.useDestinations({DestinationReference::custom(CustomDestination{
                                 "listing", "Marketplace listing, square with white background",
                                 CustomDestination::Size::exact(1080, 1080), std::nullopt, std::nullopt}),
                             originalSize("web")});
    std::vector<QueuedSource> sources;
    for (int index = 1; index <= 5; ++index)
        sources.push_back(readSource(
            index, "2024-06-12 Summer fair stall, wide angle, final edit " + std::to_string(index), {4000, 3000}));
    fixture.setSources(sources);
    // Created outside the overview and shared with it, as the window would do, so the chosen
    // widths can outlive a single view.
    const auto widths = std::make_shared<BatchOverview::ColumnWidths>();

    // As wide as the content area of a 1280-pixel window beside the sidebar and the inspector.
    constexpr int contentWidth = 1280 - 224 - 320;
    // The content width comes to 1280 − 224 − 320 = 736 pixels.
    auto view = std::make_unique<BatchOverview>(fixture.model, std::make_shared<RecordingSheets>(), nullptr, widths);
    view->resize(contentWidth, 480);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QHeaderView* header = view->table()->horizontalHeader();
    // Asks the header anew on each call, so the same lambda serves before and after resizing. It
    // refers to this view's header and must not be used once the view is reset below.
    const auto width = [&](int column) { return header->sectionSize(column); };
    for (const int column : {BatchTableModel::source, BatchTableModel::destination, BatchTableModel::size,
                             BatchTableModel::format, BatchTableModel::status})
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Interactive) << column;
    // The planned path alone takes what the other columns leave, so it gives way when the user
    // widens one of them.
    EXPECT_EQ(header->sectionResizeMode(BatchTableModel::plannedPath), QHeaderView::Stretch);

    // Cut in the middle, each source still reads as itself, and nothing runs
    // past the table's right edge.
    const QFontMetrics metrics(view->table()->font());
    // Works out the cut text from the font and the current column width, less 20 pixels, instead
    // of reading it off the screen.
    const auto shown = [&](const QString& name, int column) {
        return metrics.elidedText(name, Qt::ElideMiddle, width(column) - 20);
    };
    // A set keeps equal texts once, so five entries prove that no two of the five names were cut
    // to the same text.
    std::set<QString> sourceTexts;
    for (const QueuedSource& source : sources) {
        const QString text = shown(QString::fromStdString(source.url.filename().string()), BatchTableModel::source);
        EXPECT_GE(text.size(), 16) << text.toStdString() << ": a name is more than a few letters";
        sourceTexts.insert(text);
    }
    EXPECT_EQ(sourceTexts.size(), sources.size()) << "five sources must not read the same";
    EXPECT_EQ(shown(QStringLiteral("Custom web"), BatchTableModel::destination), QStringLiteral("Custom web"));
    const QString listing =
        shown(QStringLiteral("Marketplace listing, square with white background"), BatchTableModel::destination);
    EXPECT_TRUE(listing.startsWith(QStringLiteral("Market")) && listing.endsWith(QStringLiteral("ground")))
        << listing.toStdString();
    // The columns together are no wider than the viewport, so the table has no need to scroll
    // sideways.
    EXPECT_LE(header->length(), view->table()->viewport()->width());
    EXPECT_GE(width(BatchTableModel::plannedPath), 80);
    for (const bool dark : {false, true}) {
        const ThemeScope theme(ThemeVariant{dark, false});
        // The palette's change reaches every widget through the event loop.
        QTest::qWait(50);
        view->update();
        saveScreen(*view, QStringLiteral("batch/long-names-") + (dark ? "dark" : "light"));
    }

    // The user widens Source and narrows Destination below its least width.
    const int destinationBefore = width(BatchTableModel::destination);
    header->resizeSection(BatchTableModel::source, 420);
    header->resizeSection(BatchTableModel::destination, 20);
    EXPECT_EQ(width(BatchTableModel::source), 420);
    EXPECT_EQ(width(BatchTableModel::destination), 80) << "a column keeps its least width";
    // The store holds the width the column really took: 420 as asked for Source, but 80 and not
    // the requested 20 for Destination.
    EXPECT_EQ(widths->chosen[BatchTableModel::source], 420);
    EXPECT_EQ(widths->chosen[BatchTableModel::destination], 80);
    EXPECT_NE(destinationBefore, 80);

    // A replan, another filter and another size of the window change neither.
    fixture.model->applyOverride(skipPatch(true), {"s1::web"});
    view->chooseFilter(BatchFilter::skipped);
    view->chooseFilter(BatchFilter::all);
    // The 300 extra pixels must go to the stretching column and leave the two chosen widths alone.
    view->resize(contentWidth + 300, 480);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(width(BatchTableModel::source), 420);
    EXPECT_EQ(width(BatchTableModel::destination), 80);
    saveScreen(*view, QStringLiteral("batch/long-names-widened"));

    // Leaving batch mode and coming back makes a new overview: the window's widths stay.
    view.reset();
    // The first view is gone, and the store is all that carries its widths over. At 736 pixels
    // again, 420 and 80 take 500 and leave 236 for the other four columns.
    BatchOverview again(fixture.model, std::make_shared<RecordingSheets>(), nullptr, widths);
    again.resize(contentWidth, 480);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.table()->horizontalHeader()->sectionSize(BatchTableModel::source), 420);
    EXPECT_EQ(again.table()->horizontalHeader()->sectionSize(BatchTableModel::destination), 80);
}
