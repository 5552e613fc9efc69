#pragma once
// What the destination picker shows and writes: the built-in presets a
// workflow lists under a search text, grouped by platform; the texts of one
// preset's row; whether a preset is ticked and the configuration a tick,
// an untick or an added custom size writes; the footer and the note over an
// empty list. Everything is worked out from values; the picker writes the
// configurations returned here through the workspace model.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneDirect/workspace/WorkspaceField.h"

namespace veltrane::direct::destinationPicker {

inline constexpr std::string_view title = "Destinations";
inline constexpr std::string_view searchPlaceholder = "Search";
inline constexpr std::string_view customSizeSection = "Custom size";
inline constexpr std::string_view widthTitle = "Width";
inline constexpr std::string_view heightTitle = "Height";
inline constexpr std::string_view widthAccessibleName = "Width in pixels";
inline constexpr std::string_view heightAccessibleName = "Height in pixels";
inline constexpr std::string_view sizeSeparator = "×";
inline constexpr std::string_view pixelUnit = "px";
inline constexpr std::string_view addCustomSizeTitle = "Add Custom Size";
inline constexpr std::string_view doneTitle = "Done";
inline constexpr std::string_view noPresetMatches = "No preset matches.";
inline constexpr std::string_view noPresetsAvailable =
    "No verified presets are available yet. Add a custom size below.";
// Where the custom size's fields start on every presentation.
inline constexpr std::int64_t initialWidth = 1080;
inline constexpr std::int64_t initialHeight = 1080;

using Workflow = ProductionRecipe::Workflow;

// The presets the list shows, in catalogue order: not retired, of the
// workflow's own kind (every kind for Optimise, Convert and Metadata), holding
// the search text, and the newest active version of their id. The search text
// is taken as typed and found as one piece inside platform, a space and name,
// compared by locale-free case folding; accents count.
std::vector<const DestinationPreset*> visiblePresets(const PresetRegistry& registry, Workflow workflow,
                                                     std::string_view search);

// The distinct platforms of the listed presets, in code-point order, so
// upper-case names come first ("Shopify" before "eBay").
std::vector<std::string> visiblePlatforms(const std::vector<const DestinationPreset*>& presets);

// What the picker shows follows the workflow (its presets), the configuration
// (the chosen ones) and the plan (the footer's count).
inline constexpr std::array fieldsRead{WorkspaceField::workflow, WorkspaceField::configurations,
                                       WorkspaceField::plan};

// One section of the list: a platform and its listed presets in catalogue order.
struct Section {
    std::string platform;
    std::vector<const DestinationPreset*> presets;
};
std::vector<Section> sections(const PresetRegistry& registry, Workflow workflow, std::string_view search);

// The note above "Custom size" when nothing is listed; none while a preset is listed.
std::optional<std::string_view> emptyNote(const PresetRegistry& registry, std::size_t listedPresets);

// Whether the configuration references exactly this id and version.
[[nodiscard]] bool isSelected(const ExportConfiguration& configuration, const DestinationPreset& preset);

// The configuration to write when the row is ticked or unticked; none when
// nothing is to be written (ticking a preset already referenced). Ticking
// appends the reference; unticking removes every copy of it and is always
// written, also when there was none.
std::optional<ExportConfiguration> setSelected(const ExportConfiguration& configuration,
                                               const DestinationPreset& preset, bool selected);

// "custom-1080x1080".
std::string customSizeID(std::int64_t width, std::int64_t height);
// Whether "Add Custom Size" may be pressed: both sides at least 1.
[[nodiscard]] bool addEnabled(std::int64_t width, std::int64_t height) noexcept;
// The configuration with the exact custom size appended; none when a custom
// destination of that id is already there (presets are not compared) or the
// size may not be added.
std::optional<ExportConfiguration> addCustomSize(const ExportConfiguration& configuration, std::int64_t width,
                                                 std::int64_t height);

// "2 selected · 6 planned outputs": every destination of the configuration,
// whatever it is, and the plan's total.
std::string footerText(const ExportConfiguration& configuration, const ExportPlan& plan);

// The texts of one preset's row.
struct RowContent {
    std::string name;
    // The first exact size, "1080 × 1080"; none without one.
    std::optional<std::string> size;
    std::string summary;
    // "Checked 2026-05-01 against …" and its tooltip, the source address and
    // the notes on a line of their own; none without provenance.
    std::optional<std::string> checked;
    std::optional<std::string> tooltip;

    friend bool operator==(const RowContent&, const RowContent&) = default;
};

std::optional<std::string> sizeText(const DestinationPreset& preset);
// One constraint's text; none for an exact size, which the title line shows.
std::optional<std::string> constraintText(const PresetConstraint& constraint);
// The constraint texts joined by " · ", or "Size only".
std::string constraintSummary(const DestinationPreset& preset);
RowContent rowContent(const DestinationPreset& preset);

} // namespace veltrane::direct::destinationPicker
