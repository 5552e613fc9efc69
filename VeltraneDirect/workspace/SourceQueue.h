#pragma once
// The work behind the import queue that runs off the main thread: finding the
// image files under what the user gave, reading the file status that tells one
// file from another, reading a queued source into planner facts, and saving
// pasted image data under a name nothing else holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/publishing/FileIdentity.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct::sourceQueue {

// Natural order of paths: runs of digits compare by value, everything else by
// case-folded code points, so "a2" comes before "a10" whatever the locale.
[[nodiscard]] bool naturalLess(std::string_view left, std::string_view right);

// One file found for an import, with the identity of the file it names.
struct Candidate {
    std::filesystem::path path;
    FileIdentity identity;
};

// What the given paths hold, in natural order: a folder gives the regular image
// files below it (no link followed, nothing whose name starts with a full stop,
// images told by their extension); anything else is taken as it is. A path
// whose status cannot be read is left out without a word.
std::vector<Candidate> findCandidates(const std::vector<std::filesystem::path>& paths);

// Whether a file found in a folder walk is an image by its name.
[[nodiscard]] bool isImageFileName(const std::filesystem::path& path);

// Reading one source: its facts and its size, or the error that ended it.
struct ReadOutcome {
    std::variant<SourceFacts, EngineError> result;
    std::optional<std::int64_t> fileSize;
    // The inspection's sentence on an embedded colour profile the colours are
    // not read with; none when there is no such profile.
    std::optional<std::string> profileWarning;
};

// Reads the file once (refusing anything but a regular file, opened without
// blocking) and inspects, reads metadata from and fingerprints those bytes.
ReadOutcome readSource(const ConversionService& service, const QueuedSource& source);

// The folder pasted images are kept in: $XDG_DATA_HOME/Veltrane/Pasted.
std::filesystem::path defaultPastedFolder();

enum class PastedImageType { png, tiff };

// Writes data as "Pasted image N.png" (or .tiff) in folder, made 0700 when
// missing, with N from firstSequence upwards until a name is free; a file is
// never overwritten. None when nothing could be written.
std::optional<std::filesystem::path> writePastedImage(const std::filesystem::path& folder,
                                                      std::int64_t firstSequence, PastedImageType type,
                                                      std::span<const std::uint8_t> data);

} // namespace veltrane::direct::sourceQueue
