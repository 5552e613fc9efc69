/*
 * Builds the rows by walking through the recipe's configuration in a fixed order, with small
 * functions that turn single settings into words. Nothing is kept between calls. A row for a
 * setting that does not apply or is not set is left out and not shown empty, so the number of rows
 * differs between recipes and a row is found by its label, not by its position.
 */
#include "VeltraneDirect/presentation/RecipeSettingsSummary.h"

#include <algorithm>

#include "VeltraneDirect/presentation/ByteCountText.h"
#include "VeltraneDirect/presentation/FlattenChoice.h"
#include "VeltraneDirect/presentation/MetadataPolicyTitle.h"
#include "VeltraneDirect/presentation/OptimisationPolicyLabel.h"
#include "VeltraneDirect/workspace/RecipeLibrary.h"
#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane::direct {

namespace {

std::string destinationsText(const std::vector<DestinationReference>& destinations,
                             const DestinationTitle& destinationTitle, std::optional<std::size_t> lines)
{
    if (destinations.empty())
        return "None";
    // Without a limit the whole list is shown. Five destinations with a limit of 3 give listed = 3
    // and a last line "and 2 more"; a limit of 0 skips the loop and leaves "and 5 more" with no
    // line break before it.
    const std::size_t listed = std::min(destinations.size(), lines.value_or(destinations.size()));
    std::string text;
    for (std::size_t index = 0; index < listed; ++index) {
        if (!text.empty())
            text += '\n';
        text += destinationTitle(destinations[index]);
    }
    if (listed < destinations.size())
        text += (text.empty() ? "and " : "\nand ") +
                numberText::integer(static_cast<std::int64_t>(destinations.size() - listed)) + " more";
    return text;
}

std::string_view fitText(FitMode fit) { return fit == FitMode::fill ? "Fill (crop)" : "Fit (letterbox)"; }

std::string_view upscalingText(UpscalingPolicy upscaling)
{
    return upscaling == UpscalingPolicy::permitted ? "Permitted" : "Never";
}

// Each word's first letter in capitals and every other letter small, as the
// colour policy's case name is shown: "convertToSRGB" reads "Converttosrgb".
std::string capitalised(std::string_view text)
{
    std::string result(text);
    bool wordStart = true;
    for (char& c : result) {
        // std::toupper and std::tolower are undefined for negative values other than EOF, which a
        // plain char can hold above 0x7F, so the byte is made unsigned first.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte == '\t' || byte == '\n') {
            wordStart = true;
            continue;
        }
        // Bytes of a multi-byte UTF-8 character stay as they are but still end the word's start:
        // in "éa" the "a" stays small.
        if (byte < 0x80)
            c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = false;
    }
    return result;
}

std::string_view transparencyText(const std::optional<RGBColour>& flattenBackground)
{
    switch (flattenChoice(flattenBackground)) {
    case FlattenChoice::white:
        return "Flatten onto white";
    case FlattenChoice::black:
        return "Flatten onto black";
    case FlattenChoice::none:
        break;
    }
    return "Keep (block JPEG)";
}

std::string_view metadataText(const std::optional<MetadataPolicy>& metadata)
{
    if (!metadata)
        return "Not carried";
    return metadataPolicy::title(*metadata);
}

std::string_view foldersText(FolderOrganisation folders)
{
    // `perDestination` leaves the switch instead of returning, so the last line serves both it and
    // a value outside the enumeration.
    switch (folders) {
    case FolderOrganisation::perSource:
        return "Per source";
    case FolderOrganisation::single:
        return "Single folder";
    case FolderOrganisation::perDestination:
        break;
    }
    return "Per destination";
}

// Planning never replaces an existing file, so `replace` numbers like `unique`.
std::string_view collisionsText(CollisionPolicy collisions)
{
    return collisions == CollisionPolicy::skip ? "Skip" : "Add a number";
}

std::string packageText(const PackageLimit& limit)
{
    std::string text;
    if (limit.maxFiles)
        text = "at most " + numberText::integer(*limit.maxFiles) + " files";
    if (limit.maxTotalBytes) {
        // The comma is needed only between two limits: 20 files and 5 MB read "at most 20 files,
        // at most 5 MB in all", while either limit alone stands without one.
        if (!text.empty())
            text += ", ";
        text += "at most " + byteCountText(*limit.maxTotalBytes) + " in all";
    }
    return text;
}

} // namespace

std::vector<SummaryRow> settingsSummary(const ProductionRecipe& recipe, const DestinationTitle& destinationTitle,
                                        std::optional<std::size_t> destinationLines)
{
    const ExportConfiguration& configuration = recipe.configuration;
    std::vector<SummaryRow> rows;
    const auto add = [&rows](std::string_view label, std::string value) {
        rows.push_back(SummaryRow{std::string(label), std::move(value)});
    };
    add("Destinations", destinationsText(configuration.destinations, destinationTitle, destinationLines));
    if (recipe.workflow != ProductionRecipe::Workflow::metadata) {
        add("Fit", std::string(fitText(configuration.fit)));
        add("Upscaling", std::string(upscalingText(configuration.upscaling)));
        add("Format", std::string(formatPolicy::label(configuration.format)));
        add("Quality", optimisationPolicy::label(configuration.optimisation));
        add("Colour", capitalised(rawValue(configuration.colour)));
        add("Transparency", std::string(transparencyText(configuration.flattenBackground)));
    }
    add("Metadata", std::string(metadataText(configuration.metadata)));
    add("Names", configuration.naming);
    add("Folders", std::string(foldersText(configuration.folders)));
    add("Existing names", std::string(collisionsText(configuration.collisions)));
    if (configuration.byteLimit)
        add("Size limit per file", byteCountText(*configuration.byteLimit));
    if (configuration.packageLimit)
        add("Package", packageText(*configuration.packageLimit));
    // Unset counts as off, and an explicit false gives no row either.
    if (configuration.backgroundRemoval.value_or(false))
        add("Background Removal", "On (each image reviewed before export)");
    // An unset scope adds no row, so the grid does not claim a choice the recipe leaves open.
    if (configuration.sourceScope)
        add("Images", *configuration.sourceScope == SourceScope::selectedImage ? "Selected image" : "Every image");
    return rows;
}

} // namespace veltrane::direct
