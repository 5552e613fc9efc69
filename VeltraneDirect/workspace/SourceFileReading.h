#pragma once
// Reading a user's source file whole off the main thread. The path may name
// anything by now (a FIFO whose reader would wait for ever, a device that never
// ends), so it is opened without blocking and read only when it is a regular file.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "Platform/imageio/ImageSource.h"

namespace veltrane::direct {

inline constexpr std::string_view fileNotReadMessage = "The file could not be read.";

struct RegularFileContents {
    platform::SharedBytes bytes;
    // The status of the file that was read, taken from the open descriptor.
    struct ::stat status { };
};

// Throws EngineError(invalidInput, fileNotReadMessage) when the path cannot be
// opened, is not a regular file, or cannot be read to its end.
RegularFileContents readRegularFile(const std::filesystem::path& path);

} // namespace veltrane::direct
