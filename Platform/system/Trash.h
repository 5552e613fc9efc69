#pragma once
// Moving a file to the user's Bin (the freedesktop Trash) through GIO, so that it can
// be restored; never a deletion.

#include <filesystem>
#include <string>

namespace veltrane::platform {

namespace trash {

// Throws PlatformError(ioFailure) with GIO's reason when the file was not moved.
void moveToTrash(const std::filesystem::path& file);

} // namespace trash

} // namespace veltrane::platform
