/*
 * Builds the Bin folders' paths from the environment, the user's id and the mount table.
 * itemFolders puts the home Bin first, then adds a pair of folders for each volume top found;
 * contains needs no mount table and compares names. Nothing is cached between calls.
 */
#include "VeltraneApplicationServices/jobs/BinFolders.h"

#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/system/MountTable.h"

namespace veltrane::binFolders {

namespace fs = std::filesystem;

namespace {

fs::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    // The entry lives in storage that getpwuid reuses; returning copies the folder into a path of
    // its own.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

fs::path homeBin() { return userDataFolder() / "Trash"; }

std::string userId() { return std::to_string(::getuid()); }

// Compares whole components: "/mnt/ab" against "/mnt/a" gives "../ab" and is outside, though the
// text starts alike. The folder itself gives "." and counts as within.
bool lexicallyWithin(const fs::path& path, const fs::path& folder)
{
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The tops of the volumes that held the item: every mount of its device, else
// (a Btrfs subvolume has a device number of its own) the deepest mount holding the path.
std::vector<fs::path> volumeTops(const fs::path& path, std::uint64_t device)
{
    const std::optional<std::string> text = platform::MountTable::readCurrent();
    // Without a mount table itemFolders still returns the home Bin.
    if (!text)
        return {};
    const platform::MountTable table = platform::MountTable::parse(*text);
    std::vector<fs::path> tops;
    for (const platform::MountTable::Mount& mount : table.mounts())
        if (::makedev(mount.deviceMajor, mount.deviceMinor) == device)
            tops.emplace_back(mount.mountPoint);
    if (!tops.empty())
        return tops;
    std::optional<fs::path> deepest;
    for (const platform::MountTable::Mount& mount : table.mounts()) {
        const fs::path top(mount.mountPoint);
        // Mounts holding the same path are nested, so the longer is the deeper: for "/home/u/x",
        // "/home" beats "/". On a tie the later entry wins.
        if ((top == "/" || lexicallyWithin(path, top)) && (!deepest || top.string().size() >= deepest->string().size()))
            deepest = top;
    }
    if (deepest)
        tops.push_back(*deepest);
    return tops;
}

} // namespace

fs::path userDataFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    return homeFolder() / ".local" / "share";
}

std::vector<fs::path> itemFolders(const fs::path& path, std::uint64_t device)
{
    std::vector<fs::path> folders{homeBin() / "files"};
    for (const fs::path& top : volumeTops(path, device)) {
        folders.push_back(top / ".Trash" / userId() / "files");
        folders.push_back(top / (".Trash-" + userId()) / "files");
    }
    return folders;
}

bool contains(const fs::path& path)
{
    const std::string privateBin = ".Trash-" + userId();
    for (const fs::path& component : path)
        if (component == ".Trash" || component == privateBin)
            return true;
    // The home Bin is named "Trash" without a dot, so the loop above misses it.
    return lexicallyWithin(path, homeBin());
}

} // namespace veltrane::binFolders
