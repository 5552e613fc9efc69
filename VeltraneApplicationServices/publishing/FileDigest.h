#pragma once
// The SHA-256 fingerprint of a file or of bytes, always as 64 lower-case
// hexadecimal digits: the one text form in which sources and outputs are compared.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace veltrane {

namespace fileDigest {

inline constexpr std::string_view cannotRead = "File cannot be read.";
inline constexpr std::string_view permissionDenied = "File cannot be read: permission denied.";

// Reads the file in 1 MiB blocks. Only a regular file is read: a FIFO would
// block and a device would never end, so both are invalidInput, as is any
// failure to open or read; EACCES and EPERM are permissionDenied.
std::string sha256(const std::filesystem::path& fileURL);
std::string sha256(std::span<const std::uint8_t> bytes);

} // namespace fileDigest

} // namespace veltrane
