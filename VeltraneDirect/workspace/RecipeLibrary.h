#pragma once
// The recipes sheet's model of the user's saved recipes, over the recipe store, and
// the display labels of the format policy.

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ProductionRecipe.h"

namespace veltrane::direct {

// The proposed name when no recipe bears it, else the first of "proposed 2",
// "proposed 3", … that none bears, so a gap is filled before higher numbers.
// Names are equal when their NFC forms are: case, spaces and diacritics all count.
std::string uniqueName(std::string_view proposed, const std::vector<ProductionRecipe>& recipes);

namespace formatPolicy {

// "JPEG", "PNG", "WEBP", "HEIC", "TIFF" for a fixed format; "Per destination",
// "Automatic", "Same as source".
std::string_view label(const FormatPolicy& policy);

} // namespace formatPolicy

} // namespace veltrane::direct
