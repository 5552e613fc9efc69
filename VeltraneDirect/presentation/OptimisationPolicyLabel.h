#pragma once
// The display label of an optimisation policy, wherever the window names one:
// "Lossless", "Maximum quality", "Intelligent", "Fixed quality 80",
// "Target size 4.2 MB".

#include <string>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"

namespace veltrane::direct::optimisationPolicy {

std::string label(const OptimisationPolicy& policy);

} // namespace veltrane::direct::optimisationPolicy
