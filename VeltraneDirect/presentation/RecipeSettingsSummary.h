#pragma once
// A recipe's settings as the ordered label and value texts of the recipes
// sheet's detail grid.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"

namespace veltrane::direct {

struct SummaryRow {
    std::string label;
    std::string value;

    friend bool operator==(const SummaryRow&, const SummaryRow&) = default;
};

using DestinationTitle = std::function<std::string(const DestinationReference&)>;

// Destinations, then (except for Metadata recipes) fit, upscaling, format,
// quality, colour and transparency, then metadata, names, folders and existing
// names, then the rows of the limits, background removal and source scope that
// are set. No two rows share a label. Destination titles are joined by line
// breaks, one a line; with destinationLines, at most that many, then a line
// "and N more": a grid that shows three lines need not title, convert and lay
// out all of a recipe's 50,000 destinations on the main thread.
std::vector<SummaryRow> settingsSummary(const ProductionRecipe& recipe, const DestinationTitle& destinationTitle,
                                        std::optional<std::size_t> destinationLines = std::nullopt);

} // namespace veltrane::direct
