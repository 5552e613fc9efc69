/*
 * Walks a folder recursively and collects the entries whose names have the publisher's staging
 * shape; contents are not read, and a folder that cannot be opened throws.
 */
#include "tests/VeltraneDirect/support/StagingFiles.h"

#include "VeltraneApplicationServices/publishing/OutputPublisher.h"

namespace veltrane::direct::testing {

std::vector<std::filesystem::path> stagingFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (OutputPublisher::hasStagingShape(entry.path().filename().string()))
            found.push_back(entry.path());
    return found;
}

} // namespace veltrane::direct::testing
