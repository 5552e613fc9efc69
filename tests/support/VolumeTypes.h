#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/system/FileSystemCalls.h"

namespace veltrane::testing {

// The system's file-system calls, except that the mount table names volumeType
// for the volume that holds folder (and knows no other); nothing makes the table unreadable.
std::shared_ptr<platform::FileSystemCalls> callsWithVolumeType(const std::filesystem::path& folder,
                                                               const std::optional<std::string>& volumeType);

} // namespace veltrane::testing
