// The batch overview's content on plans the planner made: what each filter
// lists, the metrics whatever the filter, the rows' cells and badges, the
// overlay, the selection text and the menu's items, and the override actions
// carried through a replan.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneDirect/presentation/BatchOverviewContent.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

using Kind = SelectionMenuItem::Kind;

// Makes a JPEG source whose path and base name both come from its id: "s1" gives "/in/s1.jpg" and
// "s1". All sources share one digest, so tests tell them apart by id alone.
SourceFacts source(std::string id, std::int64_t sequence, PixelSize size, bool signedProvenance = false)
{
    SourceFacts facts(id, sequence, "/in/" + id + ".jpg", id, std::string(64, 'a'), ImageFormat::jpeg, size, false, 1,
                      signedProvenance, std::nullopt);
    // Eight bits of integer samples match what the JPEG encoder in plan() offers.
    facts.bitsPerComponent = 8;
    facts.isFloatingPoint = false;
    return facts;
}

// The display name is built from the id, and it is the name that reaches the paths: "web" becomes
// "Custom web" in the table and "custom-web" in folder and file names.
DestinationReference custom(std::string id, CustomDestination::Size size)
{
    return DestinationReference::custom(CustomDestination{id, "Custom " + id, std::move(size), std::nullopt, std::nullopt});
}

// Two sources for two destinations: "web" keeps the size, "poster" asks for
// more pixels than any source has, so it is blocked without a geometry plan.
// The second source carries signed provenance, so its web output needs review.
struct Batch {
    // The order here is the order of the plan: the outputs of s1 come before those of s2. The
    // sizes differ so that each row's size can be traced to its source.
    std::vector<SourceFacts> sources{source("s1", 1, {4000, 3000}), source("s2", 2, {1200, 900}, true)};
    // Upscaling is prohibited and the poster wants exactly 8000 by 6000, which 4000 by 3000 cannot
    // fill. The naming pattern and one folder per destination give paths such as
    // "custom-web/s1-custom-web.jpg".
    ExportConfiguration configuration{{custom("web", CustomDestination::Size::original()),
                                       custom("poster", CustomDestination::Size::exact(8000, 6000))},
                                      FitMode::fit,
                                      std::nullopt,
                                      UpscalingPolicy::prohibited,
                                      EdgeInsets::zero(),
                                      CanvasBackground::transparent(),
                                      FormatPolicy::perDestination(),
                                      ColourPolicy::preserve,
                                      OptimisationPolicy::intelligent(),
                                      MetadataPolicy::clean,
                                      false,
                                      std::nullopt,
                                      "{name}-{destination}",
                                      FolderOrganisation::perDestination,
                                      CollisionPolicy::unique,
                                      std::nullopt,
                                      std::nullopt};
    // The one field most tests change. Patches gathered here take effect at the next call of
    // plan().
    OverrideSet overrides;

    ExportPlan plan() const
    {
        // Only the sources, the configuration and the overrides vary between plans. The remaining
        // inputs are empty here, so no selection, decision or measurement can influence a result.
        static const std::map<std::string, OutputOverride, std::less<>> noOutputOverrides;
        static const std::set<std::string, std::less<>> noSelection;
        static const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
        static const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
        // Both a JPEG and a PNG encoder are on offer. The sources are JPEG, and each row in these
        // tests is expected to stay so.
        static const std::vector<EncoderDescriptor> encoders{
            veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8}),
            veltrane::testing::systemEncoder("imageio.png", ImageFormat::png, true, {8, 16})};
        // Plans from the fields as they stand now. A plan made earlier is a separate value and
        // does not follow later changes, so tests plan again after each step.
        return exportPlanner::makePlan({sources, configuration, noOutputOverrides, overrides, noSelection, noDecisions,
                                        encoders, PresetRegistry::builtIn(), std::nullopt, noMeasurements});
    }
};

SourceNames namesOf(const std::vector<SourceFacts>& sources)
{
    SourceNames names;
    for (const SourceFacts& facts : sources) {
        // The base name has no extension, so it is added here to give the file name the rows show,
        // such as "s1.jpg".
        names.add(facts.id, facts.baseName + ".jpg");
    }
    return names;
}

// Keeps the order of the rows, so comparing the result also checks that a filter leaves the plan's
// order alone.
std::vector<std::string> idsOf(const std::vector<BatchRow>& rows)
{
    std::vector<std::string> ids;
    for (const BatchRow& row : rows) {
        ids.push_back(row.id.str());
    }
    return ids;
}

// Dividers are kept, so a comparison fixes where the menu is split as well as which actions it
// has.
std::vector<Kind> kindsOf(const std::vector<SelectionMenuItem>& items)
{
    std::vector<Kind> kinds;
    for (const SelectionMenuItem& item : items) {
        kinds.push_back(item.kind);
    }
    return kinds;
}

OverridePatch upscalingPatch()
{
    OverridePatch patch;
    patch.upscaling = UpscalingPolicy::permitted;
    return patch;
}

} // namespace

TEST(BatchOverviewContent, EachFilterListsItsOutputsInPlanOrderAndTheMetricsStay)
{
    Batch batch;
    // Only s1::web is skipped. Its skip patch is also its only override, since neither scope used
    // below reaches it.
    batch.overrides.apply(*BatchOverviewContent::patch(Kind::skip), {"s1::web"});
    // Changes through the source and the destination scope count as overrides too.
    OverridePatch focal;
    focal.focalPoint = FocalPoint{0.3, 0.3};
    // Reaches s2::web and s2::poster. The destination patch on the next line reaches s1::poster
    // and s2::poster, so with the skipped output all four count as changed.
    batch.overrides.setCrop(focal, OverrideScope::source("s2"));
    batch.overrides.setCrop(focal, OverrideScope::destination("poster"));
    const ExportPlan plan = batch.plan();
    // Two sources for two destinations. Skipped and blocked outputs stay in the plan, which is why
    // they can be listed and counted.
    ASSERT_EQ(plan.outputs.size(), 4U);

    const SourceNames names = namesOf(batch.sources);
    // An output can be in several lists. s1::web is under skipped and overrides but not under
    // review or blocked, and a blocked poster is not under review either.
    const std::map<BatchFilter, std::vector<std::string>> listed{
        {BatchFilter::all, {"s1::web", "s1::poster", "s2::web", "s2::poster"}},
        {BatchFilter::blocked, {"s1::poster", "s2::poster"}},
        {BatchFilter::review, {"s2::web"}},
        {BatchFilter::overrides, {"s1::web", "s1::poster", "s2::web", "s2::poster"}},
        {BatchFilter::skipped, {"s1::web"}},
    };
    for (const auto& [filter, ids] : listed) {
        EXPECT_EQ(idsOf(BatchOverviewContent::rows(plan, filter, names)), ids) << BatchOverviewContent::label(filter);
    }

    // The figures come from the plan's counts and not from filtered rows, so no filter can change
    // them. They add up to more than 4 because s2::web is counted both as one that will export and
    // as one to review.
    const auto metrics = BatchOverviewContent::metrics(plan.counts);
    std::vector<std::pair<std::string_view, std::int64_t>> figures;
    for (const BatchMetric& metric : metrics) {
        figures.emplace_back(metric.title, metric.value);
    }
    EXPECT_EQ(figures, (std::vector<std::pair<std::string_view, std::int64_t>>{
                           {"Planned", 4}, {"Will export", 1}, {"Blocked", 2}, {"Review", 1}, {"Skipped", 1}}));
    // Positions 2 and 3 are Blocked and Review, as the titles just compared show. Their colours
    // apply because both values are above zero.
    EXPECT_EQ(metrics[2].colour, colourName::error);
    EXPECT_EQ(metrics[3].colour, colourName::warning);

    std::vector<std::string_view> labels;
    // Goes through the filters in the order they are offered, so the labels' order is checked too.
    for (BatchFilter filter : BatchOverviewContent::filters) {
        labels.push_back(BatchOverviewContent::label(filter));
    }
    EXPECT_EQ(labels, (std::vector<std::string_view>{"All", "Blocked", "Review", "Overrides", "Skipped"}));
}

TEST(BatchOverviewContent, RowsShowTheirOutputsCells)
{
    Batch batch;
    batch.overrides.apply(*BatchOverviewContent::patch(Kind::skip), {"s1::web"});
    OverridePatch focal;
    focal.focalPoint = FocalPoint{0.3, 0.3};
    // With the next line, s2::poster is changed through two scopes at once. Its badge is expected
    // to name the source, so the source scope outranks the destination scope.
    batch.overrides.setCrop(focal, OverrideScope::source("s2"));
    batch.overrides.setCrop(focal, OverrideScope::destination("poster"));
    const ExportPlan plan = batch.plan();
    SourceNames names = namesOf(batch.sources);
    const std::vector<BatchRow> rows = BatchOverviewContent::rows(plan, BatchFilter::all, names);
    // The loop below pairs rows with expectations by position, so the number has to match before
    // it starts.
    ASSERT_EQ(rows.size(), 4U);

    // One row's cells. An empty bar means that the source cell has no coloured bar, and an absent
    // badge would mean that no override reaches the output.
    struct Expected {
        std::string_view source;
        std::string_view bar;
        std::string_view destination;
        std::string_view size;
        std::string_view path;
        std::string_view pathColour;
        std::optional<std::string_view> badge;
        std::string_view status;
    };
    // The bar and the status follow the state: error for blocked, warning for review, none for the
    // skipped row. The skipped row alone has a muted path. A blocked poster has no geometry, so
    // its size is a dash, though its path is still known.
    const Expected expected[] = {
        {"s1.jpg", {}, "Custom web", "4000 × 3000", "custom-web/s1-custom-web.jpg", colourName::textMuted,
         "Changed for this output", "Skipped"},
        // The output scope is the most specific, but this output has none: the destination's patch names it.
        {"s1.jpg", colourName::error, "Custom poster", "—", "custom-poster/s1-custom-poster.jpg",
         colourName::textPrimary, "Changed for this destination on every image", "Blocked · Upscaling not permitted"},
        {"s2.jpg", colourName::warning, "Custom web", "1200 × 900", "custom-web/s2-custom-web.jpg",
         colourName::textPrimary, "Changed for every destination of this image",
         "Needs review · Content Credentials will not survive"},
        {"s2.jpg", colourName::error, "Custom poster", "—", "custom-poster/s2-custom-poster.jpg",
         colourName::textPrimary, "Changed for every destination of this image", "Blocked · Upscaling not permitted"},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const BatchRow& row = rows[index];
        const Expected& want = expected[index];
        SCOPED_TRACE(row.id.str());
        EXPECT_EQ(row.sourceName, want.source);
        EXPECT_EQ(row.sourceBarColour(), want.bar);
        EXPECT_EQ(row.destinationName, want.destination);
        EXPECT_EQ(row.sizeText(), want.size);
        EXPECT_EQ(row.formatText(), "JPEG");
        EXPECT_EQ(row.relativePath, want.path);
        EXPECT_EQ(row.pathColour(), want.pathColour);
        // Compared as optionals, so a missing badge and an empty text would not be taken for the
        // same thing.
        EXPECT_EQ(row.badgeTooltip(), want.badge);
        EXPECT_EQ(row.stateLabel().title, want.status);
    }

    // A source no longer queued is named by its id.
    EXPECT_EQ(BatchOverviewContent::rows(plan, BatchFilter::review, SourceNames())[0].sourceName, "s2");
    // Without an override, no badge.
    EXPECT_FALSE(BatchOverviewContent::rows(Batch().plan(), BatchFilter::all, names)[0].badgeTooltip());
}

// Feeds made-up counts straight to metrics(), without a plan, to pin the point where the colours
// change: 0 keeps the plain text colour and 1 already turns it.
TEST(BatchOverviewContent, MetricColoursTurnFromOne)
{
    struct Case {
        std::int64_t blocked;
        std::int64_t review;
        std::string_view blockedColour;
        std::string_view reviewColour;
    };
    // Blocked and review are varied apart from each other, so a colour that followed the wrong
    // count would show.
    const Case cases[] = {
        {0, 0, colourName::textPrimary, colourName::textPrimary},
        {1, 0, colourName::error, colourName::textPrimary},
        {0, 1, colourName::textPrimary, colourName::warning},
        {7, 3, colourName::error, colourName::warning},
    };
    for (const Case& c : cases) {
        ExportPlan::Counts counts;
        counts.total = 20;
        counts.exportable = 10;
        counts.blocked = c.blocked;
        counts.review = c.review;
        counts.skipped = 5;
        const auto metrics = BatchOverviewContent::metrics(counts);
        EXPECT_EQ(metrics[2].colour, c.blockedColour) << c.blocked;
        EXPECT_EQ(metrics[3].colour, c.reviewColour) << c.review;
        // Planned, Will export and Skipped stay in the plain colour although their values are 20,
        // 10 and 5: these three do not react to being above zero.
        for (std::size_t index : {0U, 1U, 4U}) {
            EXPECT_EQ(metrics[index].colour, colourName::textPrimary);
        }
    }
}

TEST(BatchOverviewContent, OverlayOverAnEmptyTable)
{
    Batch batch;
    // Planned before the destinations are cleared, so this plan keeps its four outputs for the
    // filter case further down.
    const ExportPlan full = batch.plan();
    batch.configuration.destinations.clear();
    const ExportPlan withoutDestinations = batch.plan();
    ASSERT_TRUE(withoutDestinations.outputs.empty());
    // Starting afresh brings the destinations back, so the next plan is empty for one reason only:
    // it has no sources.
    batch = Batch();
    batch.sources.clear();
    const ExportPlan withoutSources = batch.plan();

    // Both plans are empty and show no rows, so the last argument picks the sentence: false asks
    // for destinations, and true says that sources are still to be read.
    const auto noDestinations = BatchOverviewContent::overlay(withoutDestinations, 0, false);
    ASSERT_TRUE(noDestinations);
    EXPECT_EQ(*noDestinations, (PlaceholderContent{"No planned outputs", symbolName::squareDashed,
                                                   "Choose destinations in the inspector."}));
    EXPECT_EQ(BatchOverviewContent::overlay(withoutSources, 0, true)->description, "Waiting for sources to be read.");

    // Nothing is skipped in the full plan, so this filter gives no rows while the plan itself has
    // outputs.
    const std::vector<BatchRow> none = BatchOverviewContent::rows(full, BatchFilter::skipped, SourceNames());
    ASSERT_TRUE(none.empty());
    // A plan with outputs but no rows is explained by the filter, with no description. A single
    // row is enough to remove the overlay, as the last check shows.
    EXPECT_EQ(BatchOverviewContent::overlay(full, none.size(), true),
              (PlaceholderContent{"Nothing in this filter", symbolName::line3HorizontalDecreaseCircle, {}}));
    EXPECT_FALSE(BatchOverviewContent::overlay(full, 1, true));
}

TEST(BatchOverviewContent, MenuItemsForTheIdsTheyActOn)
{
    Batch batch;
    const ExportPlan plan = batch.plan();
    // A second batch that differs only in the metadata-only switch, to show that such outputs
    // offer no crop although they do have a source and a size.
    Batch metadataOnly;
    metadataOnly.configuration.metadataOnly = true;
    const ExportPlan metadataPlan = metadataOnly.plan();
    ASSERT_TRUE(metadataPlan.output("s1::web")->metadataOnly);

    // The items that do not depend on what is selected. The lists after it add the crop item, the
    // review item or both, just before the divider.
    const std::vector<Kind> always{Kind::skip, Kind::includeAgain, Kind::allowUpscaling, Kind::divider,
                                   Kind::resetOverrides};
    const std::vector<Kind> crop{Kind::skip,    Kind::includeAgain,  Kind::allowUpscaling, Kind::adjustCrop,
                                 Kind::divider, Kind::resetOverrides};
    const std::vector<Kind> cropAndReview{Kind::skip,       Kind::includeAgain,
                                          Kind::allowUpscaling, Kind::adjustCrop,
                                          Kind::reviewBackgroundRemoval, Kind::divider,
                                          Kind::resetOverrides};
    const std::vector<Kind> review{Kind::skip,    Kind::includeAgain,  Kind::allowUpscaling, Kind::reviewBackgroundRemoval,
                                   Kind::divider, Kind::resetOverrides};
    // Each case names its own plan, because the metadata-only case needs a different one from the
    // rest.
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        const ExportPlan* plan;
        std::optional<bool> backgroundRemoval;
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        {"one output with a geometry plan", {"s1::web"}, &plan, std::nullopt, crop},
        {"background removal on", {"s1::web"}, &plan, true, cropAndReview},
        {"background removal off", {"s1::web"}, &plan, false, crop},
        {"two outputs", {"s1::web", "s2::web"}, &plan, true, always},
        {"no selection", {}, &plan, true, always},
        {"no geometry plan", {"s1::poster"}, &plan, true, review},
        {"metadata-only", {"s1::web"}, &metadataPlan, std::nullopt, always},
        {"an id no longer planned", {"s9::web"}, &plan, true, always},
    };
    // Adjusting the crop needs a single planned output with a geometry plan. The review needs a
    // single planned output and removal switched on, but no geometry, so the blocked poster offers
    // the review without the crop.
    for (const Case& c : cases) {
        ExportConfiguration configuration = batch.configuration;
        // The setting has three values here. Unset and false give the same menu, and only true
        // adds the review item.
        configuration.backgroundRemoval = c.backgroundRemoval;
        EXPECT_EQ(kindsOf(BatchOverviewContent::menuItems(c.ids, *c.plan, configuration)), c.kinds) << c.name;
    }

    ExportConfiguration removing = batch.configuration;
    removing.backgroundRemoval = true;
    const auto items = BatchOverviewContent::menuItems({"s2::web"}, plan, removing);
    std::vector<std::string_view> titles;
    for (const SelectionMenuItem& item : items) {
        titles.push_back(item.title);
    }
    // The divider is an item with an empty title, so it takes up a position and the indexes below
    // count it.
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Skip", "Include Again", "Allow Upscaling", "Adjust Crop…",
                                                     "Review Background Removal…", "", "Reset Overrides"}));
    EXPECT_EQ(items[2].tooltip, "Permits enlarging only for these outputs.");
    // The crop belongs to one output, so its target is the output's id, unlike the review's target
    // on the next line.
    EXPECT_EQ(items[3].target, "s2::web");
    EXPECT_EQ(items[4].target, "s2"); // the review is of the source
}

// Including again stores false and does not remove the field. The two patches therefore differ
// from each other and from an empty patch.
TEST(BatchOverviewContent, OverrideItemsStoreOneFieldEach)
{
    OverridePatch skip;
    skip.skip = true;
    OverridePatch include;
    include.skip = false;
    EXPECT_EQ(BatchOverviewContent::patch(Kind::skip), skip);
    EXPECT_EQ(BatchOverviewContent::patch(Kind::includeAgain), include);
    EXPECT_EQ(BatchOverviewContent::patch(Kind::allowUpscaling), upscalingPatch());
    // These four kinds store no field, so they have no patch. A caller has to check the result
    // before it uses it, as the tests do by asking only for the other three.
    for (Kind kind : {Kind::adjustCrop, Kind::reviewBackgroundRemoval, Kind::divider, Kind::resetOverrides}) {
        EXPECT_FALSE(BatchOverviewContent::patch(kind));
    }
}

TEST(BatchOverviewContent, SkipIncludeAgainAllowUpscalingAndResetThroughAReplan)
{
    Batch batch;
    const SourceNames names = namesOf(batch.sources);
    // Listed in the plan's order, so the same vector serves both as the outputs to change and as
    // the ids expected back.
    const std::vector<std::string> webs{"s1::web", "s2::web"};

    // Each step below changes the same set of overrides and plans again, so the order matters:
    // every check builds on the steps before it.
    batch.overrides.apply(*BatchOverviewContent::patch(Kind::skip), webs);
    ExportPlan plan = batch.plan();
    EXPECT_EQ(idsOf(BatchOverviewContent::rows(plan, BatchFilter::skipped, names)), webs);
    for (const BatchRow& row : BatchOverviewContent::rows(plan, BatchFilter::skipped, names)) {
        EXPECT_EQ(row.pathColour(), colourName::textMuted);
        EXPECT_EQ(row.badgeTooltip(), "Changed for this output");
    }

    // Writes over the field that the skip patch set on the same two outputs, so there is nothing
    // to clear first.
    batch.overrides.apply(*BatchOverviewContent::patch(Kind::includeAgain), webs);
    plan = batch.plan();
    EXPECT_TRUE(BatchOverviewContent::rows(plan, BatchFilter::skipped, names).empty());
    // Included again is still an override of its own: the stored false.
    EXPECT_EQ(idsOf(BatchOverviewContent::rows(plan, BatchFilter::overrides, names)), webs);
    // The output returns to the state it would have had without the skip. For s1::web that is
    // ready, as it has no signed provenance.
    EXPECT_EQ(plan.output("s1::web")->state, OutputState::ready);

    // The permission is given to one output, and the configuration still prohibits upscaling.
    // s2::poster therefore stays blocked.
    batch.overrides.apply(*BatchOverviewContent::patch(Kind::allowUpscaling), {"s1::poster"});
    plan = batch.plan();
    EXPECT_EQ(idsOf(BatchOverviewContent::rows(plan, BatchFilter::blocked, names)),
              std::vector<std::string>{"s2::poster"});
    // Row 1 is s1::poster. It showed a dash while it was blocked, and now that it may be enlarged
    // it has a geometry and shows the size asked for.
    EXPECT_EQ(BatchOverviewContent::rows(plan, BatchFilter::all, names)[1].sizeText(), "8000 × 6000");

    // Clears every output that was changed above. Leaving one out would keep it in the overrides
    // filter and fail the next check.
    for (const std::string& id : {std::string("s1::web"), std::string("s2::web"), std::string("s1::poster")}) {
        batch.overrides.clear(std::nullopt, OverrideScope::output(id));
    }
    plan = batch.plan();
    EXPECT_TRUE(BatchOverviewContent::rows(plan, BatchFilter::overrides, names).empty());
    // Compared with a batch that was never changed: after the reset no trace of the three patches
    // is left in the counts.
    EXPECT_EQ(plan.counts, Batch().plan().counts);
}

TEST(BatchOverviewContent, SelectionTextAndWhatAContextMenuActsOn)
{
    // Zero has its own wording; from one upwards the number is followed by the same word.
    EXPECT_EQ(BatchOverviewContent::selectionText(0), "No selection");
    EXPECT_EQ(BatchOverviewContent::selectionText(1), "1 selected");
    EXPECT_EQ(BatchOverviewContent::selectionText(3), "3 selected");

    // The ids come back in sorted order and not as written here, which is why "gone::web" is first
    // below. It is not planned in this test, and it is still passed on.
    const OutputIDSet selection{"s1::web", "s2::web", "gone::web"};
    EXPECT_EQ(BatchOverviewContent::contextMenuIDs(selection, "s2::web"),
              (std::vector<std::string>{"gone::web", "s1::web", "s2::web"}));
    // A click outside the selection acts on the clicked output alone and leaves the selected ones
    // out. An empty selection behaves the same way.
    EXPECT_EQ(BatchOverviewContent::contextMenuIDs(selection, "s1::poster"), std::vector<std::string>{"s1::poster"});
    EXPECT_EQ(BatchOverviewContent::contextMenuIDs({}, "s1::poster"), std::vector<std::string>{"s1::poster"});
}
