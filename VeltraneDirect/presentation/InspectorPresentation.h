#pragma once
// What the inspector shows of the current workflow's export settings and of
// its plan, and the edits its controls make. Every edit changes one field of a
// configuration and leaves the rest as it was; whoever calls one writes the
// whole configuration back to the model.
//
// A picker names some of the values its field can hold. A stored value that no
// option names (a recipe's HEIC format or fixed quality, a "replace" policy) is
// shown as such and never rewritten: only the user's choice replaces it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneDirect/workspace/ActiveRecipe.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

// The inspector's sections, in the order they stand.
enum class InspectorSection { recipe, plan, destinations, output, backgroundRemoval, names, exceptions };

// One picker over one field of the configuration.
struct InspectorPicker {
    std::string_view title;
    // Shown as the picker's tooltip; empty when it has none.
    std::string_view help;
    std::span<const std::string_view> options;
    // The option that names the configuration's value; −1 when none does.
    int (*selectedIndex)(const ExportConfiguration& configuration);
    // The configuration with this picker's field set to the option's value and
    // nothing else changed; an index that names no option changes nothing.
    ExportConfiguration (*apply)(ExportConfiguration configuration, int index);
    // What the picker shows while no option names the value; empty for nothing.
    std::string (*unnamedValue)(const ExportConfiguration& configuration);
};

// One switch over one field of the configuration.
struct InspectorToggle {
    std::string_view title;
    bool (*isOn)(const ExportConfiguration& configuration);
    ExportConfiguration (*apply)(ExportConfiguration configuration, bool on);
};

namespace inspectorControls {

// "Images" (Web assets only): the plan's source scope, "Every image" when none is stored.
extern const InspectorPicker images;
// "Format": same as source, automatic, JPEG, PNG, WebP; no per-destination, HEIC or TIFF.
extern const InspectorPicker format;
// "Quality": intelligent, maximum quality, lossless; no fixed quality or target size.
extern const InspectorPicker quality;
extern const InspectorPicker fit;
// "Permit upscaling": on only for `permitted`; on stores permitted, off prohibited.
extern const InspectorToggle permitUpscaling;
// "Transparency": the flatten colour read as a FlattenChoice, so any colour but
// exact white or black shows as keeping transparency, and stays stored.
extern const InspectorPicker transparency;
// "Metadata": no policy shows as Clean; a choice always stores one.
extern const InspectorPicker metadata;
extern const InspectorPicker folders;
// "Existing names": add a number or skip; never replace.
extern const InspectorPicker existingNames;

} // namespace inspectorControls

// A picker as the inspector shows it now.
struct PickerState {
    int selected = -1;
    // Shown while selected is −1.
    std::string unnamedValue;

    static PickerState of(const InspectorPicker& picker, const ExportConfiguration& configuration);

    friend bool operator==(const PickerState&, const PickerState&) = default;
};

// One figure of the Plan section.
struct PlanRow {
    // "Needs review", "Blocked", "Skipped" and "Not supported", shown only when not nought.
    static constexpr std::size_t occasionalKinds = 4;

    std::string label;
    std::int64_t value = 0;
    // One of the occasional rows; the format rows are not.
    bool occasional = false;

    // Plain decimal digits, no grouping.
    std::string valueText() const;

    friend bool operator==(const PlanRow&, const PlanRow&) = default;
};

// One destination of the configuration, identified by its position in the list.
struct DestinationRow {
    std::size_t position = 0;
    DestinationReference reference;
    std::string title;

    // "Remove " and the title: the remove button's accessible name.
    std::string removeLabel() const;

    friend bool operator==(const DestinationRow&, const DestinationRow&) = default;
};

using DestinationTitleOf = std::function<std::string(const DestinationReference&)>;

struct InspectorContent {
    static constexpr std::string_view inUseLabel = "In use";
    static constexpr std::string_view noRecipe = "None";
    static constexpr std::string_view recipesButton = "Recipes…";
    // The shortcut belongs to the menu command; the button has none.
    static constexpr std::string_view recipesHelp = "Save, use, import and export production recipes (Ctrl+Shift+R)";
    static constexpr std::string_view chooseDestinationsButton = "Choose Destinations…";
    static constexpr std::string_view chooseDestinationsHelp = "Verified presets and custom sizes";
    static constexpr std::string_view patternLabel = "Pattern";
    static constexpr std::string_view patternHelp = "Tokens: {name} {destination} {w} {h} {n} {format}";
    // Above the Plan section's rows while they count a plan about to be replaced.
    static constexpr std::string_view planUpdatingNote = "Updating the plan…";

    std::vector<InspectorSection> sections;
    std::string inUse;
    std::vector<PlanRow> plan;
    // A newer plan is being made.
    bool planUpdating = false;
    bool showsChooseDestinations = true;
    // The Images picker, in Web assets only.
    std::optional<PickerState> images;
    // Format, quality, fit, upscaling and transparency; all but Metadata.
    bool showsImageSettings = true;
    PickerState format;
    PickerState quality;
    PickerState fit;
    bool permitsUpscaling = false;
    PickerState transparency;
    // What padding and a removed background become, shown under the Transparency picker.
    std::string transparencyOutcome;
    // Under the Fit picker: the destinations whose own fit overrules it; empty when none does.
    std::string fitNote;
    // The notes each Fit option would show, so the note's room stays as the fit is changed.
    std::vector<std::string> fitNoteRoom;
    PickerState metadata;
    std::string pattern;
    PickerState folders;
    PickerState existingNames;

    friend bool operator==(const InspectorContent&, const InspectorContent&) = default;

    using Field = WorkspaceModel::Field;
    static constexpr std::array fieldsRead{Field::workflow, Field::configurations, Field::plan, Field::preflight,
                                           Field::activeRecipes, Field::planning};
    static InspectorContent of(ProductionRecipe::Workflow workflow, const ExportConfiguration& configuration,
                               const ExportPlan& plan, const PreflightReport& preflight,
                               const std::optional<ActiveRecipe>& activeRecipe, const PresetRegistry& presets,
                               bool planning = false);

    // "Recipe", "Plan", "Destinations", "Output", "Background Removal", "Names", "Exceptions".
    static std::string_view title(InspectorSection section);
    // Background Removal only in Ecommerce; Exceptions only while the report
    // holds an exception or a conflict; the others always.
    static std::vector<InspectorSection> sectionsShown(ProductionRecipe::Workflow workflow,
                                                       const PreflightReport& preflight);
    // Outputs and Exportable always; Needs review, Blocked, Skipped and Not
    // supported from 1; then one row per format in the plan's order.
    static std::vector<PlanRow> planRows(const ExportPlan& plan);
    // What the plan makes of padding and a removed background in each format: a
    // flatten colour fills them (and any transparency) in every format; with Keep,
    // PNG and WebP keep them transparent and JPEG pads with the workflow's canvas
    // or, where that is transparent, is blocked.
    static std::string transparencyOutcomeOf(const ExportConfiguration& configuration);
    // The preset destinations with an exact size whose own fit the plan uses instead
    // of the configuration's, named with that fit ("Instagram · Post, square uses
    // Fill (crop)…"); empty when there are none. A custom size has no fit of its own.
    static std::string fitNoteOf(const ExportConfiguration& configuration, const PresetRegistry& presets);

    // The configuration without the destination at position, but only while
    // that position still holds reference: a row made before the list changed
    // must not remove another destination. None when it does not.
    static std::optional<ExportConfiguration> removingDestination(ExportConfiguration configuration,
                                                                  std::size_t position,
                                                                  const DestinationReference& reference);
    static ExportConfiguration withPattern(ExportConfiguration configuration, std::string pattern);
};

// The selected source, when it cannot be exported, told whole above the
// settings: its file name and the sentence its sidebar row cuts, in the row's
// words, symbol and tint. None unless exactly one queued source is selected
// and it is not supported, could not be read or has gone from its path, or it
// exports but is read without its colour profile: then the inspection's
// sentence on that profile, as a warning.
struct InspectorSourceDetail {
    static constexpr std::string_view title = "Source";

    std::string fileName;
    std::string_view symbol;
    std::string_view tint;
    std::string sentence;

    friend bool operator==(const InspectorSourceDetail&, const InspectorSourceDetail&) = default;

    using Field = WorkspaceModel::Field;
    static constexpr std::array fieldsRead{Field::sources, Field::selection};
    static std::optional<InspectorSourceDetail> of(const QueuedSource* selected);

    // What the detail keeps room for while any queued source has a detail:
    // each such source's file name and sentence, each text once, so that selecting
    // one after a source that reads well moves nothing below. Empty while no
    // source has one (no room is kept). At most `most` texts of each, the longest.
    struct Room {
        std::vector<std::string> fileNames;
        std::vector<std::string> sentences;
        [[nodiscard]] bool empty() const noexcept { return fileNames.empty(); }
        friend bool operator==(const Room&, const Room&) = default;
    };
    static constexpr std::size_t most = 64;
    static Room roomFor(const std::vector<QueuedSource>& sources);
};

// The Destinations section's list, apart from the rest of the inspector: it is
// made again only when the workflow or the configurations are written, and a
// view remakes it only when the destinations themselves changed. A recipe may
// hold tens of thousands, so the list shares the configuration it was made from
// and makes a row, title and all, only when asked for it.
struct InspectorDestinations {
    // Never changed once made; none for an empty list.
    std::shared_ptr<const ExportConfiguration> configuration;
    DestinationTitleOf destinationTitle;
    // The rows' remove controls act (not in Metadata).
    bool removable = true;

    using Field = WorkspaceModel::Field;
    static constexpr std::array fieldsRead{Field::workflow, Field::configurations};
    static InspectorDestinations of(ProductionRecipe::Workflow workflow,
                                    std::shared_ptr<const ExportConfiguration> configuration,
                                    DestinationTitleOf destinationTitle);

    std::size_t size() const noexcept { return configuration ? configuration->destinations.size() : 0; }
    // The row at a position below size().
    DestinationRow row(std::size_t position) const;
    // Whether the rows stand for these destinations, in this order.
    [[nodiscard]] bool listsDestinations(const std::vector<DestinationReference>& destinations) const;
};

} // namespace veltrane::direct
