// The inspector's content: which sections each workflow shows, the plan's
// figures, the destination rows and their guarded removal, and every picker's
// option table, with stored values no option names shown and never rewritten.
// The notes under Fit and Transparency against plans the planner made.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/InspectorPresentation.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "tests/VeltraneDirect/support/PlanOf.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;
using namespace veltrane::direct;
using Workflow = ProductionRecipe::Workflow;
using Section = InspectorSection;

namespace {

// The starting point for tests that change single fields. Some expectations rest on its values:
// the absent metadata policy reads as option 0, the per-destination format matches no option of
// the format picker, and the transparent canvas leads to the caption that JPEG is blocked.
ExportConfiguration bareConfiguration()
{
    return ExportConfiguration({}, FitMode::fit, std::nullopt, UpscalingPolicy::prohibited, EdgeInsets::zero(),
                               CanvasBackground::transparent(), FormatPolicy::perDestination(), ColourPolicy::preserve,
                               OptimisationPolicy::intelligent(), std::nullopt, false, std::nullopt, "{name}",
                               FolderOrganisation::perDestination, CollisionPolicy::unique, std::nullopt, std::nullopt);
}

// Two calls with the same id must give equal references. The removal test depends on this, since
// it builds custom("b") afresh and expects it to match the entry already in the list.
DestinationReference custom(const std::string& id)
{
    return DestinationReference::custom(
        CustomDestination{id, "Custom " + id, CustomDestination::Size::original(), std::nullopt, std::nullopt});
}

// Passed to InspectorDestinations::of as the source of row titles. A preset answers with its id,
// so the row expectations do not depend on the wording of the built-in catalogue.
std::string titleOf(const DestinationReference& destination)
{
    // The null check decides which kind of reference this is. Past it the reference is taken to be
    // custom, which is why customValue() is dereferenced without a check of its own.
    if (const auto* preset = destination.presetValue())
        return preset->id;
    return destination.customValue()->name;
}

// Builds the content from an empty plan, so what varies between callers is the workflow, the
// configuration, the report and the active recipe. Figures taken from a plan are tested through
// planRows instead.
InspectorContent contentOf(Workflow workflow, const ExportConfiguration& configuration,
                           const PreflightReport& preflight = {}, const std::optional<ActiveRecipe>& active = {})
{
    return InspectorContent::of(workflow, configuration, ExportPlan{}, preflight, active, PresetRegistry::builtIn());
}

// Joins each label and its value with a space, as in "Blocked 3", so one vector comparison checks
// the wording, the order and which rows are left out.
std::vector<std::string> labelsOf(const std::vector<PlanRow>& rows)
{
    std::vector<std::string> labels;
    for (const PlanRow& row : rows)
        labels.push_back(row.label + " " + row.valueText());
    return labels;
}

} // namespace

TEST(InspectorPresentation, SectionsShownPerWorkflowAndReport)
{
    PreflightReport quiet;
    PreflightReport withException;
    // A default-made entry is enough, because the section's presence depends on the list having an
    // entry and not on what the entry says.
    withException.exceptions.push_back(PreflightReport::Exception{});
    PreflightReport withConflict;
    withConflict.conflicts.push_back(PlanConflict{});

    // Vectors compare element by element, so these lists fix the order of the sections as well as
    // their presence. Ecommerce differs by one entry, placed between output and names.
    const std::vector<Section> plain{Section::recipe, Section::plan, Section::destinations, Section::output,
                                     Section::names};
    const std::vector<Section> ecommerce{
        Section::recipe, Section::plan, Section::destinations, Section::output, Section::backgroundRemoval,
        Section::names};
    for (Workflow workflow : ProductionRecipe::allWorkflows()) {
        const bool isEcommerce = workflow == Workflow::ecommerce;
        EXPECT_EQ(InspectorContent::sectionsShown(workflow, quiet), isEcommerce ? ecommerce : plain)
            << rawValue(workflow);
        // An exception alone and a conflict alone must each bring up the Exceptions section, and
        // it comes last in both the plain and the Ecommerce list.
        for (const PreflightReport* report : {&withException, &withConflict}) {
            std::vector<Section> expected = isEcommerce ? ecommerce : plain;
            expected.push_back(Section::exceptions);
            EXPECT_EQ(InspectorContent::sectionsShown(workflow, *report), expected) << rawValue(workflow);
        }
    }
    EXPECT_EQ(InspectorContent::title(Section::backgroundRemoval), "Background Removal");
    EXPECT_EQ(InspectorContent::title(Section::exceptions), "Exceptions");
}

TEST(InspectorPresentation, PlanRowsFollowTheCounts)
{
    // Outputs and Exportable are shown even at zero. The other counts get a row when they are
    // above zero, which is why an empty plan gives two rows and no more.
    EXPECT_EQ(labelsOf(InspectorContent::planRows(ExportPlan{})),
              (std::vector<std::string>{"Outputs 0", "Exportable 0"}));

    // The counts add up: 2 exportable and 3 blocked make the 5 outputs. The zero review, skipped
    // and excluded counts must leave no row between Blocked and the format.
    ExportPlan blocked;
    blocked.counts.total = 5;
    blocked.counts.exportable = 2;
    blocked.counts.blocked = 3;
    blocked.formats = {{ImageFormat::jpeg, 5}};
    EXPECT_EQ(labelsOf(InspectorContent::planRows(blocked)),
              (std::vector<std::string>{"Outputs 5", "Exportable 2", "Blocked 3", "JPEG 5"}));

    // A second export to the same folder with Existing names "Skip": nothing
    // exportable, nothing blocked, and the row that says where the outputs went.
    ExportPlan skipped;
    skipped.counts.total = 20;
    skipped.counts.skipped = 20;
    skipped.formats = {{ImageFormat::jpeg, 20}};
    EXPECT_EQ(labelsOf(InspectorContent::planRows(skipped)),
              (std::vector<std::string>{"Outputs 20", "Exportable 0", "Skipped 20", "JPEG 20"}));

    // Fills every count to fix the full row order. 11990 + 1 + 344 + 10 makes the total of 12345,
    // and so do the formats, 10000 + 2345. The 2 excluded sources stand outside that sum, because
    // they are sources and not outputs.
    ExportPlan every;
    every.counts.total = 12345;
    every.counts.exportable = 11990;
    every.counts.review = 1;
    every.counts.blocked = 344;
    every.counts.skipped = 10;
    every.counts.excludedSources = 2;
    every.formats = {{ImageFormat::webp, 10000}, {ImageFormat::png, 2345}};
    // No grouping separators; the plan's order of formats; WebP in capitals here.
    EXPECT_EQ(labelsOf(InspectorContent::planRows(every)),
              (std::vector<std::string>{"Outputs 12345", "Exportable 11990", "Needs review 1", "Blocked 344",
                                        "Skipped 10", "Not supported 2", "WEBP 10000", "PNG 2345"}));
}

TEST(InspectorPresentation, RecipeAndDestinationRowsPerWorkflow)
{
    ExportConfiguration configuration = bareConfiguration();
    configuration.destinations = {DestinationReference::preset("instagram.post.square", 1), custom("a")};
    configuration.sourceScope = SourceScope::selectedImage;

    const InspectorContent optimise = contentOf(Workflow::optimise, configuration);
    EXPECT_EQ(optimise.inUse, "None");
    // The rows are made from a shared, constant copy of the configuration. Resetting the scope on
    // the local one further down therefore does not reach them.
    const auto shared = std::make_shared<const ExportConfiguration>(configuration);
    const InspectorDestinations optimiseRows = InspectorDestinations::of(Workflow::optimise, shared, titleOf);
    ASSERT_EQ(optimiseRows.size(), 2u);
    // Positions count from zero and match the index in the configuration's destinations, which is
    // the position removingDestination expects back.
    EXPECT_EQ(optimiseRows.row(1).position, 1u);
    EXPECT_EQ(optimiseRows.row(1).reference, configuration.destinations[1]);
    EXPECT_EQ(optimiseRows.row(1).removeLabel(), "Remove Custom a");
    EXPECT_EQ(optimiseRows.row(0).title, "instagram.post.square");
    EXPECT_TRUE(optimiseRows.removable);
    // The comparison goes by value: the local vector and the shared copy's vector are separate
    // objects with equal entries, and both must be recognised.
    EXPECT_TRUE(optimiseRows.listsDestinations(configuration.destinations));
    EXPECT_TRUE(optimiseRows.listsDestinations(shared->destinations));
    // Rows made by default hold no configuration, yet must answer without one: size 0, equal to an
    // empty list and to no list that has entries.
    EXPECT_EQ(InspectorDestinations{}.size(), 0u);
    EXPECT_TRUE(InspectorDestinations{}.listsDestinations({}));
    EXPECT_FALSE(InspectorDestinations{}.listsDestinations(configuration.destinations));
    // Another order, one fewer or one more: not the rows of these destinations.
    for (std::vector<DestinationReference> other :
         {std::vector{configuration.destinations[1], configuration.destinations[0]},
          std::vector{configuration.destinations[0]},
          std::vector{configuration.destinations[0], configuration.destinations[1], custom("b")}})
        EXPECT_FALSE(optimiseRows.listsDestinations(other));
    EXPECT_TRUE(optimise.showsChooseDestinations);
    EXPECT_TRUE(optimise.showsImageSettings);
    // Only Web assets has the Images picker, whatever scope is stored.
    EXPECT_FALSE(optimise.images.has_value());

    // An active recipe puts its name into inUse, where the content built without one above says
    // "None".
    const InspectorContent metadata =
        contentOf(Workflow::metadata, configuration, {}, ActiveRecipe{Uuid::random(), "Archive"});
    EXPECT_EQ(metadata.inUse, "Archive");
    // Metadata still lists both destinations, but as rows that cannot be removed, and without the
    // button to choose more.
    const InspectorDestinations metadataRows = InspectorDestinations::of(Workflow::metadata, shared, titleOf);
    EXPECT_EQ(metadataRows.size(), 2u);
    EXPECT_FALSE(metadataRows.removable);
    EXPECT_FALSE(metadata.showsChooseDestinations);
    EXPECT_FALSE(metadata.showsImageSettings);

    const InspectorContent web = contentOf(Workflow::web, configuration);
    // Stops the test here if the picker is absent, since the next line dereferences it.
    ASSERT_TRUE(web.images.has_value());
    EXPECT_EQ(web.images->selected, 0);
    // With no scope stored the picker reads as index 1. The explicit value is stored when the user
    // picks that option, as the apply call below shows.
    configuration.sourceScope.reset();
    EXPECT_EQ(contentOf(Workflow::web, configuration).images->selected, 1); // "Every image"
    const ExportConfiguration chosen = inspectorControls::images.apply(configuration, 1);
    EXPECT_EQ(chosen.sourceScope, SourceScope::everyImage);
}

// A removal names both a position and the reference expected there. It goes ahead when the two
// agree and otherwise returns nothing, so a click on an outdated row cannot take away a different
// destination.
TEST(InspectorPresentation, RemovingADestinationOnlyWhileItsPositionHoldsIt)
{
    ExportConfiguration configuration = bareConfiguration();
    configuration.destinations = {custom("a"), custom("b"), custom("c")};

    const auto removed = InspectorContent::removingDestination(configuration, 1, custom("b"));
    ASSERT_TRUE(removed.has_value());
    // Compares whole configurations, so the test also fails if the removal touches a field other
    // than the destinations.
    ExportConfiguration expected = configuration;
    expected.destinations = {custom("a"), custom("c")};
    EXPECT_EQ(*removed, expected);

    // A row made before "b" went: its position now holds "c", or nothing.
    EXPECT_FALSE(InspectorContent::removingDestination(*removed, 1, custom("b")).has_value());
    // After the removal two entries are left, at positions 0 and 1. Position 2 is past the end and
    // must be refused, though "c" itself is still in the list at position 1.
    EXPECT_FALSE(InspectorContent::removingDestination(*removed, 2, custom("c")).has_value());
    EXPECT_FALSE(InspectorContent::removingDestination(bareConfiguration(), 0, custom("a")).has_value());
}

// Walks every option of the eight pickers listed below and checks three things: the option reads
// back as selected, choosing it again changes nothing, and the other pickers still read what they
// read before.
TEST(InspectorPresentation, EveryOptionStoresItsValueAndChangesNoOtherField)
{
    ExportConfiguration base = bareConfiguration();
    // A grey that no transparency option names, and a naming pattern unlike the bare one. A picker
    // that reset the pattern to the bare value would be caught by the naming check in the loop.
    base.flattenBackground = RGBColour{0.5, 0.5, 0.5};
    base.naming = "{name}-{w}";

    // A new picker has to be added here to be covered, both for its own options and as one of the
    // others that must stay unchanged.
    const InspectorPicker* pickers[] = {&inspectorControls::images,       &inspectorControls::format,
                                        &inspectorControls::quality,      &inspectorControls::fit,
                                        &inspectorControls::transparency, &inspectorControls::metadata,
                                        &inspectorControls::folders,      &inspectorControls::existingNames};
    for (const InspectorPicker* picker : pickers) {
        for (int index = 0; index < static_cast<int>(picker->options.size()); ++index) {
            const ExportConfiguration chosen = picker->apply(base, index);
            // The round trip: apply stores the option's value in a copy, and selectedIndex must
            // find the same index from that value alone.
            EXPECT_EQ(picker->selectedIndex(chosen), index) << picker->title << " " << picker->options[index];
            // Choosing the same option again changes nothing more.
            EXPECT_EQ(picker->apply(chosen, index), chosen) << picker->title;
            // Every other picker reads what it read before.
            for (const InspectorPicker* other : pickers) {
                // The comparison is with the reading of the base and not with a fixed index,
                // because a picker may read -1 there. The format picker does so for the
                // per-destination policy.
                if (other != picker) {
                    EXPECT_EQ(other->selectedIndex(chosen), other->selectedIndex(base))
                        << picker->title << " changed " << other->title;
                }
            }
            EXPECT_EQ(chosen.naming, base.naming);
            EXPECT_EQ(chosen.upscaling, base.upscaling);
        }
        // An index no option has changes nothing.
        EXPECT_EQ(picker->apply(base, -1), base) << picker->title;
        // Tests the first index past the end, 5 for the five formats. The -1 tried before it
        // matters too, since that is the index selectedIndex gives for a value no option names.
        EXPECT_EQ(picker->apply(base, static_cast<int>(picker->options.size())), base) << picker->title;
    }

    // The loop above would still pass if two options had their values exchanged, because each
    // would read back as itself. These lines tie given positions to given values, such as index 4
    // to WebP.
    EXPECT_EQ(inspectorControls::format.options.size(), 5u);
    EXPECT_EQ(inspectorControls::format.options[4], "WebP");
    EXPECT_EQ(inspectorControls::format.apply(base, 4).format, FormatPolicy::fixed(ImageFormat::webp));
    EXPECT_EQ(inspectorControls::format.apply(base, 0).format, FormatPolicy::sameAsSource());
    EXPECT_EQ(inspectorControls::quality.apply(base, 1).optimisation, OptimisationPolicy::maximumQuality());
    EXPECT_EQ(inspectorControls::fit.apply(base, 0).fit, FitMode::fill);
    EXPECT_EQ(inspectorControls::folders.apply(base, 2).folders, FolderOrganisation::single);
    EXPECT_EQ(inspectorControls::existingNames.options.size(), 2u); // never "replace"
    EXPECT_EQ(inspectorControls::existingNames.apply(base, 1).collisions, CollisionPolicy::skip);
}

// A picker shows a value it has no option for as index -1 with a descriptive text. Building the
// content must leave that value in the configuration, so looking at a recipe does not alter it.
TEST(InspectorPresentation, StoredValuesNoOptionNamesAreShownNotRewritten)
{
    // A recipe's HEIC format and fixed quality 0.8.
    ExportConfiguration configuration = bareConfiguration();
    configuration.format = FormatPolicy::fixed(ImageFormat::heic);
    configuration.optimisation = OptimisationPolicy::fixedQuality(0.8);
    // A copy taken before any content is built, to be compared with the configuration afterwards.
    const ExportConfiguration stored = configuration;

    const InspectorContent content = contentOf(Workflow::optimise, configuration);
    EXPECT_EQ(content.format, (PickerState{-1, "HEIC"}));
    // The stored fraction is shown as a figure out of one hundred, so 0.8 becomes 80.
    EXPECT_EQ(content.quality, (PickerState{-1, "Fixed quality 80"}));
    EXPECT_EQ(contentOf(Workflow::optimise, configuration), content);
    EXPECT_EQ(configuration, stored);

    // Choosing a quality replaces the fixed 0.8 and nothing else: the HEIC format, which its own
    // picker cannot name, is still there afterwards.
    const ExportConfiguration lossless = inspectorControls::quality.apply(configuration, 2);
    EXPECT_EQ(lossless.optimisation, OptimisationPolicy::lossless());
    EXPECT_EQ(lossless.format, FormatPolicy::fixed(ImageFormat::heic));

    // Each case carries a function that writes one value into a fresh bare configuration, so no
    // case can affect the next.
    struct Case {
        const char* name;
        std::function<void(ExportConfiguration&)> store;
        const InspectorPicker* picker;
        std::string shown;
    };
    // The target size is stored in bytes and shown in decimal megabytes, so 4'200'000 reads as 4.2
    // MB. The replace policy is stored with its own index of -1, since the existing names picker
    // offers two options and it is neither of them.
    const Case cases[] = {
        {"per destination", [](auto& c) { c.format = FormatPolicy::perDestination(); }, &inspectorControls::format,
         "Per destination"},
        {"TIFF", [](auto& c) { c.format = FormatPolicy::fixed(ImageFormat::tiff); }, &inspectorControls::format,
         "TIFF"},
        {"target size", [](auto& c) { c.optimisation = OptimisationPolicy::targetSize(4'200'000); },
         &inspectorControls::quality, "Target size 4.2 MB"},
        {"replace", [](auto& c) { c.collisions = CollisionPolicy::replace; }, &inspectorControls::existingNames, ""},
    };
    for (const Case& test : cases) {
        ExportConfiguration unnamed = bareConfiguration();
        test.store(unnamed);
        EXPECT_EQ(PickerState::of(*test.picker, unnamed), (PickerState{-1, test.shown})) << test.name;
    }
}

// Some controls offer fewer states than the configuration can hold. They translate a stored value
// for display, and the configuration changes when apply is called.
TEST(InspectorPresentation, MappedControlsReadValuesWithoutStoringThem)
{
    ExportConfiguration configuration = bareConfiguration();

    // No metadata policy reads as Clean; choosing Clean stores it.
    EXPECT_EQ(inspectorControls::metadata.selectedIndex(configuration), 0);
    // Index 0 was already shown as selected, but applying it is not a no-op: it turns the absent
    // policy into a stored clean one.
    EXPECT_EQ(inspectorControls::metadata.apply(configuration, 0).metadata, MetadataPolicy::clean);

    // The switch has two states for more than two policies. Native size on canvas reads as off,
    // and switching on and off again ends at prohibited, so the earlier policy is not restored.
    const auto& upscaling = inspectorControls::permitUpscaling;
    configuration.upscaling = UpscalingPolicy::nativeSizeOnCanvas;
    EXPECT_FALSE(upscaling.isOn(configuration));
    const ExportConfiguration on = upscaling.apply(configuration, true);
    EXPECT_EQ(on.upscaling, UpscalingPolicy::permitted);
    EXPECT_TRUE(upscaling.isOn(on));
    EXPECT_EQ(upscaling.apply(on, false).upscaling, UpscalingPolicy::prohibited);

    // The caption under the picker says what padding and a removed background
    // become, also for a stored colour the picker cannot name.
    struct Case {
        std::optional<RGBColour> colour;
        int shown;
        std::string outcome;
    };
    // The bare configuration's canvas is transparent: JPEG's padding would be too.
    const std::string kept = "PNG and WebP keep padding and a removed background transparent; JPEG is blocked.";
    const std::string becomes = "Padding, a removed background and any transparency become ";
    // The index and the caption can differ in what they tell. Grey and near-white match neither
    // white nor black, so the picker shows index 0, yet the caption still says that padding
    // becomes the flatten colour.
    const Case cases[] = {
        {std::nullopt, 0, kept},
        {RGBColour{1, 1, 1}, 1, becomes + "white."},
        {RGBColour{0, 0, 0}, 2, becomes + "black."},
        {RGBColour{0.5, 0.5, 0.5}, 0, becomes + "the flatten colour."},
        {RGBColour{1, 1, 0.999}, 0, becomes + "the flatten colour."},
    };
    for (const Case& test : cases) {
        configuration.flattenBackground = test.colour;
        EXPECT_EQ(InspectorContent::transparencyOutcomeOf(configuration), test.outcome);
        EXPECT_EQ(inspectorControls::transparency.selectedIndex(configuration), test.shown);
        // Applying option 0 has to clear the stored colour even where index 0 was already shown,
        // as for grey. Otherwise the picker and the caption could not be brought into agreement.
        const ExportConfiguration kept = inspectorControls::transparency.apply(configuration, 0);
        EXPECT_FALSE(kept.flattenBackground.has_value());
    }
    // The configuration still holds the near-white of the last case here. Choosing white must
    // replace it with the exact colour, not leave it because it is close.
    EXPECT_EQ(inspectorControls::transparency.apply(configuration, 1).flattenBackground, RGBColour::white());
    EXPECT_EQ(inspectorControls::transparency.apply(configuration, 2).flattenBackground, RGBColour::black());
}

TEST(InspectorPresentation, TheSourceDetailTellsWhyTheSelectedSourceCannotBeExported)
{
    using Status = QueuedSource::Status;
    const std::string tooLarge = "Source file is too large to read (2.1 GB; the limit is 1.1 GB).";
    struct Case {
        const char* name;
        std::optional<Status> status; // none: no single source selected
        std::optional<std::string> sentence;
    };
    // No detail is given for a source that is being read or ready. A failure and an unsupported
    // file get a prefix before the status's own message, while a missing file's message is already
    // a full sentence and is used as it is.
    const Case cases[] = {
        {"nothing selected", std::nullopt, std::nullopt},
        {"still being read", Status::importing(), std::nullopt},
        {"ready", Status::ready(), std::nullopt},
        {"refused when read", Status::failed(tooLarge), "Could not be read: " + tooLarge},
        {"damaged", Status::failed("Image data is incomplete or corrupt."),
         "Could not be read: Image data is incomplete or corrupt."},
        {"not supported", Status::unsupported("Animated and multi-frame images are not supported."),
         "Not supported: Animated and multi-frame images are not supported."},
        {"gone", Status::missing("The file was moved or deleted since it was imported."),
         "The file was moved or deleted since it was imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueuedSource source;
        source.id = "s1";
        // A long name with spaces inside a folder: the detail must give the last part of the path
        // in full, without shortening it.
        source.url = "/photos/a very long name of a panorama stitched from forty frames.webp";
        if (c.status)
            source.status = *c.status;
        // A null pointer is how the caller says that no single source is selected, and it must
        // give no detail.
        const std::optional<InspectorSourceDetail> detail = InspectorSourceDetail::of(c.status ? &source : nullptr);
        // Checks presence before the value is used, so the lines below may dereference both the
        // detail and the expected sentence.
        ASSERT_EQ(detail.has_value(), c.sentence.has_value());
        if (!detail)
            continue;
        EXPECT_EQ(detail->fileName, "a very long name of a panorama stitched from forty frames.webp");
        EXPECT_EQ(detail->sentence, *c.sentence);
        EXPECT_EQ(detail->symbol, symbolName::exclamationmarkTriangle);
        EXPECT_EQ(detail->tint, colourName::warning);
    }
}

namespace {

// Makes the facts of a one-frame PNG without a file on disk. The tests vary its id, size and
// alpha, and the id also gives the path, so "s1" becomes "/in/s1.png".
SourceFacts photograph(std::string id, std::int64_t sequence, PixelSize size, bool hasAlpha = false)
{
    SourceFacts facts(id, sequence, "/in/" + id + ".png", id, std::string(64, 'a'), ImageFormat::png, size, hasAlpha,
                      1, false, std::nullopt);
    facts.bitsPerComponent = 8;
    facts.isFloatingPoint = false;
    return facts;
}

using veltrane::direct::testing::planOf;

// Takes the version from the current, not retired, preset with this id, so the tests need no edit
// when a preset's version goes up. An unknown id records a failure and still returns a reference,
// which lets the test run on and report the rest.
DestinationReference builtInPreset(const std::string& id)
{
    for (const DestinationPreset& preset : PresetRegistry::builtIn().presets)
        if (preset.id == id && !preset.retired)
            return DestinationReference::preset(id, preset.version);
    ADD_FAILURE() << "no preset " << id;
    return DestinationReference::preset(id, 1);
}

// A custom square with an exact size, which gives the planner a canvas to letterbox or crop into.
// The optional format matters where the configuration's policy is per destination.
DestinationReference exactSize(const std::string& id, std::int64_t side, std::optional<ImageFormat> format = {})
{
    return DestinationReference::custom(
        CustomDestination{id, "Custom " + id, CustomDestination::Size::exact(side, side), format, std::nullopt});
}

// Finds the output of one source for a destination by the start of the destination's id. Matching
// the start keeps "square" from finding "instagram.post.square". The result refers into the plan,
// which must outlive it.
const PlannedOutput& outputTo(const ExportPlan& plan, const std::string& sourceID, const std::string& destinationStart)
{
    const auto found = std::find_if(plan.outputs.begin(), plan.outputs.end(), [&](const PlannedOutput& output) {
        return output.sourceID.str() == sourceID && output.destinationID.str().starts_with(destinationStart);
    });
    EXPECT_NE(found, plan.outputs.end()) << sourceID << " to " << destinationStart;
    // The failed expectation above does not stop the test, so some output must be returned. Taking
    // the first needs a plan with at least one output.
    return found != plan.outputs.end() ? *found : plan.outputs.front();
}

} // namespace

// A preset with its own fit is framed by it whatever the Fit picker says: the
// note under Fit names exactly the destinations the plan frames otherwise.
TEST(InspectorPresentation, TheFitNoteNamesThePresetsWhoseOwnFitThePlanUses)
{
    // Ends every note in the table that has text, so a change of this wording is made in one
    // place.
    const std::string tail = "; Adjust Crop… frames one output.";
    struct Case {
        const char* what;
        Workflow workflow;
        FitMode fit;
        std::vector<DestinationReference> destinations;
        std::string note;
        // The destinations named or counted in the note.
        std::size_t framedOtherwise;
    };
    // A preset is named when its own fit differs from the chosen one. A custom destination follows
    // the chosen fit and so is not named. With four presets that differ, the first two are named
    // and the rest become "2 others"; the verb and "its" or "their" follow the number.
    const std::vector<Case> cases = {
        {"a square post beside a custom square, letterboxed", Workflow::social, FitMode::fit,
         {builtInPreset("instagram.post.square"), exactSize("square", 1080)},
         "Instagram · Post, square uses Fill (crop), its own fit" + tail, 1},
        {"the same, filled: the preset agrees", Workflow::social, FitMode::fill,
         {builtInPreset("instagram.post.square"), exactSize("square", 1080)}, "", 0},
        {"two posts", Workflow::social, FitMode::fit,
         {builtInPreset("instagram.post.square"), builtInPreset("instagram.post.portrait")},
         "Instagram · Post, square and Instagram · Post, portrait 3:4 use Fill (crop), their own fit" + tail, 2},
        {"four presets: two named, two counted", Workflow::social, FitMode::fit,
         {builtInPreset("instagram.post.square"), builtInPreset("instagram.post.portrait"),
          builtInPreset("instagram.post.landscape"), builtInPreset("facebook.page.cover")},
         "Instagram · Post, square, Instagram · Post, portrait 3:4 and 2 others use Fill (crop), their own fit" + tail,
         4},
        {"a preset without a fit of its own", Workflow::social, FitMode::fit, {builtInPreset("x.post.image")}, "", 0},
        {"a store's letterbox, and a bounded size a fit never frames", Workflow::ecommerce, FitMode::fill,
         {builtInPreset("etsy.listing.photo"), builtInPreset("amazon.product.main")},
         "Etsy · Listing photo uses Fit (letterbox), its own fit" + tail, 1},
        {"a banner filled in a letterbox workflow", Workflow::ecommerce, FitMode::fit,
         {builtInPreset("etsy.listing.photo"), builtInPreset("etsy.shop.banner-big")},
         "Etsy · Big shop banner uses Fill (crop), its own fit" + tail, 1},
    };
    // A landscape of 720 × 360, the shape that shows a crop.
    const std::vector<SourceFacts> sources{photograph("s1", 1, {720, 360})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the workflow's defaults and then fixes what the case is about. Upscaling is
        // permitted because the 720 × 360 source has to grow to fill or fit a 1080 square.
        ExportConfiguration configuration = defaultConfiguration(c.workflow);
        configuration.fit = c.fit;
        configuration.destinations = c.destinations;
        configuration.upscaling = UpscalingPolicy::permitted;
        const InspectorContent content = contentOf(c.workflow, configuration);
        EXPECT_EQ(content.fitNote, c.note);

        // The plan frames as many destinations otherwise as the note names or counts.
        const ExportPlan plan = planOf(sources, configuration);
        // One source gives one output per destination, so the count below can be compared with the
        // number of destinations in the note.
        ASSERT_EQ(plan.outputs.size(), c.destinations.size());
        std::size_t framedOtherwise = 0;
        // Only an exact resize carries a fit. For another kind of size get_if gives null and the
        // output is not counted. In the first case the preset's fill differs from the chosen fit
        // and counts 1, the custom square counts 0, so the sum is 1.
        for (const PlannedOutput& output : plan.outputs)
            if (const auto* exact = std::get_if<Resize::Exact>(&output.transform.resize.value))
                framedOtherwise += exact->fit != c.fit ? 1 : 0;
        EXPECT_EQ(framedOtherwise, c.framedOtherwise);

        // The note's room is that of the other fit's note too, so choosing a fit moves nothing.
        for (const FitMode fit : {FitMode::fill, FitMode::fit}) {
            ExportConfiguration other = configuration;
            other.fit = fit;
            const std::string note = InspectorContent::fitNoteOf(other, PresetRegistry::builtIn());
            // A fit that brings no note needs no room. One that does must find its exact text in
            // the list, whichever fit is chosen now.
            if (!note.empty()) {
                EXPECT_NE(std::find(content.fitNoteRoom.begin(), content.fitNoteRoom.end(), note),
                          content.fitNoteRoom.end());
            }
        }
    }

    // The issue's landscape: the square post crops it and the custom square letterboxes it.
    ExportConfiguration social = defaultConfiguration(Workflow::social);
    social.fit = FitMode::fit;
    social.upscaling = UpscalingPolicy::permitted;
    social.format = FormatPolicy::fixed(ImageFormat::jpeg);
    social.destinations = {builtInPreset("instagram.post.square"), exactSize("square", 1080)};
    const ExportPlan plan = planOf(sources, social);
    const PlannedOutput& post = outputTo(plan, "s1", "instagram.post.square");
    const PlannedOutput& square = outputTo(plan, "s1", "square");
    // Both geometries are optional and are dereferenced below, so the test stops here if the
    // planner left one out.
    ASSERT_TRUE(post.geometry && square.geometry);
    EXPECT_EQ(std::get<Resize::Exact>(post.transform.resize.value).fit, FitMode::fill);
    // Filling covers the whole canvas, so content and canvas have the same size.
    EXPECT_EQ(post.geometry->contentSize, post.geometry->canvasSize) << "cropped, not padded";
    EXPECT_EQ(std::get<Resize::Exact>(square.transform.resize.value).fit, FitMode::fit);
    // Fitting scales by the smaller ratio: 1080 / 720 is 1.5 and 1080 / 360 is 3, so the content
    // becomes 1080 × 540 inside a 1080 × 1080 canvas and the rest is padding.
    EXPECT_NE(square.geometry->contentSize, square.geometry->canvasSize) << "padded";

    // Metadata has no Fit picker, so no note.
    ExportConfiguration metadata = defaultConfiguration(Workflow::metadata);
    // The same preset brings a note in Social with the fit set to letterbox, so its absence here
    // comes from the workflow and not from the destination.
    metadata.destinations = {builtInPreset("instagram.post.square")};
    EXPECT_EQ(contentOf(Workflow::metadata, metadata).fitNote, "");
    EXPECT_TRUE(contentOf(Workflow::metadata, metadata).fitNoteRoom.empty());
}

// The caption under Transparency says what the plan does with letterbox padding
// in JPEG and PNG, and with a transparent source in JPEG, for the workflow shown.
TEST(InspectorPresentation, TheTransparencyCaptionSaysWhatThePlanDoesWithPadding)
{
    // The two possible openings of the caption: this one when no flatten colour is stored, the
    // other when transparency is replaced by a colour.
    const std::string keptPrefix = "PNG and WebP keep padding and a removed background transparent; ";
    const std::string becomes = "Padding, a removed background and any transparency become ";
    struct Case {
        const char* what;
        Workflow workflow;
        // Absent: the workflow's own choice.
        std::optional<std::optional<RGBColour>> flatten;
        std::string caption;
        // The colour JPEG's letterbox padding is filled with; none when the output is blocked instead.
        std::optional<RGBColour> jpegPadding;
        bool pngPaddingTransparent;
        bool transparentSourceBlockedInJPEG;
    };
    const RGBColour white = RGBColour::white();
    const RGBColour black = RGBColour::black();
    // The nested optional tells two absences apart. A plain nullopt leaves the workflow's own
    // flatten colour, while an empty optional colour is a value that clears it. Ecommerce shows
    // the difference: as it comes it flattens onto white, and when cleared it keeps transparency
    // in PNG.
    const std::vector<Case> cases = {
        {"Ecommerce as it comes", Workflow::ecommerce, std::nullopt, becomes + "white.", white, false, false},
        {"Ecommerce keeping transparency", Workflow::ecommerce, std::optional<RGBColour>{},
         keptPrefix + "JPEG pads with white and blocks transparency or a removed background.", white, true, true},
        {"Ecommerce onto black", Workflow::ecommerce, std::optional<RGBColour>{black}, becomes + "black.", black, false,
         false},
        {"Social as it comes", Workflow::social, std::nullopt, keptPrefix + "JPEG is blocked.", std::nullopt, true,
         true},
        {"Convert as it comes", Workflow::convert, std::nullopt, becomes + "white.", white, false, false},
        {"Convert keeping transparency", Workflow::convert, std::optional<RGBColour>{},
         keptPrefix + "JPEG is blocked.", std::nullopt, true, true},
        {"Web assets onto white", Workflow::web, std::optional<RGBColour>{white}, becomes + "white.", white, false,
         false},
    };
    // The two sources have the same shape and differ in alpha, so a different result for the same
    // destination comes from the source's transparency and not from its padding.
    const std::vector<SourceFacts> sources{photograph("opaque", 1, {720, 360}),
                                           photograph("cutout", 2, {720, 360}, true)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportConfiguration configuration = defaultConfiguration(c.workflow);
        // Tests the outer optional. The value then assigned may itself be empty, and that is what
        // removes the workflow's default colour.
        if (c.flatten)
            configuration.flattenBackground = *c.flatten;
        // A 2:1 picture fitted into a square leaves padding above and below, which is what the
        // caption speaks of.
        configuration.fit = FitMode::fit;
        // Lets each destination's own format count, so a single plan holds both a JPEG and a PNG
        // of every source.
        configuration.format = FormatPolicy::perDestination();
        configuration.sourceScope = SourceScope::everyImage;
        configuration.destinations = {exactSize("jpeg", 1080, ImageFormat::jpeg),
                                      exactSize("png", 1080, ImageFormat::png)};
        configuration.upscaling = UpscalingPolicy::permitted;
        // The caption is checked twice, from the function directly and as part of the built
        // content, so that the two cannot drift apart.
        EXPECT_EQ(InspectorContent::transparencyOutcomeOf(configuration), c.caption);
        EXPECT_EQ(contentOf(c.workflow, configuration).transparencyOutcome, c.caption);

        const ExportPlan plan = planOf(sources, configuration);
        // Looks for the alpha issue in particular, because an output may carry issues for other
        // reasons.
        const auto blockedForAlpha = [](const PlannedOutput& output) {
            return std::any_of(output.issues.begin(), output.issues.end(),
                               [](const PlannedIssue& issue) { return issue.code == ExportIssueCode::alpha; });
        };
        // The opaque source has no transparency of its own, so an alpha issue on this output can
        // come from the padding alone.
        const PlannedOutput& jpeg = outputTo(plan, "opaque", "jpeg");
        ASSERT_TRUE(jpeg.geometry);
        // Guards the checks below: without padding, the background would say nothing about how
        // padding is treated.
        ASSERT_NE(jpeg.geometry->contentSize, jpeg.geometry->canvasSize) << "letterboxed";
        if (c.jpegPadding) {
            EXPECT_FALSE(blockedForAlpha(jpeg));
            EXPECT_EQ(jpeg.state, OutputState::ready);
            // The pointer is null when the background is not a plain colour, so it is checked
            // before the next line reads through it.
            ASSERT_NE(jpeg.transform.background.colourValue(), nullptr);
            EXPECT_EQ(*jpeg.transform.background.colourValue(), *c.jpegPadding);
        } else {
            // With no colour to pad with, the padding would be transparent, which JPEG cannot
            // store, so the output carries the alpha issue although its source is opaque.
            EXPECT_TRUE(blockedForAlpha(jpeg));
        }
        EXPECT_EQ(outputTo(plan, "opaque", "png").transform.background.isTransparent(), c.pngPaddingTransparent);
        // Kept apart from the padding check because the answers can differ. In Ecommerce with
        // transparency kept, the opaque picture is padded with white and ready, while the cutout
        // is blocked in JPEG.
        EXPECT_EQ(blockedForAlpha(outputTo(plan, "cutout", "jpeg")), c.transparentSourceBlockedInJPEG);
    }
}
