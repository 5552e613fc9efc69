#pragma once
// Shared pieces of the encoder subcommands: a prepared reference straight from
// a decoded file, and writing an output that never replaces an existing file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "VeltraneEngine/encoding/ImageEncoding.h"
#include "VeltraneEngine/preparation/PreparedReference.h"

namespace veltrane::bench {

// A prepared reference of decoded pixels as they are stored (no orientation
// turned, orientation tag 1).
PreparedReference referenceOf(platform::PlatformImage image);

// Creates path exclusively and writes bytes; throws when it exists, and removes
// what it created when writing fails.
void writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Encodes reference with settings, writes the file to a new path and prints
// what was applied, the size and the encoding time as JSON. Returns 0.
int encodeAndReport(const ImageEncoding& encoder, const PreparedReference& reference, const EncodingSettings& settings,
                    const std::filesystem::path& output);

// The value after option name in args, or fallback.
std::string optionValue(const std::vector<std::string>& args, const std::string& name, const std::string& fallback);

// png-search IN OUT [--budget SECONDS]: the lossless PNG search on the pixels of
// the PNG file IN, written to OUT, with its candidate report. Returns the exit status.
int pngSearch(const std::vector<std::string>& args);

} // namespace veltrane::bench
