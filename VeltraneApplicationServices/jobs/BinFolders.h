#pragma once
// Where the user's Bin (the freedesktop Trash) keeps trashed items: the home
// Bin under the user's data folder, and on other volumes a shared ".Trash/UID"
// or a private ".Trash-UID" folder at the volume's top. The environment is read
// on every call, so a test may point XDG_DATA_HOME elsewhere.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace veltrane::binFolders {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::filesystem::path userDataFolder();

// The folders whose entries are trashed items ("…/files") that could hold an item
// that lived at path on the volume with this device number: the home Bin, then
// each volume top's shared and private Bin. The folders need not exist.
std::vector<std::filesystem::path> itemFolders(const std::filesystem::path& path, std::uint64_t device);

// Whether the path lies in a Bin: a component ".Trash" or ".Trash-<this user's id>",
// or a place below the home Bin. Judged on the path's text alone.
[[nodiscard]] bool contains(const std::filesystem::path& path);

} // namespace veltrane::binFolders
