#pragma once
// The short title of each issue code, as state labels and the inspector's
// exception rows show it.

#include <string_view>

#include "VeltraneApplicationServices/reports/OutputState.h"

namespace veltrane::direct {

std::string_view issueShortTitle(ExportIssueCode code);

} // namespace veltrane::direct
