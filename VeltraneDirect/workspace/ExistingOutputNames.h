#pragma once
// The names already in an export folder, which planning steers new outputs
// around: every item at every depth (folders and hidden files included), each
// as a path relative to the folder, and whether the folder's volume tells names
// apart by case.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/system/FileSystemCalls.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"

namespace veltrane::direct::existingOutputNames {

inline constexpr std::int64_t maxNameBytes = 255;

// Whether a volume of this mountinfo type tells "A.jpg" from "a.jpg". FAT,
// exFAT, NTFS and SMB shares fold case, and so does a folder carrying the
// kernel's case-folding attribute (ext4 and f2fs with casefold enabled). A type
// that could not be read counts as folding: a name that might collide is
// treated as taken.
[[nodiscard]] bool caseSensitive(const std::optional<std::string>& volumeType, bool folderFoldsCase);

// Whether the folder carries the case-folding attribute; false when it cannot be read.
[[nodiscard]] bool folderFoldsCase(const std::filesystem::path& folder);

// The standard form of a folder path: absolute, without "." and ".." and
// without a trailing separator (the root stays "/"). Links are not resolved.
std::filesystem::path standardised(const std::filesystem::path& folder);

// The item's path relative to the folder, both taken in standard form; none when
// the item is not strictly inside the folder.
std::optional<std::string> relativePath(const std::filesystem::path& folder, const std::filesystem::path& item);

// Every item below the folder, in the walk's order. No link is followed (a link
// is listed as an item) and unreadable folders are listed but not entered.
std::vector<std::string> walk(const std::filesystem::path& folder);
// The same through calls. Each folder is handed to enteringFolder (with its path
// relative to the folder, "" for the folder itself) before it is opened, so a
// watch set there misses nothing the walk does not see, and what it throws ends
// the walk with nothing left open; each name is prefixed
// with prefix (a folder's own relative path when a part of the tree is walked).
std::vector<std::string> walk(const std::filesystem::path& folder, platform::FileSystemCalls& calls,
                              const std::function<void(const std::string&)>& enteringFolder = {},
                              const std::string& prefix = {});

// The planner's facts for the folder, given the type of the volume it is on.
DestinationFacts facts(const std::filesystem::path& folder, const std::optional<std::string>& volumeType);

} // namespace veltrane::direct::existingOutputNames
