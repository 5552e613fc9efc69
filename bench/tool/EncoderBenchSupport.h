#pragma once
// Shared pieces of the encoder subcommands: a prepared reference straight from
// a decoded file, and writing an output that never replaces an existing file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "VeltraneEngine/ImageEncoding.h"
#include "VeltraneEngine/PreparedReference.h"

namespace veltrane::bench {

// Decodes frame 0 of a JPEG or PNG file as it is stored (no orientation turned).
PreparedReference referenceFromFile(const std::filesystem::path& path);

// Creates path exclusively and writes bytes; throws when it exists.
void writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The value after option name in args, or fallback.
std::string optionValue(const std::vector<std::string>& args, const std::string& name, const std::string& fallback);

} // namespace veltrane::bench
