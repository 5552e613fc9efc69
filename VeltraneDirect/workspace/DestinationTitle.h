#pragma once
// The label of a destination in the inspector's list and the recipes sheet: a
// preset's platform and name, or a custom destination's name and size rule.

#include <string>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"

namespace veltrane::direct {

// A preset missing from the registry is named by its id and " (not available)".
// A custom name that only spells its size ("1080x1080", "400 × 400") gives way to
// the size text, so the size is not shown twice.
std::string destinationTitle(const DestinationReference& destination, const PresetRegistry& presets);

} // namespace veltrane::direct
