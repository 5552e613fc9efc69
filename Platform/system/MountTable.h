#pragma once
// The kernel's table of mounts (/proc/self/mountinfo), read to learn which file
// system a folder lives on. statfs cannot name it: ext2, ext3 and ext4 share one
// magic number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform {

class MountTable {
public:
    struct Mount {
        std::uint32_t deviceMajor = 0;
        std::uint32_t deviceMinor = 0;
        std::string mountPoint;     // octal escapes (\040 for a space) decoded
        std::string fileSystemType; // "ext4", "tmpfs", "fuse.sshfs"
        std::string root;           // the folder of the file system mounted here, decoded
        std::string superOptions;   // the file system's own options ("rw,memory" for a v1 cgroup)
    };

    // Lines that do not have the mountinfo shape are skipped.
    static MountTable parse(std::string_view mountInfo);
    // The table as this process sees it; empty when it cannot be read.
    static std::optional<std::string> readCurrent();

    const std::vector<Mount>& mounts() const noexcept { return mounts_; }

    // The type of the mount with this device number; else (a Btrfs subvolume
    // reports a device of its own) the type of the longest mount point that holds
    // the resolved path, the later of equal ones since it covers the earlier.
    std::optional<std::string> fileSystemType(std::uint64_t device, std::string_view resolvedPath) const;

private:
    std::vector<Mount> mounts_;
};

} // namespace veltrane::platform
