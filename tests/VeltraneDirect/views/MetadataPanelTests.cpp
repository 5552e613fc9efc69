// The metadata panel over a real workspace model: the empty view until a
// summary of the one selected source is held (never another source's summary
// under this source's name), the rows' texts, colours, symbols and help tips,
// the content-credentials note, a long name cut in the middle, and a real
// photograph's summary computed by the model away from the GUI thread; a source
// the plan blocks, said to be not exported with what to do, and a colour
// profile no output carries. Screens of a summary, one with credentials, the
// blocked source, the profile and the empty view, light and dark.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>

#include "VeltraneDirect/views/ContentUnavailableView.h"
#include "VeltraneDirect/views/ElidedLabel.h"
#include "VeltraneDirect/views/MetadataPanel.h"
#include "VeltraneDirect/views/ThemedLabel.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
using Workflow = ProductionRecipe::Workflow;
using C = MetadataCategory;
using Names = std::vector<std::string>;

namespace {

MetadataSummary::Category category(C which, Names found, Names kept = {}, Names removed = {}, Names notCarried = {})
{
    return {which,
            std::string(metadataSummaryText::title(which)),
            std::move(found),
            std::move(kept),
            std::move(removed),
            std::move(notCarried)};
}

// A photograph's summary under Privacy: location removed, authorship kept
// with one name not writable, a profile that is always kept, technical tags.
MetadataSummary photoSummary(MetadataPolicy policy = MetadataPolicy::privacy, bool metadataOnly = false)
{
    MetadataSummary summary;
    summary.policy = policy;
    summary.metadataOnly = metadataOnly;
    for (const auto& entry : metadataSummaryText::categoryTitles)
        summary.categories.push_back(category(entry.category, {}));
    const auto set = [&](MetadataSummary::Category value) {
        summary.categories[static_cast<std::size_t>(value.category)] = std::move(value);
    };
    set(category(C::location, {"GPSAltitude", "GPSLatitude", "GPSLongitude"}, {},
                 {"GPSAltitude", "GPSLatitude", "GPSLongitude"}));
    set(category(C::deviceModel, {"Make", "Model"}, {}, {"Make", "Model"}));
    set(category(C::dateTime, {"DateTimeOriginal"}, {}, {"DateTimeOriginal"}));
    set(category(C::authorshipRights, {"Artist", "Copyright", "xmpRights:UsageTerms"}, {"Artist", "Copyright"}, {},
                 {"xmpRights:UsageTerms"}));
    set(category(C::technical, {"ExifVersion", "PixelXDimension", "PixelYDimension"}));
    set(category(C::renderingCritical, {"ICC profile", "Orientation"}));
    set(category(C::thumbnail, {"JPEGInterchangeFormat"}, {}, {"JPEGInterchangeFormat"}));
    summary.thumbnailRemoved = true;
    return summary;
}

struct Panel {
    WorkspaceFixture fixture;
    std::unique_ptr<MetadataPanel> view;

    explicit Panel(std::vector<QueuedSource> sources = {readSource(1, "harbour", {4000, 3000}),
                                                        readSource(2, "market", {1200, 900})})
    {
        fixture.setSources(std::move(sources));
        model().setWorkflow(Workflow::metadata);
        view = std::make_unique<MetadataPanel>(fixture.model);
        view->resize(900, 640);
    }

    WorkspaceModel& model() const { return *fixture.model; }
    bool showsEmpty() const { return view->currentWidget() == view->emptyView() && !view->content(); }
    bool showsSummary() const { return view->currentWidget() == view->summaryView() && view->content(); }
    const MetadataPanel::RowParts& row(C which) const { return view->rows().at(static_cast<std::size_t>(which)); }

    void saveBoth(const QString& name)
    {
        for (const auto& [variant, appearance] :
             {std::pair{ThemeVariant{false, false}, "light"}, std::pair{ThemeVariant{true, false}, "dark"}}) {
            const ThemeScope scope(variant);
            view->show();
            QTest::qWait(20);
            saveScreen(*view, QStringLiteral("metadata/%1-%2").arg(name, appearance));
        }
    }
};

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

TEST(MetadataPanel, EmptyViewUntilASummaryOfTheOneSelectedSource)
{
    Panel panel;
    const ContentUnavailableView& empty = *panel.view->emptyView();
    EXPECT_EQ(empty.content().title, "Select an image");
    EXPECT_EQ(empty.content().symbol, "tag");
    EXPECT_EQ(empty.content().description, "Choose a source to see what the metadata policy keeps and removes.");

    struct Step {
        const char* name;
        WorkspaceModel::SourceIDs selection;
        // The summary held afterwards and the source it describes; none keeps what the model holds.
        std::optional<std::string> summaryOf;
        bool shown;
    };
    const Step steps[] = {
        {"nothing selected, no summary", {}, std::nullopt, false},
        {"a summary of s1, nothing selected", {}, "s1", false},
        {"s1 selected, its summary", {"s1"}, "s1", true},
        {"two selected, a summary still held", {"s1", "s2"}, "s1", false},
        {"s1 again", {"s1"}, "s1", true},
        // The model keeps s1's summary while s2 is read: not shown under market.jpg.
        {"s2 selected, s1's summary held", {"s2"}, std::nullopt, false},
        {"s2's summary arrives", {"s2"}, "s2", true},
        {"none selected", {}, std::nullopt, false},
    };
    for (const Step& step : steps) {
        panel.model().setSelection(step.selection);
        if (step.summaryOf)
            panel.model().setMetadataSummary(photoSummary(), *step.summaryOf);
        if (step.name == std::string_view("s2 selected, s1's summary held")) {
            ASSERT_TRUE(panel.model().metadataSummary().has_value()) << step.name;
        }
        EXPECT_EQ(panel.showsEmpty(), !step.shown) << step.name;
        EXPECT_EQ(panel.showsSummary(), step.shown) << step.name;
    }
    panel.model().setSelection({"s2"});
    panel.model().setMetadataSummary(photoSummary(), "s2");
    EXPECT_EQ(panel.view->nameLabel()->text(), QStringLiteral("market.jpg"));
    // An equal summary now said to be of s1 while s2 stays selected: nothing of it shows.
    panel.model().setMetadataSummary(photoSummary(), "s1");
    EXPECT_TRUE(panel.showsEmpty());
    panel.model().setMetadataSummary(std::nullopt, "s2");
    EXPECT_EQ(panel.model().metadataSummarySource(), std::nullopt);
    EXPECT_TRUE(panel.showsEmpty());
    panel.saveBoth(QStringLiteral("empty"));
}

TEST(MetadataPanel, RowsShowWhatThePolicyDoes)
{
    Panel panel;
    panel.model().setSelection({"s1"});
    panel.model().setMetadataSummary(photoSummary(), "s1");
    ASSERT_TRUE(panel.showsSummary());
    MetadataPanel& view = *panel.view;
    EXPECT_EQ(view.nameLabel()->text(), QStringLiteral("harbour.jpg"));
    EXPECT_EQ(view.headerText()->text(), QStringLiteral("Re-encoded: the image is encoded again with this policy."));
    EXPECT_FALSE(view.provenanceNote()->isVisibleTo(&view));
    EXPECT_EQ(view.policyHeading()->text(), QStringLiteral("Privacy"));
    ASSERT_EQ(view.rows().size(), 15U);

    // Found texts and their colours.
    EXPECT_EQ(panel.row(C::location).found->text(), QStringLiteral("3 found"));
    EXPECT_EQ(panel.row(C::deviceIdentity).found->text(), QStringLiteral("None found"));

    struct Expected {
        C category;
        // The single text, or empty for lines.
        QString outcome;
        QString tip;
        std::vector<std::pair<QString, std::string_view>> lines; // text and symbol
    };
    const Expected expected[] = {
        {C::location, {}, {}, {{"Removed: GPSAltitude, GPSLatitude, GPSLongitude", symbolName::minusCircle}}},
        {C::deviceIdentity, QStringLiteral("—"), {}, {}},
        {C::authorshipRights,
         {},
         {},
         {{"Kept: Artist, Copyright", symbolName::checkmark},
          {"Kept by the policy but not writable: xmpRights:UsageTerms", symbolName::exclamationmarkTriangle}}},
        {C::renderingCritical,
         QStringLiteral("Always kept"),
         QStringLiteral("Colour profile and orientation are needed to show the image correctly."),
         {}},
        {C::technical,
         QStringLiteral("Not managed by the policy"),
         QStringLiteral("Structural fields written by the format itself."),
         {}},
    };
    for (const Expected& e : expected) {
        const MetadataPanel::RowParts& parts = panel.row(e.category);
        const std::string name(rawValue(e.category));
        EXPECT_EQ(parts.title->text(), q(metadataSummaryText::title(e.category))) << name;
        if (e.lines.empty()) {
            ASSERT_NE(parts.outcome, nullptr) << name;
            EXPECT_EQ(parts.outcome->text(), e.outcome) << name;
            EXPECT_EQ(parts.outcome->toolTip(), e.tip) << name;
            EXPECT_TRUE(parts.lines.empty()) << name;
            continue;
        }
        EXPECT_EQ(parts.outcome, nullptr) << name;
        ASSERT_EQ(parts.lines.size(), e.lines.size()) << name;
        for (std::size_t index = 0; index < e.lines.size(); ++index) {
            EXPECT_EQ(parts.lines[index]->text(), e.lines[index].first) << name;
            EXPECT_EQ(parts.lines[index]->symbol(), e.lines[index].second) << name;
        }
    }
    EXPECT_EQ(panel.row(C::authorshipRights).lines[1]->colour(), colourName::warning);
    // Each row reads as one element.
    EXPECT_EQ(panel.row(C::location).row->accessibleName(),
              QStringLiteral("Location, 3 found, Removed: GPSAltitude, GPSLatitude, GPSLongitude"));

    // The columns line up: every title cell and every found cell has one width.
    const int titleWidth = panel.row(C::location).title->width();
    const int foundX = panel.row(C::location).found->x();
    for (const MetadataPanel::RowParts& parts : view.rows()) {
        EXPECT_EQ(parts.title->width(), titleWidth);
        EXPECT_EQ(parts.found->x(), foundX);
    }
    panel.saveBoth(QStringLiteral("privacy"));

    // A new policy's summary: the heading and the rows follow.
    MetadataSummary professional = photoSummary(MetadataPolicy::professional);
    professional.categories[static_cast<std::size_t>(C::deviceModel)] =
        category(C::deviceModel, {"Make", "Model"}, {"Make", "Model"});
    panel.model().setMetadataSummary(professional, "s1");
    EXPECT_EQ(view.policyHeading()->text(), QStringLiteral("Professional"));
    ASSERT_EQ(panel.row(C::deviceModel).lines.size(), 1U);
    EXPECT_EQ(panel.row(C::deviceModel).lines[0]->text(), QStringLiteral("Kept: Make, Model"));
}

TEST(MetadataPanel, CredentialsNoteAndALongNameCutInTheMiddle)
{
    const std::string longName =
        "Harbour at dusk, long exposure from the breakwater with the lighthouse and the fishing fleet coming home "
        "in the last light, final edit for the gallery";
    Panel panel({readSource(1, longName, {4000, 3000})});
    MetadataSummary summary = photoSummary(MetadataPolicy::privacy, true);
    summary.provenance = std::string(metadataSummaryText::provenanceMetadataOnly);
    panel.model().setSelection({"s1"});
    panel.model().setMetadataSummary(summary, "s1");
    ASSERT_TRUE(panel.showsSummary());
    MetadataPanel& view = *panel.view;
    view.show();
    QTest::qWait(20);

    EXPECT_EQ(view.headerText()->text(),
              QStringLiteral("Metadata-only: the image data is copied byte for byte and only metadata changes."));
    EXPECT_TRUE(view.provenanceNote()->isVisible());
    EXPECT_EQ(view.provenanceText()->text(), q(metadataSummaryText::provenanceMetadataOnly));
    EXPECT_EQ(view.provenanceText()->symbol(), "checkmark.shield");
    EXPECT_EQ(view.provenanceText()->colour(), colourName::warning);
    EXPECT_EQ(view.provenanceNote()->accessibleName(),
              QStringLiteral("Content credentials: ") + q(metadataSummaryText::provenanceMetadataOnly));
    // Above the grid.
    EXPECT_LT(view.provenanceNote()->geometry().bottom(),
              view.policyHeading()->mapTo(view.provenanceNote()->parentWidget(), QPoint(0, 0)).y());

    // One line, its start and its extension both visible.
    const QString shown = view.nameLabel()->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Harbour at dusk"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("gallery.jpg"))) << shown.toStdString();
    EXPECT_LE(view.nameLabel()->height(), QFontMetrics(view.nameLabel()->font()).height() + 1);
    EXPECT_LE(view.nameLabel()->width(), MetadataPanel::maximumContentWidth);
    panel.saveBoth(QStringLiteral("credentials"));

    // Without the manifest the note goes.
    summary.provenance.reset();
    panel.model().setMetadataSummary(summary, "s1");
    EXPECT_FALSE(view.provenanceNote()->isVisible());
}

TEST(MetadataPanel, ARealPhotographSummarisedByTheModel)
{
    const veltrane::testing::TemporaryDirectory folder;
    // A camera's photograph, given a location, an author and a thumbnail.
    const std::filesystem::path photo = folder.path() / "coast.jpg";
    std::filesystem::copy_file(std::filesystem::path(VELTRANE_TEST_FIXTURES) / "metadata" / "camera.jpg", photo);
    const std::filesystem::path thumbnail = folder.path() / "thumbnail.jpg";
    veltrane::testing::makeImage(thumbnail, "-size 24x16 gradient:teal-orange");
    ASSERT_TRUE(veltrane::testing::runTool(
        "exiftool -q -q -overwrite_original -GPSLatitude=50.1 -GPSLatitudeRef=N -GPSLongitude=5.2 "
        "-GPSLongitudeRef=W -Artist='Ada Example' -Copyright='CC BY 4.0' '-ThumbnailImage<=" +
        thumbnail.string() + "' '" + photo.string() + "'"));
    QueuedSource source = readSource(1, "coast", {96, 54});
    source.url = photo;
    Panel panel({source});
    ExportConfiguration configuration = panel.model().configuration();
    configuration.metadata = MetadataPolicy::privacy;
    configuration.metadataOnly = false;
    panel.model().setConfiguration(configuration);
    panel.model().setSelection({"s1"});
    // The model reads the file on a worker; the panel waits with the empty view.
    EXPECT_TRUE(panel.showsEmpty());
    ASSERT_TRUE(panel.fixture.queue->runUntil([&] { return panel.showsSummary(); }));
    EXPECT_EQ(panel.view->nameLabel()->text(), QStringLiteral("coast.jpg"));
    EXPECT_EQ(panel.view->policyHeading()->text(), QStringLiteral("Privacy"));
    const MetadataPanel::RowParts& location = panel.row(C::location);
    ASSERT_FALSE(location.lines.empty());
    EXPECT_TRUE(location.lines[0]->text().startsWith(QStringLiteral("Removed: ")))
        << location.lines[0]->text().toStdString();
    EXPECT_TRUE(location.lines[0]->text().contains(QStringLiteral("GPSLatitude")));
    const MetadataPanel::RowParts& authorship = panel.row(C::authorshipRights);
    ASSERT_FALSE(authorship.lines.empty());
    EXPECT_TRUE(authorship.lines[0]->text().startsWith(QStringLiteral("Kept: ")))
        << authorship.lines[0]->text().toStdString();
    // The EXIF artist is named as EXIF names it, beside the packet's own creator.
    EXPECT_TRUE(authorship.lines[0]->text().contains(QStringLiteral("tiff:Artist")));
    // The thumbnail the file holds is found and goes.
    const MetadataPanel::RowParts& thumbnailRow = panel.row(C::thumbnail);
    EXPECT_EQ(thumbnailRow.found->text(), QStringLiteral("1 found"));
    ASSERT_EQ(thumbnailRow.lines.size(), 1U);
    EXPECT_EQ(thumbnailRow.lines[0]->text(), QStringLiteral("Removed: Embedded thumbnail"));
    panel.saveBoth(QStringLiteral("photograph"));
}

// A WebP in the Metadata workflow, whose profile is also of another colour
// model: the header says what the plan says, as a refusal, with the workflows
// that re-encode it; the profile row and the caption say the profile goes.
TEST(MetadataPanel, ABlockedSourceIsSaidToBeNotExportedAndAProfileNoOutputCarriesIsSaid)
{
    QueuedSource webp = readSource(1, "market stall at dawn", {1200, 900});
    webp.url = "/photos/market stall at dawn.webp";
    webp.facts->path = webp.url.string();
    webp.facts->format = ImageFormat::webp;
    webp.profileWarning =
        "The embedded colour profile does not match the image's colours; colours are interpreted as sRGB.";
    Panel panel({webp, readSource(2, "harbour", {4000, 3000})});
    MetadataSummary summary = photoSummary(MetadataPolicy::privacy, true);
    summary.leaveOutProfile(profileWarnings::UnusedProfile::mismatched);
    panel.model().setSelection({"s1"});
    panel.model().setMetadataSummary(summary, "s1");
    ASSERT_TRUE(panel.showsSummary());
    MetadataPanel& view = *panel.view;
    view.show();
    QTest::qWait(20);

    EXPECT_EQ(view.headerText()->text(),
              QStringLiteral("Not exported by this workflow. Metadata-only editing supports JPEG and PNG."));
    EXPECT_EQ(view.headerText()->symbol(), symbolName::xmarkOctagon);
    EXPECT_EQ(view.headerText()->colour(), colourName::error);
    EXPECT_TRUE(view.adviceText()->isVisible());
    EXPECT_EQ(view.adviceText()->text(),
              QStringLiteral("Choose Convert or Optimise to re-encode it, or leave this source out."));
    const MetadataPanel::RowParts& rendering = panel.row(C::renderingCritical);
    EXPECT_EQ(rendering.outcome, nullptr);
    ASSERT_EQ(rendering.lines.size(), 2U);
    EXPECT_EQ(rendering.lines[0]->text(), QStringLiteral("Kept: Orientation"));
    EXPECT_EQ(rendering.lines[1]->text(),
              QStringLiteral("Not carried: ICC profile, which does not match the image's colours"));
    EXPECT_EQ(rendering.lines[1]->colour(), colourName::warning);
    EXPECT_EQ(view.captionText()->text(), q(metadataPanelPresentation::captionProfileNotCarried));
    panel.saveBoth(QStringLiteral("not-exported-profile-not-carried"));

    // A JPEG the workflow rewrites: the route's sentence, no advice, the usual caption.
    panel.model().setSelection({"s2"});
    panel.model().setMetadataSummary(photoSummary(MetadataPolicy::privacy, true), "s2");
    EXPECT_EQ(view.headerText()->text(),
              QStringLiteral("Metadata-only: the image data is copied byte for byte and only metadata changes."));
    EXPECT_EQ(view.headerText()->symbol(), "");
    EXPECT_EQ(view.headerText()->colour(), colourName::textSecondary);
    EXPECT_FALSE(view.adviceText()->isVisible());
    EXPECT_EQ(view.captionText()->text(), q(metadataPanelPresentation::caption));
}
