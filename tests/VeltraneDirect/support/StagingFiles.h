#pragma once
// The staging files a run left anywhere under a folder: what an export that
// ended, however it ended, must not leave behind.

#include <filesystem>
#include <vector>

namespace veltrane::direct::testing {

std::vector<std::filesystem::path> stagingFiles(const std::filesystem::path& folder);

} // namespace veltrane::direct::testing
