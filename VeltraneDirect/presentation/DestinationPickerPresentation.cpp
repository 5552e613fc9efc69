/*
 * Turns the preset registry, the export configuration and the plan into the picker's list, row
 * texts and changed configurations. A list is built in stages: the presets are filtered, their
 * platforms are collected and sorted, and each platform then gathers its presets from the filtered
 * list. Row texts are built from a preset's constraints one at a time, with the exact size kept
 * apart from the summary. Ticks and custom sizes work on a copy of the configuration, which is
 * returned for the caller to write; an empty result means there is nothing to write. No state is
 * held between calls.
 */
#include "VeltraneDirect/presentation/DestinationPickerPresentation.h"

#include <algorithm>
#include <type_traits>

#include "Platform/system/TextServices.h"
#include "VeltraneDirect/presentation/ByteCountText.h"
#include "VeltraneDirect/presentation/OutputTileContent.h"

namespace veltrane::direct::destinationPicker {

namespace {

constexpr std::string_view times = " × ";
constexpr std::string_view recommendedSuffix = " (recommended)";
constexpr std::string_view safeAreaText = "Safe area shown as guidance";
constexpr std::string_view summarySeparator = " · ";
constexpr std::string_view sizeOnly = "Size only";

using Requirement = PresetConstraint::Requirement;

// The workflow kind whose presets a workflow lists; none: every kind.
std::optional<DestinationPreset::Workflow> listedKind(Workflow workflow)
{
    // Without a default case the compiler can warn when a workflow is added and not placed here.
    // The last three leave the switch and return no kind, which visiblePresets reads as no filter
    // on kind.
    switch (workflow) {
    case Workflow::social:
        return DestinationPreset::Workflow::social;
    case Workflow::ecommerce:
        return DestinationPreset::Workflow::ecommerce;
    case Workflow::web:
        return DestinationPreset::Workflow::web;
    case Workflow::optimise:
    case Workflow::convert:
    case Workflow::metadata:
        break;
    }
    return std::nullopt;
}

std::string side(const std::optional<std::int64_t>& length)
{
    // An open side is still written out, so a maximum width of 1080 with no height limit reads "Up
    // to 1080 × any".
    return length ? std::to_string(*length) : std::string("any");
}

std::string requirementText(const Requirement& requirement)
{
    // The branches are chosen at compile time by the alternative's type. A new alternative without
    // its own branch still compiles and falls into the last one, giving an empty text, so add its
    // wording here.
    return std::visit(
        [](const auto& value) -> std::string {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, Requirement::MaxDimensions>) {
                return "Up to " + side(value.width) + std::string(times) + side(value.height);
            } else if constexpr (std::is_same_v<Value, Requirement::MinDimensions>) {
                return "At least " + side(value.width) + std::string(times) + side(value.height);
            } else if constexpr (std::is_same_v<Value, Requirement::MinLongestSide>) {
                return "Longest side at least " + std::to_string(value.pixels);
            } else if constexpr (std::is_same_v<Value, Requirement::AspectRatio>) {
                return std::to_string(value.width) + ":" + std::to_string(value.height);
            } else if constexpr (std::is_same_v<Value, Requirement::MaxBytes>) {
                return "At most " + byteCountText(value.bytes);
            } else if constexpr (std::is_same_v<Value, Requirement::AllowedFormats>) {
                std::string text;
                for (ImageFormat format : value.formats) {
                    // The separator goes in only once something has been written, so one format
                    // has no comma and an empty list gives an empty text.
                    if (!text.empty())
                        text += ", ";
                    text += OutputTileContent::formatText(format);
                }
                return text;
            } else if constexpr (std::is_same_v<Value, Requirement::SRGB>) {
                return "sRGB";
            } else if constexpr (std::is_same_v<Value, Requirement::Opaque>) {
                return "No transparency";
            } else {
                // Dimensions and the safe area are written by the caller.
                return {};
            }
        },
        requirement.value);
}

} // namespace

std::vector<const DestinationPreset*> visiblePresets(const PresetRegistry& registry, Workflow workflow,
                                                     std::string_view search)
{
    const std::optional<DestinationPreset::Workflow> kind = listedKind(workflow);
    // Folded once, as it is the same for every preset. Both sides of the comparison must go
    // through the same folding, or a search typed in another case would find nothing.
    const std::string foldedSearch = search.empty() ? std::string() : platform::textServices::caseFolded(search);
    std::vector<const DestinationPreset*> listed;
    for (const DestinationPreset& preset : registry.presets) {
        if (preset.retired || (kind && preset.workflow != *kind))
            continue;
        // Because platform and name are searched as one string, a search may span the two:
        // "shopify pro" finds platform "Shopify" with name "Product". A single space matches every
        // preset, since the joined text always contains one.
        if (!search.empty() &&
            platform::textServices::caseFolded(preset.platform + " " + preset.name).find(foldedSearch) == std::string::npos)
            continue;
        // The newest version is asked of the whole registry, not of the presets that passed the
        // filters. An older version that matches the search is therefore not listed in place of a
        // newer one that doesn't.
        if (registry.latestVersion(preset.id) != preset.version)
            continue;
        // The list holds pointers into registry.presets, so the registry must outlive it and its
        // presets must not be moved or reallocated meanwhile.
        listed.push_back(&preset);
    }
    return listed;
}

std::vector<std::string> visiblePlatforms(const std::vector<const DestinationPreset*>& presets)
{
    std::vector<std::string> platforms;
    for (const DestinationPreset* preset : presets)
        if (std::find(platforms.begin(), platforms.end(), preset->platform) == platforms.end())
            platforms.push_back(preset->platform);
    std::sort(platforms.begin(), platforms.end(), platform::textServices::lessByNFCCodePoints);
    return platforms;
}

std::vector<Section> sections(const PresetRegistry& registry, Workflow workflow, std::string_view search)
{
    const std::vector<const DestinationPreset*> listed = visiblePresets(registry, workflow, search);
    std::vector<Section> result;
    for (std::string& name : visiblePlatforms(listed)) {
        // The name is moved out of the temporary list, which the loop keeps alive, so from here on
        // only section.platform may be compared. No section ends up empty, because the platforms
        // come from these same listed presets.
        Section section{std::move(name), {}};
        for (const DestinationPreset* preset : listed)
            if (preset->platform == section.platform)
                section.presets.push_back(preset);
        result.push_back(std::move(section));
    }
    return result;
}

std::optional<std::string_view> emptyNote(const PresetRegistry& registry, std::size_t listedPresets)
{
    if (listedPresets > 0)
        return std::nullopt;
    // An empty registry and filters that let nothing through get different notes; a registry
    // holding only retired presets counts as the latter.
    return registry.presets.empty() ? noPresetsAvailable : noPresetMatches;
}

bool isSelected(const ExportConfiguration& configuration, const DestinationPreset& preset)
{
    // The version is part of the reference, so a configuration that holds version 1 of a preset
    // doesn't show version 2 as ticked.
    const DestinationReference reference = DestinationReference::preset(preset.id, preset.version);
    return std::find(configuration.destinations.begin(), configuration.destinations.end(), reference) !=
           configuration.destinations.end();
}

std::optional<ExportConfiguration> setSelected(const ExportConfiguration& configuration,
                                               const DestinationPreset& preset, bool selected)
{
    const DestinationReference reference = DestinationReference::preset(preset.id, preset.version);
    ExportConfiguration changed = configuration;
    if (selected) {
        if (isSelected(configuration, preset))
            return std::nullopt;
        changed.destinations.push_back(reference);
        return changed;
    }
    std::erase(changed.destinations, reference);
    return changed;
}

std::string customSizeID(std::int64_t width, std::int64_t height)
{
    return "custom-" + std::to_string(width) + "x" + std::to_string(height);
}

bool addEnabled(std::int64_t width, std::int64_t height) noexcept { return width >= 1 && height >= 1; }

std::optional<ExportConfiguration> addCustomSize(const ExportConfiguration& configuration, std::int64_t width,
                                                 std::int64_t height)
{
    if (!addEnabled(width, height))
        return std::nullopt;
    const std::string id = customSizeID(width, height);
    // The id is made from the two sides in order, so adding 1080 by 1350 twice is refused, while
    // 1350 by 1080 counts as another size.
    for (const DestinationReference& destination : configuration.destinations)
        if (const CustomDestination* custom = destination.customValue(); custom && custom->id == id)
            return std::nullopt;
    ExportConfiguration changed = configuration;
    changed.destinations.push_back(DestinationReference::custom(
        CustomDestination{id, std::to_string(width) + std::string(times) + std::to_string(height),
                          CustomDestination::Size::exact(width, height), std::nullopt, std::nullopt}));
    return changed;
}

std::string footerText(const ExportConfiguration& configuration, const ExportPlan& plan)
{
    return std::to_string(configuration.destinations.size()) + " selected · " + std::to_string(plan.counts.total) +
           " planned outputs";
}

std::optional<std::string> sizeText(const DestinationPreset& preset)
{
    // The search stops at the first exact size, and its level is not looked at.
    for (const PresetConstraint& constraint : preset.constraints)
        if (const auto* size = std::get_if<Requirement::Dimensions>(&constraint.requirement.value))
            return std::to_string(size->width) + std::string(times) + std::to_string(size->height);
    return std::nullopt;
}

std::optional<std::string> constraintText(const PresetConstraint& constraint)
{
    const Requirement& requirement = constraint.requirement;
    // Exact sizes and safe areas must be dealt with before requirementText is called, as it has no
    // wording for either and would return an empty text.
    if (std::holds_alternative<Requirement::Dimensions>(requirement.value))
        return std::nullopt;
    // The safe area is guidance by its very wording, so it never takes the suffix.
    if (std::holds_alternative<Requirement::SafeArea>(requirement.value))
        return std::string(safeAreaText);
    std::string text = requirementText(requirement);
    if (constraint.level != PresetConstraint::Level::mandatory)
        text += recommendedSuffix;
    return text;
}

std::string constraintSummary(const DestinationPreset& preset)
{
    std::string summary;
    for (const PresetConstraint& constraint : preset.constraints) {
        const std::optional<std::string> text = constraintText(constraint);
        // Skipped before the separator is added, so an exact size leaves no stray dot. An exact
        // size, a recommended sRGB and a mandatory opacity give "sRGB (recommended) · No
        // transparency".
        if (!text)
            continue;
        if (!summary.empty())
            summary += summarySeparator;
        summary += *text;
    }
    // Still empty when the preset has no constraints or only exact sizes.
    return summary.empty() ? std::string(sizeOnly) : summary;
}

RowContent rowContent(const DestinationPreset& preset)
{
    RowContent row{preset.name, sizeText(preset), constraintSummary(preset), std::nullopt, std::nullopt};
    if (const std::optional<PresetProvenance>& provenance = preset.provenance) {
        row.checked = "Checked " + provenance->verifiedOn + " against " + provenance->sourceTitle;
        row.tooltip = provenance->sourceURL;
        // The notes are appended to the text the tooltip already holds, so the source address has
        // to be assigned first.
        if (provenance->notes)
            *row.tooltip += "\n" + *provenance->notes;
    }
    return row;
}

} // namespace veltrane::direct::destinationPicker
