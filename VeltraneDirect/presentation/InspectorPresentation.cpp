/*
 * Turns an export configuration and its plan into the values the inspector draws, and turns a
 * picked option back into a changed configuration. Each picker rests on one constant table that
 * pairs labels with values. Reading looks for the table position of the stored value, writing
 * looks up the value at a position, and both use the same table, so they agree. The apply
 * functions take the configuration by value and return the altered copy, so nothing here keeps
 * state and the caller must store the result. InspectorContent::of gathers the main content in one
 * pass, while the destination list and the source detail are built apart from it.
 */
#include "VeltraneDirect/presentation/InspectorPresentation.h"

#include <algorithm>

#include "VeltraneApplicationServices/planning/OutputDrafting.h"
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"
#include "VeltraneApplicationServices/recipes/RecipeName.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/FlattenChoice.h"
#include "VeltraneDirect/presentation/OptimisationPolicyLabel.h"
#include "VeltraneDirect/presentation/OutputTileContent.h"
#include "VeltraneDirect/presentation/ShownFileName.h"
#include "VeltraneDirect/presentation/SidebarContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/workspace/DestinationTitle.h"
#include "VeltraneDirect/workspace/RecipeLibrary.h"
#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane::direct {

namespace {

using Workflow = ProductionRecipe::Workflow;

// Option tables: each label beside the value it stores.
template <typename Value> struct Option {
    std::string_view label;
    Value value;
};

// Copies the labels out of a table in table order, so a label's position is also the position of
// its value. It runs at compile time, which gives each picker a constant array to point its
// options span at.
template <typename Value, std::size_t count>
constexpr std::array<std::string_view, count> labelsOf(const std::array<Option<Value>, count>& options)
{
    std::array<std::string_view, count> labels{};
    for (std::size_t index = 0; index < count; ++index)
        labels[index] = options[index].label;
    return labels;
}

// The first match wins, so two options with equal values would both read as the earlier one. A
// value the table lacks gives −1, which PickerState::of takes as the sign to ask for the unnamed
// value.
template <typename Value, std::size_t count>
int indexOf(const std::array<Option<Value>, count>& options, const Value& value)
{
    for (std::size_t index = 0; index < count; ++index)
        if (options[index].value == value)
            return static_cast<int>(index);
    return -1;
}

// The inverse of indexOf. It points into the table itself, so no copy is made, and null stands for
// an index outside it. With two options, 0 and 1 give a value while −1 and 2 give null, and the
// apply functions then return the configuration as it came.
template <typename Value, std::size_t count>
const Value* valueAt(const std::array<Option<Value>, count>& options, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= count)
        return nullptr;
    return &options[static_cast<std::size_t>(index)].value;
}

// For pickers with no words for a value outside their table: they show nothing when the index is
// −1.
std::string nothingUnnamed(const ExportConfiguration&) { return {}; }

// Images

constexpr std::array<Option<SourceScope>, 2> imageOptions{{
    {"Selected image", SourceScope::selectedImage},
    {"Every image", SourceScope::everyImage},
}};
constexpr auto imageLabels = labelsOf(imageOptions);

// With no scope stored this reads as everyImage and gives index 1. Reading stores nothing, so the
// field stays empty until applyImages is given a valid index.
int selectedImages(const ExportConfiguration& configuration)
{
    return indexOf(imageOptions, configuration.sourceScope.value_or(SourceScope::everyImage));
}

ExportConfiguration applyImages(ExportConfiguration configuration, int index)
{
    if (const SourceScope* scope = valueAt(imageOptions, index))
        configuration.sourceScope = *scope;
    return configuration;
}

// Format

// Fixed formats are made at run time, so this table lists option kinds.
enum class FormatOption { sameAsSource, automatic, jpeg, png, webp };

constexpr std::array<Option<FormatOption>, 5> formatOptions{{
    {"Same as source", FormatOption::sameAsSource},
    {"Automatic", FormatOption::automatic},
    {"JPEG", FormatOption::jpeg},
    {"PNG", FormatOption::png},
    {"WebP", FormatOption::webp},
}};
constexpr auto formatLabels = labelsOf(formatOptions);

// Used in both directions: applyFormat stores what it returns and selectedFormat compares against
// it. WebP leaves the switch and is returned at the end, so a new option needs a case of its own,
// or it would be stored and read as WebP.
FormatPolicy formatPolicyOf(FormatOption option)
{
    switch (option) {
    case FormatOption::sameAsSource:
        return FormatPolicy::sameAsSource();
    case FormatOption::automatic:
        return FormatPolicy::automatic();
    case FormatOption::jpeg:
        return FormatPolicy::fixed(ImageFormat::jpeg);
    case FormatOption::png:
        return FormatPolicy::fixed(ImageFormat::png);
    case FormatOption::webp:
        break;
    }
    return FormatPolicy::fixed(ImageFormat::webp);
}

// Makes the policy each option would store and compares it with the stored one. A fixed PNG policy
// matches the fourth option and gives 3; a fixed format outside the table matches none and gives
// −1.
int selectedFormat(const ExportConfiguration& configuration)
{
    for (const auto& option : formatOptions)
        if (formatPolicyOf(option.value) == configuration.format)
            return indexOf(formatOptions, option.value);
    return -1;
}

ExportConfiguration applyFormat(ExportConfiguration configuration, int index)
{
    if (const FormatOption* option = valueAt(formatOptions, index))
        configuration.format = formatPolicyOf(*option);
    return configuration;
}

// Gives the policy's own label only when no option matches, so a format such as HEIC still has
// words to show while the stored value is left alone.
std::string unnamedFormat(const ExportConfiguration& configuration)
{
    return selectedFormat(configuration) < 0 ? std::string(formatPolicy::label(configuration.format)) : std::string();
}

// Quality

enum class QualityOption { intelligent, maximumQuality, lossless };

constexpr std::array<Option<QualityOption>, 3> qualityOptions{{
    {"Intelligent", QualityOption::intelligent},
    {"Maximum quality", QualityOption::maximumQuality},
    {"Lossless", QualityOption::lossless},
}};
constexpr auto qualityLabels = labelsOf(qualityOptions);

// Plays the same part for quality as formatPolicyOf does for format, with intelligent as the value
// returned after the switch. A new option without its own case would therefore be stored as
// intelligent.
OptimisationPolicy optimisationOf(QualityOption option)
{
    switch (option) {
    case QualityOption::maximumQuality:
        return OptimisationPolicy::maximumQuality();
    case QualityOption::lossless:
        return OptimisationPolicy::lossless();
    case QualityOption::intelligent:
        break;
    }
    return OptimisationPolicy::intelligent();
}

// Compares whole policies, so a stored fixed quality matches none of the three and gives −1;
// unnamedQuality then supplies its label.
int selectedQuality(const ExportConfiguration& configuration)
{
    for (const auto& option : qualityOptions)
        if (optimisationOf(option.value) == configuration.optimisation)
            return indexOf(qualityOptions, option.value);
    return -1;
}

ExportConfiguration applyQuality(ExportConfiguration configuration, int index)
{
    if (const QualityOption* option = valueAt(qualityOptions, index))
        configuration.optimisation = optimisationOf(*option);
    return configuration;
}

std::string unnamedQuality(const ExportConfiguration& configuration)
{
    return selectedQuality(configuration) < 0 ? optimisationPolicy::label(configuration.optimisation) : std::string();
}

// Fit and upscaling

constexpr std::array<Option<FitMode>, 2> fitOptions{{
    {"Fill (crop)", FitMode::fill},
    {"Fit (letterbox)", FitMode::fit},
}};
constexpr auto fitLabels = labelsOf(fitOptions);

int selectedFit(const ExportConfiguration& configuration) { return indexOf(fitOptions, configuration.fit); }

ExportConfiguration applyFit(ExportConfiguration configuration, int index)
{
    if (const FitMode* fit = valueAt(fitOptions, index))
        configuration.fit = *fit;
    return configuration;
}

bool upscalingOn(const ExportConfiguration& configuration)
{
    return configuration.upscaling == UpscalingPolicy::permitted;
}

ExportConfiguration applyUpscaling(ExportConfiguration configuration, bool on)
{
    configuration.upscaling = on ? UpscalingPolicy::permitted : UpscalingPolicy::prohibited;
    return configuration;
}

// Transparency

constexpr std::array<Option<FlattenChoice>, 3> transparencyOptions{{
    {"Keep (block JPEG)", FlattenChoice::none},
    {"Flatten onto white", FlattenChoice::white},
    {"Flatten onto black", FlattenChoice::black},
}};
constexpr auto transparencyLabels = labelsOf(transparencyOptions);

// flattenChoice turns every stored colour into one of the three choices, so the index is never −1
// and the picker needs no unnamed text. A stored grey gives 0, the same as no colour at all.
int selectedTransparency(const ExportConfiguration& configuration)
{
    return indexOf(transparencyOptions, flattenChoice(configuration.flattenBackground));
}

// Index 1 stores white, 2 stores black and 0 clears the colour. Applying 0 to a configuration that
// holds some other colour therefore drops that colour, although the picker already stood at 0
// before.
ExportConfiguration applyTransparency(ExportConfiguration configuration, int index)
{
    if (const FlattenChoice* choice = valueAt(transparencyOptions, index))
        configuration.flattenBackground = flattenBackground(*choice);
    return configuration;
}

// Metadata

constexpr std::array<Option<MetadataPolicy>, 4> metadataOptions{{
    {"Clean", MetadataPolicy::clean},
    {"Privacy", MetadataPolicy::privacy},
    {"Professional", MetadataPolicy::professional},
    {"Preserve", MetadataPolicy::preserve},
}};
constexpr auto metadataLabels = labelsOf(metadataOptions);

// A missing policy and a stored clean policy both give 0, so the picker alone cannot tell them
// apart. The field is filled only when applyMetadata gets a valid index.
int selectedMetadata(const ExportConfiguration& configuration)
{
    return indexOf(metadataOptions, configuration.metadata.value_or(MetadataPolicy::clean));
}

ExportConfiguration applyMetadata(ExportConfiguration configuration, int index)
{
    if (const MetadataPolicy* policy = valueAt(metadataOptions, index))
        configuration.metadata = *policy;
    return configuration;
}

// Folders and existing names

constexpr std::array<Option<FolderOrganisation>, 3> folderOptions{{
    {"Per destination", FolderOrganisation::perDestination},
    {"Per source", FolderOrganisation::perSource},
    {"Single folder", FolderOrganisation::single},
}};
constexpr auto folderLabels = labelsOf(folderOptions);

int selectedFolders(const ExportConfiguration& configuration) { return indexOf(folderOptions, configuration.folders); }

ExportConfiguration applyFolders(ExportConfiguration configuration, int index)
{
    if (const FolderOrganisation* folders = valueAt(folderOptions, index))
        configuration.folders = *folders;
    return configuration;
}

constexpr std::array<Option<CollisionPolicy>, 2> collisionOptions{{
    {"Add a number", CollisionPolicy::unique},
    {"Skip", CollisionPolicy::skip},
}};
constexpr auto collisionLabels = labelsOf(collisionOptions);

// A stored replace policy is not in the table and gives −1. This picker has no unnamed text, so it
// then shows no option and no words, and the policy stays until the user picks one.
int selectedCollisions(const ExportConfiguration& configuration)
{
    return indexOf(collisionOptions, configuration.collisions);
}

ExportConfiguration applyCollisions(ExportConfiguration configuration, int index)
{
    if (const CollisionPolicy* collisions = valueAt(collisionOptions, index))
        configuration.collisions = *collisions;
    return configuration;
}

} // namespace

namespace inspectorControls {

// The pickers are constant-initialised, so other code may use them during its own static
// initialisation. Their options are spans over the label arrays above, which live as long as the
// program; a span over a temporary array would dangle.
constinit const InspectorPicker images{
    .title = "Images",
    .help = "Selected image plans the selected source only; Every image plans each source.",
    .options = imageLabels,
    .selectedIndex = selectedImages,
    .apply = applyImages,
    .unnamedValue = nothingUnnamed,
};
constinit const InspectorPicker format{
    .title = "Format",
    .help = "",
    .options = formatLabels,
    .selectedIndex = selectedFormat,
    .apply = applyFormat,
    .unnamedValue = unnamedFormat,
};
constinit const InspectorPicker quality{
    .title = "Quality",
    .help = "Quality limits are provisional until the visual review is recorded.",
    .options = qualityLabels,
    .selectedIndex = selectedQuality,
    .apply = applyQuality,
    .unnamedValue = unnamedQuality,
};
constinit const InspectorPicker fit{
    .title = "Fit",
    .help = "",
    .options = fitLabels,
    .selectedIndex = selectedFit,
    .apply = applyFit,
    .unnamedValue = nothingUnnamed,
};
constinit const InspectorToggle permitUpscaling{
    .title = "Permit upscaling",
    .isOn = upscalingOn,
    .apply = applyUpscaling,
};
constinit const InspectorPicker transparency{
    .title = "Transparency",
    .help = "JPEG has no transparency: choose the colour to flatten onto. With None, transparent sources are blocked "
            "for JPEG.",
    .options = transparencyLabels,
    .selectedIndex = selectedTransparency,
    .apply = applyTransparency,
    .unnamedValue = nothingUnnamed,
};
constinit const InspectorPicker metadata{
    .title = "Metadata",
    .help = "AI disclosure is kept by every policy. Thumbnails are never kept.",
    .options = metadataLabels,
    .selectedIndex = selectedMetadata,
    .apply = applyMetadata,
    .unnamedValue = nothingUnnamed,
};
constinit const InspectorPicker folders{
    .title = "Folders",
    .help = "",
    .options = folderLabels,
    .selectedIndex = selectedFolders,
    .apply = applyFolders,
    .unnamedValue = nothingUnnamed,
};
constinit const InspectorPicker existingNames{
    .title = "Existing names",
    .help = "",
    .options = collisionLabels,
    .selectedIndex = selectedCollisions,
    .apply = applyCollisions,
    .unnamedValue = nothingUnnamed,
};

} // namespace inspectorControls

// Asks for the unnamed text only when no option matches, so the text stays empty beside a valid
// index. Two states with the same selection then compare equal, whatever the configuration holds
// elsewhere.
PickerState PickerState::of(const InspectorPicker& picker, const ExportConfiguration& configuration)
{
    PickerState state;
    state.selected = picker.selectedIndex(configuration);
    if (state.selected < 0)
        state.unnamedValue = picker.unnamedValue(configuration);
    return state;
}

std::string PlanRow::valueText() const { return numberText::integer(value); }

std::string DestinationRow::removeLabel() const { return "Remove " + title; }

std::string_view InspectorContent::title(InspectorSection section)
{
    switch (section) {
    case InspectorSection::recipe:
        return "Recipe";
    case InspectorSection::plan:
        return "Plan";
    case InspectorSection::destinations:
        return "Destinations";
    case InspectorSection::output:
        return "Output";
    case InspectorSection::backgroundRemoval:
        return "Background Removal";
    case InspectorSection::names:
        return "Names";
    case InspectorSection::exceptions:
        break;
    }
    return "Exceptions";
}

// The order of the pushes is the order on screen. Background removal has to be added before names
// to stand between output and names, and exceptions come last. An ecommerce workflow with one
// conflict shows all seven sections; a web workflow with a clean report shows five.
std::vector<InspectorSection> InspectorContent::sectionsShown(Workflow workflow, const PreflightReport& preflight)
{
    std::vector<InspectorSection> sections{InspectorSection::recipe, InspectorSection::plan,
                                           InspectorSection::destinations, InspectorSection::output};
    if (workflow == Workflow::ecommerce)
        sections.push_back(InspectorSection::backgroundRemoval);
    sections.push_back(InspectorSection::names);
    if (!preflight.exceptions.empty() || !preflight.conflicts.empty())
        sections.push_back(InspectorSection::exceptions);
    return sections;
}

namespace {

// Names only exact white and black. For any other colour the caller passes a phrase that fits its
// sentence, since the two callers speak of different colours.
std::string colourText(const RGBColour& colour, std::string_view otherwise)
{
    if (colour == RGBColour::white())
        return "white";
    if (colour == RGBColour::black())
        return "black";
    return std::string(otherwise);
}

} // namespace

// PNG is asked first because it keeps padding transparent unless a flatten colour is set, so a
// colour there means one sentence covers every format. Otherwise the JPEG answer decides the
// ending: no colour means JPEG is blocked, and a colour names its padding, with a further clause
// if transparency is blocked. A JPEG canvas of white that blocks transparency ends in "JPEG pads
// with white and blocks transparency or a removed background."
std::string InspectorContent::transparencyOutcomeOf(const ExportConfiguration& configuration)
{
    // Told from the plan's own rule for each format, so the caption cannot promise
    // what the plan does not do.
    const CanvasBackground kept = exportPlanner::paddingBackground(configuration, ImageFormat::png);
    if (const RGBColour* colour = kept.colourValue())
        return "Padding, a removed background and any transparency become " +
               colourText(*colour, "the flatten colour") + ".";
    const CanvasBackground jpeg = exportPlanner::paddingBackground(configuration, ImageFormat::jpeg);
    const std::string prefix = "PNG and WebP keep padding and a removed background transparent; ";
    // This points into the background held just above, so that local has to stay alive for as long
    // as the colour is read.
    const RGBColour* canvas = jpeg.colourValue();
    if (!canvas)
        return prefix + "JPEG is blocked.";
    std::string text = prefix + "JPEG pads with " + colourText(*canvas, "the workflow's canvas colour");
    if (exportPlanner::blocksTransparency(configuration, ImageFormat::jpeg))
        text += " and blocks transparency or a removed background";
    return text + ".";
}

// Collects, in list order, the titles of destinations whose fit overrules the configuration's,
// then words them as one sentence. Custom sizes, presets that do not resolve to a single
// destination and destinations without an exact size are passed over.
std::string InspectorContent::fitNoteOf(const ExportConfiguration& configuration, const PresetRegistry& presets)
{
    std::vector<std::string> titles;
    std::optional<FitMode> theirFit;
    for (const DestinationReference& reference : configuration.destinations) {
        if (!reference.presetValue())
            continue;
        const auto resolved = exportPlanner::resolveDestinations(reference, presets);
        const auto* destination = std::get_if<ResolvedDestination>(&resolved);
        if (!destination || !exportPlanner::exactSizeOf(*destination))
            continue;
        // The empty override leaves out any framing set on a single output, so the decision rests
        // on the destination and the configuration alone.
        const exportPlanner::FitDecision decision =
            exportPlanner::fitDecision(OutputOverride{}, *destination, configuration);
        // Both tests are needed. A destination that decides the fit but agrees with the
        // configuration changes nothing the user would notice, so it is not named.
        if (decision.decidedBy != exportPlanner::FitDecider::destination || decision.fit == configuration.fit)
            continue;
        // Only two fits: every destination that overrules the configuration uses the other.
        theirFit = decision.fit;
        titles.push_back(destinationTitle(reference, presets));
    }
    if (!theirFit)
        return {};
    // Two are named; more are counted, so the note stays short.
    std::string named = titles.front();
    // Two titles read "A and B use", three read "A, B and 1 other use", and five read "A, B and 3
    // others use". A single title skips both branches and takes the singular verb below.
    if (titles.size() == 2)
        named += " and " + titles[1];
    else if (titles.size() > 2)
        named += ", " + titles[1] + " and " + numberText::integer(static_cast<std::int64_t>(titles.size() - 2)) +
                 (titles.size() == 3 ? " other" : " others");
    // The index is used without a check, so fitOptions has to name every fit a destination can
    // decide on. A −1 would become a huge array index in the cast.
    const int option = indexOf(fitOptions, *theirFit);
    const bool one = titles.size() == 1;
    return named + (one ? " uses " : " use ") + std::string(fitLabels[static_cast<std::size_t>(option)]) +
           (one ? ", its own fit" : ", their own fit") + "; Adjust Crop… frames one output.";
}

// With 5 outputs, of which 3 are exportable, 1 is blocked and 1 is skipped, the rows are Outputs
// 5, Exportable 3, Blocked 1 and Skipped 1, followed by the formats. The first two rows stay even
// at 0, so the list is never empty.
std::vector<PlanRow> InspectorContent::planRows(const ExportPlan& plan)
{
    const ExportPlan::Counts& counts = plan.counts;
    std::vector<PlanRow> rows{{"Outputs", counts.total}, {"Exportable", counts.exportable}};
    if (counts.review >= 1)
        rows.push_back({"Needs review", counts.review, true});
    if (counts.blocked >= 1)
        rows.push_back({"Blocked", counts.blocked, true});
    // Skipped outputs are not exportable either; without their row the figures above do not add up.
    if (counts.skipped >= 1)
        rows.push_back({"Skipped", counts.skipped, true});
    if (counts.excludedSources >= 1)
        rows.push_back({"Not supported", counts.excludedSources, true});
    for (const ExportPlan::FormatCount& entry : plan.formats)
        rows.push_back({OutputTileContent::formatText(entry.format), entry.outputs});
    return rows;
}

InspectorDestinations InspectorDestinations::of(Workflow workflow,
                                                std::shared_ptr<const ExportConfiguration> configuration,
                                                DestinationTitleOf destinationTitle)
{
    return InspectorDestinations{std::move(configuration), std::move(destinationTitle), workflow != Workflow::metadata};
}

// The position must be below size(). That also ensures there is a configuration, because size() is
// 0 without one. The title is worked out on each call and not kept, so a long list pays only for
// the rows it asks for.
DestinationRow InspectorDestinations::row(std::size_t position) const
{
    const DestinationReference& reference = configuration->destinations.at(position);
    return DestinationRow{position, reference, destinationTitle(reference)};
}

// With no configuration the list has no rows, so it matches only an empty list. Otherwise order
// and duplicates count: A, B does not match B, A.
bool InspectorDestinations::listsDestinations(const std::vector<DestinationReference>& destinations) const
{
    if (!configuration)
        return destinations.empty();
    // The same configuration again is the common case and costs nothing.
    return &configuration->destinations == &destinations || configuration->destinations == destinations;
}

// Takes the row's position and reference together. From A, B, C, removing position 1 with B leaves
// A, C; a second request from the same old row finds C at position 1 and gives nothing, so C
// stays. The range test has to come first, as the comparison reads that element. Where equal
// destinations stand more than once, the position picks which one goes.
std::optional<ExportConfiguration> InspectorContent::removingDestination(ExportConfiguration configuration,
                                                                         std::size_t position,
                                                                         const DestinationReference& reference)
{
    std::vector<DestinationReference>& destinations = configuration.destinations;
    if (position >= destinations.size() || !(destinations[position] == reference))
        return std::nullopt;
    destinations.erase(destinations.begin() + static_cast<std::ptrdiff_t>(position));
    return configuration;
}

ExportConfiguration InspectorContent::withPattern(ExportConfiguration configuration, std::string pattern)
{
    configuration.naming = std::move(pattern);
    return configuration;
}

// Builds the whole content afresh from its arguments and changes none of them. The format, quality
// and fit states are filled in even for the metadata workflow, where showsImageSettings tells the
// view not to show them; only the fit notes are skipped.
InspectorContent InspectorContent::of(Workflow workflow, const ExportConfiguration& configuration,
                                      const ExportPlan& plan, const PreflightReport& preflight,
                                      const std::optional<ActiveRecipe>& activeRecipe, const PresetRegistry& presets,
                                      bool planning)
{
    namespace controls = inspectorControls;
    InspectorContent content;
    content.sections = sectionsShown(workflow, preflight);
    content.inUse = activeRecipe ? recipeName::visible(activeRecipe->name) : std::string(noRecipe);
    content.plan = planRows(plan);
    content.planUpdating = planning;
    content.showsChooseDestinations = workflow != Workflow::metadata;
    if (workflow == Workflow::web)
        content.images = PickerState::of(controls::images, configuration);
    content.showsImageSettings = workflow != Workflow::metadata;
    content.format = PickerState::of(controls::format, configuration);
    content.quality = PickerState::of(controls::quality, configuration);
    content.fit = PickerState::of(controls::fit, configuration);
    if (content.showsImageSettings) {
        content.fitNote = fitNoteOf(configuration, presets);
        // Tries each fit on a copy of the configuration and keeps the notes that are not empty. If
        // the only overruling destination uses Fill, choosing Fill gives no note and choosing Fit
        // gives one, so the room holds that one note whichever fit is set now. Each try goes
        // through all destinations again.
        for (int option = 0; option < static_cast<int>(fitOptions.size()); ++option) {
            std::string note = fitNoteOf(controls::fit.apply(configuration, option), presets);
            if (!note.empty())
                content.fitNoteRoom.push_back(std::move(note));
        }
    }
    content.permitsUpscaling = controls::permitUpscaling.isOn(configuration);
    content.transparency = PickerState::of(controls::transparency, configuration);
    content.transparencyOutcome = transparencyOutcomeOf(configuration);
    content.metadata = PickerState::of(controls::metadata, configuration);
    content.pattern = configuration.naming;
    content.folders = PickerState::of(controls::folders, configuration);
    content.existingNames = PickerState::of(controls::existingNames, configuration);
    return content;
}

// Null stands for no single selected source. A source still importing has no outcome to tell yet,
// and a ready one has a detail only if it carries a profile warning. Every other status takes its
// words from the sidebar row, so the two places say the same.
std::optional<InspectorSourceDetail> InspectorSourceDetail::of(const QueuedSource* selected)
{
    using Kind = QueuedSource::Status::Kind;
    if (!selected || selected->status.kind == Kind::importing)
        return std::nullopt;
    // A source that exports, but read without its colour profile, says so whole.
    if (selected->status.kind == Kind::ready) {
        if (!selected->profileWarning)
            return std::nullopt;
        return InspectorSourceDetail{shownFileName::ofPath(selected->url), symbolName::exclamationmarkTriangle,
                                     colourName::warning, *selected->profileWarning};
    }
    // The row's own words: outputs and review play no part for a source that cannot be exported.
    SourceRowContent row = SourceRowContent::of(*selected, SourceOutputSummary{}, WorkspaceModel::IsolationStatus::notNeeded);
    if (row.detail.empty())
        return std::nullopt;
    // The file name and sentence are moved into the detail, which owns them. Symbol and tint are
    // held as views, so their text must outlive the detail.
    return InspectorSourceDetail{std::move(row.fileName), row.symbol, row.tint, std::move(row.detail)};
}

// Runs the same function the detail itself uses over every queued source, so room is kept for
// exactly the texts that selecting one could show, up to the limit. The two lists are sorted and
// cut separately, so an entry in one does not belong to the entry at the same place in the other.
InspectorSourceDetail::Room InspectorSourceDetail::roomFor(const std::vector<QueuedSource>& sources)
{
    Room room;
    for (const QueuedSource& source : sources)
        if (std::optional<InspectorSourceDetail> detail = of(&source)) {
            room.fileNames.push_back(std::move(detail->fileName));
            room.sentences.push_back(std::move(detail->sentence));
        }
    for (std::vector<std::string>* texts : {&room.fileNames, &room.sentences}) {
        // Sorting brings equal texts together, which unique needs because it drops only
        // neighbouring repeats. It also makes the result independent of the queue's order, so
        // reordering the sources leaves an equal Room.
        std::sort(texts->begin(), texts->end());
        texts->erase(std::unique(texts->begin(), texts->end()), texts->end());
        // The longest texts are the tallest: the rest would only cost measuring.
        if (texts->size() > most) {
            // Of 70 different texts, the 64 longest stay and the 6 shortest go. Length is counted
            // in bytes, not in characters or drawn width. The stable sort keeps texts of equal
            // length in alphabetical order, so the cut falls in the same place each time.
            std::stable_sort(texts->begin(), texts->end(),
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
            texts->resize(most);
        }
    }
    return room;
}

} // namespace veltrane::direct
