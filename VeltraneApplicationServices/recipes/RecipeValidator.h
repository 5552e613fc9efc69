#pragma once
// The checks a recipe goes through before it is used or imported, and a scan of a
// recipe document for data that belongs to one machine or one batch.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"

namespace veltrane::recipeValidator {

// The findings in the order of the rules; empty when the recipe passes.
std::vector<RecipeIssue> validate(const ProductionRecipe& recipe, const PresetRegistry& registry,
                                  const std::vector<EncoderDescriptor>& encoders);

// The configuration to plan the recipe with: presets this registry lacks are
// left out, never replaced, and reported as one notice among the findings.
std::pair<ExportConfiguration, std::vector<RecipeIssue>> configurationFor(
    const ProductionRecipe& recipe, const PresetRegistry& registry, const std::vector<EncoderDescriptor>& encoders);

// One text per place in the JSON that holds machine- or image-specific data.
std::vector<std::string> portabilityFindings(std::string_view documentBytes);

namespace recipeText {
inline constexpr std::string_view noDestinations = "The recipe has no destinations.";
inline constexpr std::string_view presetMissing =
    "A destination preset does not exist in this version of Veltrane; it is left out, not replaced.";
inline constexpr std::string_view presetRetired =
    "A destination preset is retired and will be removed in a later version.";
inline constexpr std::string_view presetUpdate = "A newer version of a destination preset is available.";
inline constexpr std::string_view emptyPattern = "The file name pattern is empty.";
inline constexpr std::string_view unknownTokens = "The file name pattern has unknown tokens: ";
inline constexpr std::string_view formatUnavailable = " cannot be produced on this system.";
inline constexpr std::string_view targetSize = "The target size must be positive.";
inline constexpr std::string_view quality = "The encoder quality must be above 0 and at most 1.";
inline constexpr std::string_view byteLimit = "The byte limit must be positive.";
inline constexpr std::string_view packageLimits = "Package limits must be positive.";
inline constexpr std::string_view customSize = "A custom destination size is out of range.";
inline constexpr std::string_view customBounds = "A custom destination's bounds are out of range.";
inline constexpr std::string_view customBytes = "A custom destination's byte limit must be positive.";
inline constexpr std::string_view flattenColour = "The flatten colour is out of range.";
inline constexpr std::string_view oneLeftOut =
    "One destination is not available in this version of Veltrane and was left out. Nothing was substituted.";
inline constexpr std::string_view manyLeftOut =
    " destinations are not available in this version of Veltrane and were left out. Nothing was substituted.";
} // namespace recipeText

} // namespace veltrane::recipeValidator
