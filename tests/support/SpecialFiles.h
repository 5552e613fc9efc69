#pragma once
// Paths that name something other than a regular file, for tests that every
// reader of a user's file refuses them promptly: a FIFO without a writer (whose
// blocking open would wait for ever), a device that never ends, a symbolic-link
// loop, a folder and a socket.

#include <filesystem>
#include <string>
#include <vector>

namespace veltrane::testing {

struct SpecialFile {
    std::string kind;
    std::filesystem::path path;
};

// Made inside folder (the device is /dev/zero itself); fails the current test
// when one cannot be made.
std::vector<SpecialFile> makeSpecialFiles(const std::filesystem::path& folder);

} // namespace veltrane::testing
