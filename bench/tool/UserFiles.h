#pragma once
// The files a bench command is given, read as the application reads a user's
// file: only a regular file, opened without blocking, so a FIFO or a device
// named on the command line is refused at once instead of hanging the command.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veltrane::bench::userFiles {

// Each throws std::runtime_error "cannot read PATH: REASON" when the file is not
// a regular file or cannot be read.
std::vector<std::uint8_t> bytes(const std::filesystem::path& path);
std::string text(const std::filesystem::path& path);
// The SHA-256 of the file as lower-case hexadecimal, its bytes let go.
std::string sha256(const std::filesystem::path& path);

} // namespace veltrane::bench::userFiles
