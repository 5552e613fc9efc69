/*
 * Builds the table of starting export configurations, keyed by workflow. buildDefaults lists the
 * values that differ between workflows, and configurationOf adds the ones they share. The first
 * call of defaultConfigurations fills a static table, and defaultConfiguration looks up its entry
 * in that same table, so both hand out references into one object and not copies.
 */
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrane {
namespace {

using Workflow = ProductionRecipe::Workflow;

// The single destination of the optimise, convert and metadata workflows. Its last two fields stay
// unset.
DestinationReference originalSize()
{
    return DestinationReference::custom(CustomDestination{
        "original", "Original size", CustomDestination::Size::original(), std::nullopt, std::nullopt});
}

// A hero image bounded in width, the link-share preset, and a square thumbnail.
std::vector<DestinationReference> webDestinations()
{
    // The hero has a width bound only, which is enough for recipeValidator, as it asks for at
    // least one bound. The preset is tied to version 1: when the registry has a later one,
    // validate reports an update and leaves the reference as it is.
    return {
        DestinationReference::custom(CustomDestination{
            "hero", "Hero", CustomDestination::Size::bounded(2400, std::nullopt), std::nullopt, std::nullopt}),
        DestinationReference::preset("meta.link-share.image", 1),
        DestinationReference::custom(CustomDestination{
            "thumbnail", "Thumbnail", CustomDestination::Size::exact(400, 400), std::nullopt, std::nullopt}),
    };
}

// The fields that differ between workflows; the rest are the same for all six.
struct WorkflowValues {
    // The entries in buildDefaults fill these members by position, so a change to their order or
    // number must be carried through all six. The list is empty for social and ecommerce, and
    // validate reports a blocking finding for a recipe that still has none.
    std::vector<DestinationReference> destinations;
    FitMode fit;
    CanvasBackground background;
    FormatPolicy format;
    OptimisationPolicy optimisation;
    MetadataPolicy metadata;
    // True for the metadata workflow alone.
    bool metadataOnly;
    // Separate from the canvas background: convert has a transparent canvas and still flattens on
    // white. It is set for the two workflows fixed to JPEG, a format without transparency.
    std::optional<RGBColour> flattenBackground;
    // Workflows with one destination use "{name}"; the others add "{destination}", so that the
    // outputs of one source can be told apart.
    std::string naming;
    FolderOrganisation folders;
    // Only web sets this.
    std::optional<SourceScope> sourceScope;
};

// Takes the values by value, so the destination list and the naming pattern can be moved out of
// them instead of copied.
ExportConfiguration configurationOf(WorkflowValues values)
{
    // What is spelled out here, such as no upscaling and unique names on collision, holds for
    // every workflow. To let one of them differ, the value has to become a member of
    // WorkflowValues.
    ExportConfiguration configuration(std::move(values.destinations), values.fit, std::nullopt,
                                      UpscalingPolicy::prohibited, EdgeInsets::zero(), values.background, values.format,
                                      ColourPolicy::preserve, values.optimisation, values.metadata, values.metadataOnly,
                                      values.flattenBackground, std::move(values.naming), values.folders,
                                      CollisionPolicy::unique, std::nullopt, std::nullopt);
    // The scope is not among the constructor's arguments, so it is assigned afterwards, also when
    // it is empty.
    configuration.sourceScope = values.sourceScope;
    return configuration;
}

// emplace keeps the first entry for a key and silently ignores a later one, so a repeated workflow
// would not replace its earlier values. A new workflow needs an entry here, or
// defaultConfiguration throws for it.
std::map<Workflow, ExportConfiguration> buildDefaults()
{
    const RGBColour white = RGBColour::white();
    std::map<Workflow, ExportConfiguration> table;
    table.emplace(Workflow::optimise, configurationOf({{originalSize()},
                                                       FitMode::fill,
                                                       CanvasBackground::transparent(),
                                                       FormatPolicy::sameAsSource(),
                                                       OptimisationPolicy::intelligent(),
                                                       MetadataPolicy::privacy,
                                                       false,
                                                       std::nullopt,
                                                       "{name}",
                                                       FolderOrganisation::single,
                                                       std::nullopt}));
    // The inner empty braces are the destination list, which starts without entries here and for
    // ecommerce.
    table.emplace(Workflow::social, configurationOf({{},
                                                     FitMode::fill,
                                                     CanvasBackground::transparent(),
                                                     FormatPolicy::automatic(),
                                                     OptimisationPolicy::intelligent(),
                                                     MetadataPolicy::privacy,
                                                     false,
                                                     std::nullopt,
                                                     "{name}-{destination}",
                                                     FolderOrganisation::perDestination,
                                                     std::nullopt}));
    table.emplace(Workflow::ecommerce, configurationOf({{},
                                                        FitMode::fit,
                                                        CanvasBackground::colour(white),
                                                        FormatPolicy::fixed(ImageFormat::jpeg),
                                                        OptimisationPolicy::intelligent(),
                                                        MetadataPolicy::clean,
                                                        false,
                                                        white,
                                                        "{name}-{destination}",
                                                        FolderOrganisation::perDestination,
                                                        std::nullopt}));
    table.emplace(Workflow::web, configurationOf({webDestinations(), FitMode::fill, CanvasBackground::transparent(),
                                                  FormatPolicy::automatic(), OptimisationPolicy::intelligent(),
                                                  MetadataPolicy::clean, false, std::nullopt, "{name}-{destination}",
                                                  FolderOrganisation::perSource, SourceScope::selectedImage}));
    table.emplace(Workflow::convert, configurationOf({{originalSize()},
                                                      FitMode::fill,
                                                      CanvasBackground::transparent(),
                                                      FormatPolicy::fixed(ImageFormat::jpeg),
                                                      OptimisationPolicy::maximumQuality(),
                                                      MetadataPolicy::privacy,
                                                      false,
                                                      white,
                                                      "{name}",
                                                      FolderOrganisation::single,
                                                      std::nullopt}));
    // Keeps the source's format and pairs the lossless policy with the metadata-only flag, the one
    // entry to do so.
    table.emplace(Workflow::metadata, configurationOf({{originalSize()},
                                                       FitMode::fill,
                                                       CanvasBackground::transparent(),
                                                       FormatPolicy::sameAsSource(),
                                                       OptimisationPolicy::lossless(),
                                                       MetadataPolicy::privacy,
                                                       true,
                                                       std::nullopt,
                                                       "{name}",
                                                       FolderOrganisation::single,
                                                       std::nullopt}));
    return table;
}

} // namespace

const std::map<Workflow, ExportConfiguration>& defaultConfigurations()
{
    // Being local to the function, the table is also ready for a caller that runs while another
    // source file's globals are initialised. If building it throws, the next call tries again.
    static const std::map<Workflow, ExportConfiguration> table = buildDefaults();
    return table;
}

// at throws std::out_of_range for a workflow without an entry. The reference stays valid until the
// static table is destroyed at program exit.
const ExportConfiguration& defaultConfiguration(Workflow workflow) { return defaultConfigurations().at(workflow); }

} // namespace veltrane
