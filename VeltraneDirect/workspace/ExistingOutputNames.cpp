#include "VeltraneDirect/workspace/ExistingOutputNames.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
    const fs::path root = standardised(folder);
    std::vector<std::string> paths;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error))
        if (std::optional<std::string> relative = relativeToStandard(root, it->path()))
            paths.push_back(std::move(*relative));
    return paths;
}

DestinationFacts facts(const fs::path& folder, const std::optional<std::string>& volumeType)
{
    const fs::path root = standardised(folder);
    return DestinationFacts{root.string(), walk(root), caseSensitive(volumeType, folderFoldsCase(root)), maxNameBytes};
}

} // namespace veltrane::direct::existingOutputNames
