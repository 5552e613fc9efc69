#pragma once
// The planner's own plan of some sources under a configuration, for the
// presentation tests that check what a view says against a real plan.

#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"

namespace veltrane::direct::testing {

// No overrides, selection, decisions or measurements; a JPEG and a PNG system
// encoder (8 bits, and 8 or 16 with alpha); the built-in presets.
ExportPlan planOf(const std::vector<SourceFacts>& sources, const ExportConfiguration& configuration);

} // namespace veltrane::direct::testing
