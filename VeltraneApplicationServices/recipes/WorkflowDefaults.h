#pragma once
// The export configuration each workflow starts with before the user or a recipe
// changes it. A window copies these; the table itself never changes.

#include <map>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"

namespace veltrane {

// Exactly one entry per workflow, built once on first use; safe from any thread.
const std::map<ProductionRecipe::Workflow, ExportConfiguration>& defaultConfigurations();

// The entry of one workflow.
const ExportConfiguration& defaultConfiguration(ProductionRecipe::Workflow workflow);

} // namespace veltrane
