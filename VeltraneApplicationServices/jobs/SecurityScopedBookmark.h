#pragma once
// Remembering a user-chosen folder across launches. A bookmark records where the
// folder was and which folder it was (device and inode), so that a folder
// renamed in place or moved to the Bin is still found, and one replaced by
// another folder of the same name is told apart (the bookmark is then stale and
// should be made again from where it resolved).
//
// The bytes are a versioned blob, little-endian:
//   "veltrane.bookmark" (17 bytes), version u32 = 1, device u64, inode u64,
//   path length u32, the path's bytes (absolute, no NUL).
// Nothing follows the path; any other shape is not a bookmark.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/publishing/FileIdentity.h"

namespace veltrane {

namespace securityScopedBookmark {

inline constexpr std::string_view magic = "veltrane.bookmark";
inline constexpr std::uint32_t version = 1;

inline constexpr std::string_view creationRefused = "A bookmark could not be created for the selected location.";
inline constexpr std::string_view resolutionRefused =
    "The remembered location is no longer accessible. Choose it again.";

struct Resolved {
    std::filesystem::path url;
    // The bookmark no longer describes what it resolved to; make it again from url.
    bool isStale = false;
    friend bool operator==(const Resolved&, const Resolved&) = default;
};

// What a bookmark holds, once read.
struct Contents {
    std::filesystem::path path;
    FileIdentity identity;
    friend bool operator==(const Contents&, const Contents&) = default;
};

// The bookmark of what is at url now (links followed, the path made absolute
// and lexically normal). Throws permissionDenied (creationRefused, no context)
// when nothing can be examined there.
std::vector<std::uint8_t> bookmarkData(const std::filesystem::path& url);

// Where the bookmarked item is now, in this order: the same item at the
// recorded path; another folder at that path (stale); the same item among the
// old parent folder's entries or in one of the Bin folders (stale); anything
// else still at the path (stale), so its caller can say what became of it.
// Throws permissionDenied (resolutionRefused, no context) for bytes that are
// no bookmark and for an item found nowhere. Starts no access.
Resolved resolve(std::span<const std::uint8_t> data);

// The blob's two directions; decode refuses any other shape with nothing.
std::vector<std::uint8_t> encode(const Contents& contents);
std::optional<Contents> decode(std::span<const std::uint8_t> data);

} // namespace securityScopedBookmark

} // namespace veltrane
