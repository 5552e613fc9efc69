#include "VeltraneDirect/workspace/ExistingOutputNames.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace veltrane::direct::existingOutputNames {

namespace fs = std::filesystem;

bool caseSensitive(const std::optional<std::string>& volumeType, bool folderFoldsCase)
{
    static constexpr std::array<std::string_view, 7> foldingTypes{"vfat",  "msdos", "exfat", "ntfs",
                                                                  "ntfs3", "cifs",  "smb3"};
    if (!volumeType || folderFoldsCase)
        return false;
    for (const std::string_view type : foldingTypes)
        if (*volumeType == type)
            return false;
    return true;
}

bool folderFoldsCase(const fs::path& folder)
{
    // O_NONBLOCK: the path is the user's and could name a FIFO by now.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0; // the kernel reads and writes an int, whatever the request's declared size
    const bool read = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(descriptor);
    return read && (flags & FS_CASEFOLD_FL) != 0;
}

fs::path standardised(const fs::path& folder)
{
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error)
        absolute = folder;
    fs::path normal = absolute.lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename())
        normal = normal.parent_path();
    return normal;
}

namespace {

// Both paths already in standard form; items from a walk of the folder always are.
std::optional<std::string> relativeToStandard(const fs::path& folder, const fs::path& item)
{
    const fs::path relative = item.lexically_relative(folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return relative.string();
}

} // namespace

std::optional<std::string> relativePath(const fs::path& folder, const fs::path& item)
{
    return relativeToStandard(standardised(folder), standardised(item));
}

std::vector<std::string> walk(const fs::path& folder)
{
    return walk(folder, *platform::FileSystemCalls::system());
}

std::vector<std::string> walk(const fs::path& folder, platform::FileSystemCalls& calls,
                              const std::function<void(const std::string&)>& enteringFolder, const std::string& prefix)
{
    // Folders still to read, depth first by an explicit stack (a deep tree costs
    // no stack of calls), each opened only when its turn comes (a wide one holds
    // no descriptor per waiting folder).
    const std::string root = standardised(folder).string();
    std::vector<std::string> paths;
    std::vector<std::string> pending{std::string()};
    std::vector<platform::FileSystemCalls::DirectoryEntry> entries;
    std::vector<std::string> inner;
    bool first = true;
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        const std::string path = current.empty() ? root : root + "/" + current;
        const std::string named = current.empty() ? prefix : prefix.empty() ? current : prefix + "/" + current;
        if (enteringFolder)
            enteringFolder(named);
        // The folder itself may be reached through a link; nothing below it is.
        const int descriptor =
            calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (first ? 0 : O_NOFOLLOW));
        if (descriptor < 0) {
            if (first)
                return paths;
            continue;
        }
        first = false;
        entries.clear();
        inner.clear();
        (void)calls.readDirectory(descriptor, entries);
        for (const platform::FileSystemCalls::DirectoryEntry& entry : entries) {
            bool isFolder = entry.type == DT_DIR;
            if (entry.type == DT_UNKNOWN) {
                struct ::stat status {};
                isFolder = calls.fstatat(descriptor, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(status.st_mode);
            }
            std::string relative = current.empty() ? entry.name : current + "/" + entry.name;
            if (isFolder)
                inner.push_back(relative);
            paths.push_back(named.empty() ? std::move(relative) : named + "/" + entry.name);
        }
        (void)calls.close(descriptor);
        // Reversed, so the stack reads them in the folder's order.
        pending.insert(pending.end(), std::make_move_iterator(inner.rbegin()), std::make_move_iterator(inner.rend()));
    }
    return paths;
}

DestinationFacts facts(const fs::path& folder, const std::optional<std::string>& volumeType)
{
    const fs::path root = standardised(folder);
    return DestinationFacts{root.string(), walk(root), caseSensitive(volumeType, folderFoldsCase(root)), maxNameBytes};
}

} // namespace veltrane::direct::existingOutputNames
