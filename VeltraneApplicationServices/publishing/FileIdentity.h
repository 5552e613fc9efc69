#pragma once
// A file or folder recognised by device and inode, whatever its name.

#include <sys/stat.h>

#include <compare>
#include <cstdint>

namespace veltrane {

struct FileIdentity {
    std::int64_t device = 0;
    std::uint64_t inode = 0;

    static FileIdentity of(const struct ::stat& status)
    {
        return FileIdentity{static_cast<std::int64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    }

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

} // namespace veltrane
