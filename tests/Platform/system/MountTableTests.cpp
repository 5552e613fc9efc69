#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include "Platform/system/MountTable.h"

using veltrane::platform::MountTable;

namespace {

// The shapes the kernel writes: optional fields before " - ", escaped paths, a Btrfs subvolume.
constexpr std::string_view sampleTable =
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=24682156k\n"
    "40 27 0:40 / /mnt/usb\\040stick rw,relatime shared:7 master:2 - vfat /dev/sdb1 rw\n"
    "41 27 0:41 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home\n"
    "42 27 0:42 / /srv/share rw - nfs4 server:/export rw\n"
    "43 42 0:43 / /srv/share rw - tmpfs tmpfs rw\n"
    "not a mount line\n"
    "44 27 0:44 / /broken rw\n";

std::uint64_t device(unsigned major, unsigned minor) { return makedev(major, minor); }

} // namespace

TEST(MountTable, ParsesFieldsAndDecodesEscapes)
{
    const MountTable table = MountTable::parse(sampleTable);
    ASSERT_EQ(table.mounts().size(), 6u);
    EXPECT_EQ(table.mounts()[0].deviceMajor, 254u);
    EXPECT_EQ(table.mounts()[0].fileSystemType, "ext4");
    EXPECT_EQ(table.mounts()[2].mountPoint, "/mnt/usb stick");
    EXPECT_EQ(table.mounts()[2].fileSystemType, "vfat");
}

TEST(MountTable, TypeByDeviceElseByLongestMountPoint)
{
    const MountTable table = MountTable::parse(sampleTable);
    struct Row {
        std::uint64_t device;
        std::string_view path;
        std::optional<std::string> type;
    };
    const Row rows[] = {
        {device(254, 0), "/home/user/Pictures", "ext4"}, // the device decides, not the path
        {device(0, 23), "/anywhere", "tmpfs"},
        {device(0, 40), "/mnt/usb stick/photos", "vfat"},
        // A subvolume's own device is in no line: the path decides.
        {device(0, 99), "/home/user", "btrfs"},
        {device(0, 99), "/homestead", "ext4"}, // "/home" does not hold "/homestead"
        {device(0, 99), "/mnt/usb stick", "vfat"},
        {device(0, 99), "/srv/share/x", "tmpfs"}, // the later of two mounts at one point covers the earlier
        {device(0, 99), "relative/path", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path));
        EXPECT_EQ(table.fileSystemType(row.device, row.path), row.type);
    }
    EXPECT_EQ(MountTable::parse("").fileSystemType(device(254, 0), "/"), std::nullopt);
}

TEST(MountTable, ReadsThisProcessTable)
{
    const auto text = MountTable::readCurrent();
    ASSERT_TRUE(text);
    EXPECT_FALSE(MountTable::parse(*text).mounts().empty());
}
