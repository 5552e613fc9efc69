// The inspector over a real workspace model holding small generated PNGs:
// typing a pattern writes once per character and leaves the caret where the
// user put it; removing a destination's row acts only on the destination that
// row showed, and fifty thousand rows are one list; refreshing never writes,
// also with stored values no option names; each workflow shows its controls;
// the destination picker opens through the sheet factory; the wheel turns a
// picker only once it has focus and otherwise scrolls the inspector; the notes
// under Fit and Transparency. Screens of Optimise, Web assets, Metadata and
// Ecommerce's notes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/DestinationListModel.h"
#include "VeltraneDirect/views/DestinationRowDelegate.h"
#include "VeltraneDirect/views/ElidedLabel.h"
#include "VeltraneDirect/views/FormSection.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/LineLimitedLabel.h"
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
using Workflow = ProductionRecipe::Workflow;
using Field = WorkspaceModel::Field;
namespace controls = inspectorControls;

namespace {

// Counts the destination pickers asked for and keeps the last one.
class RecordingSheets final : public SheetFactory {
public:
    RecordingSheets() : SheetFactory(std::make_shared<ScriptedFilePanels>()) { }

    mutable int pickers = 0;
    mutable QPointer<QDialog> lastSheet;

    QDialog* makeDestinationPicker(const Model& model, QWidget* parent) const override
    {
        ++pickers;
        lastSheet = SheetFactory::makeDestinationPicker(model, parent);
        return lastSheet;
    }
};

// Counts what the model is told: every configuration write notifies (each
// write here stores a different value), every replan builds a plan.
struct Writes {
    int configurations = 0;
    std::int64_t plansBefore = 0;
    Subscription subscription;
    const WorkspaceModel* model = nullptr;

    explicit Writes(WorkspaceModel& observed) : plansBefore(observed.planBuildCount()), model(&observed)
    {
        subscription = observed.observe([this](Field field) {
            if (field == Field::configurations)
                ++configurations;
        });
    }
    std::int64_t plans() const { return model->planBuildCount() - plansBefore; }
};

// A model whose queue holds PNGs of a few pixels, read as an import reads them.
struct Inspector {
    veltrane::testing::TemporaryDirectory folder;
    WorkspaceFixture fixture;
    std::shared_ptr<RecordingSheets> sheets = std::make_shared<RecordingSheets>();
    std::unique_ptr<InspectorView> view;
    int recipesAsked = 0;

    explicit Inspector(int sources = 2)
    {
        std::vector<std::filesystem::path> paths;
        for (int index = 1; index <= sources; ++index) {
            QImage image(12, 8, QImage::Format_ARGB32);
            image.fill(QColor::fromRgb(40 * index, 120, 200));
            const std::filesystem::path path = folder / ("photo-" + std::to_string(index) + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
            paths.push_back(path);
        }
        WorkspaceModel& workspace = model();
        workspace.importURLs(paths);
        EXPECT_TRUE(fixture.queue->runUntil([&workspace, sources] {
            return !workspace.importsPending() && workspace.sources().size() == static_cast<std::size_t>(sources) &&
                   std::all_of(workspace.sources().begin(), workspace.sources().end(),
                               [](const QueuedSource& source) { return source.facts.has_value(); });
        }));
        view = std::make_unique<InspectorView>(
            fixture.model, [this] { ++recipesAsked; }, sheets);
        view->resize(InspectorView::idealWidth, 940);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    WorkspaceModel& model() const { return *fixture.model; }

    bool shown(QWidget* widget) const { return widget->isVisibleTo(view.get()); }

    // Lays the view out as the event loop would, then saves it.
    void save(const QString& name) const
    {
        // Each pass lays out one more level of parents.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        saveScreen(*view, name);
    }
};

} // namespace

TEST(InspectorView, TypingAPatternWritesOncePerCharacterAndKeepsTheCaret)
{
    Inspector inspector;
    QLineEdit* pattern = inspector.view->pattern();
    EXPECT_EQ(pattern->text().toStdString(), inspector.model().configuration().naming);
    pattern->selectAll();
    QTest::keyClick(pattern, Qt::Key_Backspace);
    ASSERT_EQ(inspector.model().configuration().naming, "");

    const Writes writes(inspector.model());
    QTest::keyClicks(pattern, "a-{n");
    EXPECT_EQ(writes.configurations, 4);
    EXPECT_EQ(writes.plans(), 4);
    EXPECT_EQ(inspector.model().configuration().naming, "a-{n");
    EXPECT_EQ(pattern->text(), QStringLiteral("a-{n"));
    EXPECT_EQ(pattern->cursorPosition(), 4);

    // Typing in the middle leaves the caret there, after what was typed.
    pattern->setCursorPosition(1);
    QTest::keyClicks(pattern, "bc");
    EXPECT_EQ(inspector.model().configuration().naming, "abc-{n");
    EXPECT_EQ(pattern->cursorPosition(), 3);
    EXPECT_EQ(writes.configurations, 6);

    // Return commits nothing further.
    QTest::keyClick(pattern, Qt::Key_Return);
    EXPECT_EQ(writes.plans(), 6);
}

TEST(InspectorView, RemovingARowActsOnlyOnTheDestinationThatRowShowed)
{
    Inspector inspector;
    inspector.fixture.useDestinations({originalSize("a"), originalSize("b"), originalSize("c")});
    EXPECT_EQ(inspector.model().plan().counts.total, 6);
    QListView* list = inspector.view->destinationList();
    const DestinationListModel& rows = inspector.view->destinationRows();
    ASSERT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(rows.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Custom b"));
    EXPECT_EQ(rows.index(1).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Remove Custom b"));

    // A click on the row's remove control; on its title nothing happens.
    const Writes writes(inspector.model());
    const QRect second = list->visualRect(rows.index(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center() - QPoint(second.width() / 4, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(writes.plans(), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      DestinationRowDelegate::removeArea(second, list->font()).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(inspector.model().configuration().destinations, (std::vector{originalSize("a"), originalSize("c")}));
    EXPECT_EQ(writes.plans(), 1);
    EXPECT_EQ(inspector.model().plan().counts.total, 4);
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.destinations().row(1).title, "Custom c");

    // Two removals of one row asked before either is written: the second finds
    // that position holding no destination, and does nothing.
    inspector.view->removeDestination(1);
    inspector.view->removeDestination(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(inspector.model().configuration().destinations, (std::vector{originalSize("a")}));
    EXPECT_EQ(writes.plans(), 2);

    // Delete on the current row.
    inspector.fixture.useDestinations({originalSize("a"), originalSize("b")});
    list->setFocus();
    list->setCurrentIndex(rows.index(0));
    QTest::keyClick(list, Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(inspector.model().configuration().destinations, (std::vector{originalSize("b")}));
}

TEST(InspectorView, FiftyThousandDestinationsAreOneList)
{
    Inspector inspector(0);
    std::vector<DestinationReference> many;
    for (int index = 0; index < 50'000; ++index)
        many.push_back(originalSize("d" + std::to_string(index)));
    inspector.fixture.useDestinations(many);
    QListView* list = inspector.view->destinationList();
    EXPECT_EQ(inspector.view->destinationRows().rowCount(), 50'000);
    // The list keeps its height and scrolls; it makes no widget per row.
    EXPECT_LT(list->height(), 20 * list->sizeHintForRow(0));
    EXPECT_LT(list->findChildren<QWidget*>().size(), 20);
    list->scrollToBottom();
    EXPECT_EQ(list->indexAt(QPoint(4, list->viewport()->height() - 2)).row(), 49'999);

    // Another setting edited, the plan made again, the recipe in use changed:
    // the rows stay as they are, and so does the place scrolled to.
    const QSignalSpy resets(&inspector.view->destinationRows(), &QAbstractItemModel::modelReset);
    QComboBox* quality = inspector.view->picker(inspectorControls::quality);
    quality->setCurrentIndex(2);
    emit quality->activated(2);
    inspector.model().markRecipeActive(
        ProductionRecipe(Uuid::random(), "Sizes", ProductionRecipe::Workflow::optimise,
                         ProductionRecipe::Origin::user(), inspector.model().configuration()));
    EXPECT_EQ(inspector.model().configuration().optimisation, OptimisationPolicy::lossless());
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(list->indexAt(QPoint(4, list->viewport()->height() - 2)).row(), 49'999);
    // One destination fewer: the rows follow.
    many.pop_back();
    inspector.fixture.useDestinations(many);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inspector.view->destinationRows().rowCount(), 49'999);
}

TEST(InspectorView, ARefreshNeverWritesAndUnnamedValuesStayStored)
{
    Inspector inspector;
    ExportConfiguration configuration = inspector.model().configuration();
    configuration.format = FormatPolicy::fixed(ImageFormat::heic);
    configuration.optimisation = OptimisationPolicy::fixedQuality(0.8);
    configuration.upscaling = UpscalingPolicy::nativeSizeOnCanvas;
    configuration.flattenBackground = RGBColour{0.5, 0.5, 0.5};
    configuration.collisions = CollisionPolicy::replace;
    configuration.metadata.reset();
    inspector.model().setConfiguration(configuration);
    const ExportConfiguration stored = inspector.model().configuration();

    const Writes writes(inspector.model());
    // Refreshes of every kind: asked for, after a new active recipe, after a
    // new plan and report of a shorter queue.
    inspector.view->refresh();
    inspector.model().markRecipeActive(
        ProductionRecipe(Uuid::random(), "Shop", Workflow::optimise, ProductionRecipe::Origin::user(), stored));
    std::vector<QueuedSource> fewer = inspector.model().sources();
    fewer.pop_back();
    inspector.model().setSources(std::move(fewer));
    inspector.model().refreshPlan();
    EXPECT_EQ(writes.configurations, 0);
    EXPECT_EQ(writes.plans(), 1); // the one asked for here: the view asks for none
    EXPECT_EQ(inspector.model().configuration(), stored);

    EXPECT_EQ(inspector.view->inUseValue()->fullText(), QStringLiteral("Shop"));
    QComboBox* format = inspector.view->picker(controls::format);
    EXPECT_EQ(format->currentIndex(), -1);
    EXPECT_EQ(format->placeholderText(), QStringLiteral("HEIC"));
    EXPECT_EQ(inspector.view->picker(controls::quality)->currentIndex(), -1);
    EXPECT_EQ(inspector.view->picker(controls::quality)->placeholderText(), QStringLiteral("Fixed quality 80"));
    EXPECT_EQ(inspector.view->picker(controls::existingNames)->currentIndex(), -1);
    EXPECT_EQ(inspector.view->picker(controls::transparency)->currentText(), QStringLiteral("Keep (block JPEG)"));
    EXPECT_EQ(inspector.view->picker(controls::metadata)->currentText(), QStringLiteral("Clean"));
    EXPECT_FALSE(inspector.view->permitUpscaling()->isChecked());

    // Choosing Lossless stores lossless and keeps HEIC; switching upscaling on stores permitted.
    emit inspector.view->picker(controls::quality)->activated(2);
    EXPECT_EQ(inspector.model().configuration().optimisation, OptimisationPolicy::lossless());
    EXPECT_EQ(inspector.model().configuration().format, FormatPolicy::fixed(ImageFormat::heic));
    EXPECT_EQ(inspector.view->picker(controls::quality)->currentIndex(), 2);
    EXPECT_EQ(format->currentIndex(), -1);
    QCheckBox* upscaling = inspector.view->permitUpscaling();
    QTest::mouseClick(upscaling, Qt::LeftButton, {}, QPoint(8, upscaling->height() / 2));
    EXPECT_EQ(inspector.model().configuration().upscaling, UpscalingPolicy::permitted);
    EXPECT_EQ(inspector.model().configuration().flattenBackground, (RGBColour{0.5, 0.5, 0.5}));
    EXPECT_EQ(writes.configurations, 2);
}

TEST(InspectorView, EachWorkflowShowsItsControls)
{
    Inspector inspector;
    InspectorView& view = *inspector.view;
    QComboBox* images = view.picker(controls::images);

    // Optimise: the whole Output section, no Images picker, a plan of PNG outputs.
    EXPECT_TRUE(inspector.shown(view.chooseDestinationsButton()));
    EXPECT_FALSE(inspector.shown(images));
    EXPECT_TRUE(inspector.shown(view.picker(controls::format)));
    EXPECT_TRUE(inspector.shown(view.permitUpscaling()));
    EXPECT_FALSE(inspector.shown(view.section(InspectorSection::backgroundRemoval)));
    std::vector<std::pair<QString, QString>> expected;
    for (const PlanRow& row : InspectorContent::planRows(inspector.model().plan()))
        expected.emplace_back(QString::fromStdString(row.label), QString::fromStdString(row.valueText()));
    EXPECT_EQ(view.planTexts(), expected);
    EXPECT_EQ(view.planTexts().front(), std::make_pair(QStringLiteral("Outputs"), QStringLiteral("2")));
    EXPECT_EQ(view.inUseValue()->fullText(), QStringLiteral("None"));
    QTest::mouseClick(view.recipesButton(), Qt::LeftButton);
    EXPECT_EQ(inspector.recipesAsked, 1);
    inspector.save(QStringLiteral("inspector/optimise"));

    // Web assets: the Images picker shows Every image until a scope is chosen.
    inspector.model().setWorkflow(Workflow::web);
    ASSERT_TRUE(inspector.shown(images));
    ExportConfiguration unscoped = inspector.model().configuration();
    unscoped.sourceScope.reset();
    inspector.model().setConfiguration(unscoped);
    EXPECT_EQ(images->currentText(), QStringLiteral("Every image"));
    emit images->activated(0);
    EXPECT_EQ(inspector.model().configuration().sourceScope, SourceScope::selectedImage);
    EXPECT_EQ(images->currentText(), QStringLiteral("Selected image"));
    inspector.save(QStringLiteral("inspector/web-assets"));

    // Metadata: the rows stay without their remove buttons working, no picker
    // of destinations, and Output holds only Metadata.
    inspector.model().setWorkflow(Workflow::metadata);
    EXPECT_FALSE(inspector.shown(images));
    EXPECT_FALSE(inspector.shown(view.chooseDestinationsButton()));
    ASSERT_GT(view.destinationRows().rowCount(), 0);
    EXPECT_FALSE(view.destinationRows().removable());
    const ExportConfiguration before = inspector.model().configuration();
    view.removeDestination(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(inspector.model().configuration(), before);
    for (const InspectorPicker* picker :
         {&controls::format, &controls::quality, &controls::fit, &controls::transparency})
        EXPECT_FALSE(inspector.shown(view.picker(*picker))) << picker->title;
    EXPECT_FALSE(inspector.shown(view.permitUpscaling()));
    EXPECT_TRUE(inspector.shown(view.picker(controls::metadata)));
    for (const InspectorPicker* picker : {&controls::folders, &controls::existingNames})
        EXPECT_TRUE(inspector.shown(view.picker(*picker))) << picker->title;
    EXPECT_TRUE(inspector.shown(view.pattern()));
    inspector.save(QStringLiteral("inspector/metadata"));
}

TEST(InspectorView, ChooseDestinationsOpensThePickerAgainAfterItCloses)
{
    Inspector inspector(1);

    for (const char* closing : {"Escape", "Done"}) {
        QTest::mouseClick(inspector.view->chooseDestinationsButton(), Qt::LeftButton);
        EXPECT_TRUE(inspector.view->choosingDestinations()) << closing;
        ASSERT_FALSE(inspector.sheets->lastSheet.isNull());
        EXPECT_EQ(inspector.sheets->lastSheet->windowModality(), Qt::WindowModal);
        // A second press while it is open opens nothing more.
        inspector.view->chooseDestinations();
        if (std::string_view(closing) == "Escape")
            QTest::keyClick(inspector.sheets->lastSheet, Qt::Key_Escape);
        else
            inspector.sheets->lastSheet->accept();
        EXPECT_FALSE(inspector.view->choosingDestinations()) << closing;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(inspector.sheets->pickers, 2);
}

TEST(InspectorView, LabelsCutLongTexts)
{
    ElidedLabel elided(QFont(), "VTTextPrimary");
    elided.setText(QStringLiteral("Instagram · Post, square with a very long name indeed"));
    elided.resize(120, 20);
    elided.show();
    EXPECT_TRUE(elided.shownText().startsWith(QStringLiteral("Inst")));
    EXPECT_TRUE(elided.shownText().contains(QChar(0x2026)));
    EXPECT_TRUE(elided.shownText().endsWith(QStringLiteral("eed")));
    EXPECT_EQ(elided.toolTip(), elided.text());
    elided.resize(2000, 20);
    EXPECT_EQ(elided.shownText(), elided.text());
    EXPECT_TRUE(elided.toolTip().isEmpty());

    LineLimitedLabel limited(QFont(), "VTTextPrimary", 2, LineLimitedLabel::Selection::on);
    limited.setFullText(QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen"));
    limited.resize(90, limited.heightForWidth(90));
    limited.show();
    EXPECT_EQ(limited.text().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(limited.text().startsWith(QStringLiteral("one")));
    EXPECT_TRUE(limited.text().endsWith(QChar(0x2026)));
    EXPECT_EQ(limited.toolTip(), limited.fullText());
    EXPECT_TRUE(limited.textInteractionFlags() & Qt::TextSelectableByMouse);
    limited.setFullText(QStringLiteral("short"));
    EXPECT_EQ(limited.text(), QStringLiteral("short"));
    EXPECT_TRUE(limited.toolTip().isEmpty());
}

namespace {

double luminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// The text a label shows, whichever kind of label it is; empty for other widgets.
QString labelText(const QWidget& widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    if (const auto* text = qobject_cast<const ThemedText*>(&widget))
        return text->text();
    if (const auto* elided = qobject_cast<const ElidedLabel*>(&widget))
        return elided->text();
    return {};
}

} // namespace

TEST(InspectorView, AfterSwitchingToDarkEveryLabelReadsAgainstItsBackground)
{
    const ThemeScope light(ThemeVariant{false, false});
    Inspector inspector;
    inspector.fixture.useDestinations({originalSize("web"), poster("poster")});
    inspector.save("inspector/light");

    const ThemeScope dark(ThemeVariant{true, false});
    QTest::qWait(20);
    inspector.save("inspector/dark-after-switch");
    const QImage shot = inspector.view->grab().toImage();
    int measured = 0;
    for (QWidget* widget : inspector.view->findChildren<QWidget*>()) {
        const QString text = labelText(*widget);
        if (text.trimmed().isEmpty() || !widget->isVisibleTo(inspector.view.get()) || widget->visibleRegion().isEmpty())
            continue;
        const QRect area = QRect(widget->mapTo(inspector.view.get(), QPoint(0, 0)), widget->size()) & shot.rect();
        // Its background is its most common colour; its text the colour farthest from that.
        std::map<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[shot.pixel(x, y)];
        const QColor background =
            QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first);
        double strongest = 1;
        for (const auto& [pixel, count] : counts)
            strongest = std::max(strongest, contrast(background, QColor::fromRgb(pixel)));
        EXPECT_GE(strongest, 4.5) << text.toStdString();
        ++measured;
    }
    EXPECT_GE(measured, 10);
    // The recipe in use among them, in the dark variant's secondary text colour.
    EXPECT_EQ(inspector.view->inUseValue()->palette().color(QPalette::WindowText),
              ThemeColours::colour(colourName::textSecondary));
}

// Ecommerce keeping transparency, with a banner that fills: the note under Fit
// names the banner's own fit and the caption under Transparency says JPEG pads
// with the workflow's white, both wrapped whole. Screens, light and dark.
TEST(InspectorView, TheNotesUnderFitAndTransparencySayWhatThePlanDoes)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeScope theme(ThemeVariant{dark, false});
        Inspector inspector;
        WorkspaceModel& model = inspector.model();
        model.setWorkflow(Workflow::ecommerce);
        ExportConfiguration configuration = model.configuration();
        configuration.destinations.clear();
        for (const std::string id : {"etsy.listing.photo", "etsy.shop.banner-big"})
            for (const DestinationPreset& preset : model.presets().presets)
                if (preset.id == id && !preset.retired)
                    configuration.destinations.push_back(DestinationReference::preset(id, preset.version));
        ASSERT_EQ(configuration.destinations.size(), 2u);
        configuration.flattenBackground.reset();
        model.setConfiguration(configuration);
        ASSERT_TRUE(inspector.fixture.queue->runUntil([&model] { return !model.planning(); }));
        inspector.save(QStringLiteral("inspector/fit-and-transparency-notes-") +
                       (dark ? QStringLiteral("dark") : QStringLiteral("light")));

        const ThemedText& fitNote = *inspector.view->fitNote();
        const ThemedText& outcome = *inspector.view->transparencyOutcome();
        EXPECT_EQ(fitNote.text().toStdString(),
                  "Etsy · Big shop banner uses Fill (crop), its own fit; Adjust Crop… frames one output.");
        EXPECT_EQ(outcome.text().toStdString(), "PNG and WebP keep padding and a removed background transparent; JPEG "
                                                "pads with white and blocks transparency or a removed background.");
        for (const ThemedText* text : {&fitNote, &outcome}) {
            EXPECT_TRUE(inspector.shown(const_cast<ThemedText*>(text)));
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "wrapped, not cut";
        }
        // Under Fit, above Permit upscaling.
        const QComboBox& fit = *inspector.view->picker(controls::fit);
        EXPECT_GE(fitNote.mapTo(inspector.view.get(), QPoint(0, 0)).y(),
                  fit.mapTo(inspector.view.get(), QPoint(0, fit.height())).y());
        EXPECT_LE(fitNote.mapTo(inspector.view.get(), QPoint(0, fitNote.height())).y(),
                  inspector.view->permitUpscaling()->mapTo(inspector.view.get(), QPoint(0, 0)).y());
    }
}

TEST(InspectorView, TabFollowsTheInspectorFromTopToBottom)
{
    Inspector inspector;
    // A control made after the inspector, as the window's toolbar is; the
    // destinations' rows come after both.
    auto* later = new QPushButton(QStringLiteral("Later"), inspector.view.get());
    later->show();
    inspector.fixture.useDestinations({originalSize("web"), poster("poster")});
    inspector.save("inspector/tab-order");

    const auto isStop = [&](QWidget* widget) {
        return widget != later && inspector.view->isAncestorOf(widget) && widget->isVisibleTo(inspector.view.get()) &&
               widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
    };
    std::vector<QWidget*> shown;
    for (QWidget* widget : inspector.view->findChildren<QWidget*>())
        if (isStop(widget) && !qobject_cast<QScrollArea*>(widget))
            shown.push_back(widget);
    const auto place = [&](QWidget* widget) { return widget->mapTo(inspector.view.get(), QPoint(0, 0)); };
    std::stable_sort(shown.begin(), shown.end(), [&](QWidget* a, QWidget* b) {
        return std::pair(place(a).y(), place(a).x()) < std::pair(place(b).y(), place(b).x());
    });
    ASSERT_GE(shown.size(), 5u);

    std::vector<QWidget*> tabbed{shown.front()};
    for (QWidget* next = shown.front()->nextInFocusChain(); next != shown.front() && tabbed.size() < shown.size();
         next = next->nextInFocusChain()) {
        if (next == later)
            break;
        if (isStop(next) && !qobject_cast<QScrollArea*>(next))
            tabbed.push_back(next);
    }
    const auto names = [](const std::vector<QWidget*>& widgets) {
        std::vector<std::string> named;
        for (const QWidget* widget : widgets)
            named.push_back(widget->metaObject()->className() + std::string(" ") +
                            widget->accessibleName().toStdString());
        return named;
    };
    EXPECT_EQ(names(tabbed), names(shown));
}

TEST(InspectorView, ThePlanSectionSaysWhileANewerPlanIsMade)
{
    Inspector inspector(2);
    ThemedText* note = inspector.view->planUpdatingNote();
    EXPECT_FALSE(inspector.shown(note));
    // Two images at three hundred sizes: more than the window plans between two frames.
    std::vector<DestinationReference> many;
    for (int index = 0; index < 300; ++index)
        many.push_back(originalSize("d" + std::to_string(index)));
    inspector.fixture.useDestinations(many);
    ASSERT_TRUE(inspector.model().planning());
    EXPECT_TRUE(inspector.shown(note));
    EXPECT_EQ(note->text(), QStringLiteral("Updating the plan…"));
    inspector.save(QStringLiteral("inspector/plan-updating"));

    ASSERT_TRUE(inspector.fixture.queue->runUntil([&inspector] { return !inspector.model().planning(); }));
    EXPECT_FALSE(inspector.shown(note));
    EXPECT_EQ(inspector.view->planTexts().front(), std::make_pair(QStringLiteral("Outputs"), QStringLiteral("600")));
}

TEST(InspectorView, TheWheelScrollsPastEveryPickerAndTurnsOnlyTheOneWithFocus)
{
    Inspector inspector;
    inspector.model().setWorkflow(Workflow::web);
    // Shorter than its contents, as at 1280 × 800: the inspector scrolls.
    inspector.view->resize(InspectorView::idealWidth, 360);
    QApplication::setActiveWindow(inspector.view.get());
    inspector.save("inspector/wheel");
    auto* scroll = inspector.view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the inspector must scroll for this test";

    // One notch of a mouse wheel over the middle of the control, as the window
    // system delivers it: the application passes it to the parents it is not
    // taken by.
    const auto turn = [](QWidget& control, int notches) {
        const QPointF middle = QRectF(control.rect()).center();
        QWheelEvent wheel(middle, control.mapToGlobal(middle), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(&control, &wheel);
    };
    const std::vector<const InspectorPicker*> pickers{&controls::images,  &controls::format,       &controls::quality,
                                                      &controls::fit,     &controls::transparency, &controls::metadata,
                                                      &controls::folders, &controls::existingNames};
    for (const InspectorPicker* picker : pickers) {
        const std::string what(picker->title);
        QComboBox* combo = inspector.view->picker(*picker);
        ASSERT_TRUE(inspector.shown(combo)) << what;
        EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus) << what << ": the wheel gives no focus";

        // Without focus: the inspector scrolls, the picker and the configuration stay.
        scroll->ensureWidgetVisible(combo);
        inspector.view->setFocus();
        ASSERT_FALSE(combo->hasFocus()) << what;
        const int index = combo->currentIndex();
        const ExportConfiguration before = inspector.model().configuration();
        const int scrolled = bar->value();
        const int down = scrolled < bar->maximum() ? -1 : 1;
        {
            Writes writes(inspector.model());
            turn(*combo, down);
            EXPECT_NE(bar->value(), scrolled) << what << ": the inspector did not scroll";
            EXPECT_EQ(combo->currentIndex(), index) << what;
            EXPECT_EQ(writes.configurations, 0) << what;
            EXPECT_TRUE(inspector.model().configuration() == before) << what;
        }

        // With focus (a click or Tab gave it): the wheel turns the picker, which writes its choice.
        scroll->ensureWidgetVisible(combo);
        combo->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(combo->hasFocus()) << what;
        const int towards = index > 0 ? 1 : -1;
        {
            Writes writes(inspector.model());
            turn(*combo, towards);
            EXPECT_EQ(combo->currentIndex(), index - towards) << what;
            EXPECT_EQ(writes.configurations, 1) << what;
            EXPECT_EQ(picker->selectedIndex(inspector.model().configuration()), index - towards) << what;
        }
    }
}
