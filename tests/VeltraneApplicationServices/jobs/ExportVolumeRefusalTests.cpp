/*
 * Checks which volume types an export may go to and what the user is told about the others. One
 * test maps type names to the phrase used in the message; the other runs the whole refusal through
 * an OutputPublisher whose calls report a chosen volume type, so no such volume has to be mounted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/jobs/ExportVolumeRefusal.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VolumeTypes.h"

using namespace veltrane;
using veltrane::testing::TemporaryDirectory;

TEST(ExportVolumeRefusal, NamesTheVolumeKindByTheMountTablesType)
{
    // Names are matched exactly, case included: "vfat" is known, while "VFAT" falls through to the
    // quoted form, as does the empty name. Each phrase brings its own article, because the message
    // puts it straight between "It is on" and "volume".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"exfat", "an exFAT"},
        {"vfat", "a FAT"},
        {"msdos", "a FAT"},
        {"cifs", "an SMB network"},
        {"smb3", "an SMB network"},
        {"smbfs", "an SMB network"},
        {"nfs", "an NFS network"},
        {"nfs4", "an NFS network"},
        {"davfs", "a WebDAV network"},
        {"fuse.davfs", "a WebDAV network"},
        {"afpfs", "an AFP network"},
        {"ntfs", "a “ntfs”"},
        {"fuse.sshfs", "a “fuse.sshfs”"},
        {"VFAT", "a “VFAT”"},
        {"", "a “”"},
    };
    for (const auto& [type, phrase] : cases)
        EXPECT_EQ(volumeKindPhrase(type), phrase) << type;
}

TEST(ExportVolumeRefusal, RefusesEveryVolumeTypeOutsideTheSupportedSet)
{
    TemporaryDirectory folder;
    const auto refusalOn = [&](const std::optional<std::string>& type) {
        // The folder asked about does not exist, while the type is set for its parent, so the
        // answer has to come from a folder that is already there.
        return exportVolumeRefusal(folder.path() / "not yet made",
                                   OutputPublisher(veltrane::testing::callsWithVolumeType(folder.path(), type)));
    };
    // No value means no refusal, so the export may go ahead.
    for (const char* supported : {"ext4", "xfs", "btrfs", "tmpfs", "apfs"})
        EXPECT_EQ(refusalOn(std::string(supported)), std::nullopt) << supported;
    EXPECT_EQ(refusalOn(std::string("exfat")),
              "Veltrane cannot export to this folder yet. It is on an exFAT volume, and Veltrane’s safe publishing has "
              "so far been validated only on local Linux file systems. Choose a folder on a local Linux file system "
              "such as ext4, XFS or Btrfs. Images on this volume can still be imported.");
    EXPECT_EQ(refusalOn(std::string("ntfs")),
              "Veltrane cannot export to this folder yet. It is on a “ntfs” volume, and Veltrane’s safe publishing "
              "has so far been validated only on local Linux file systems. Choose a folder on a local Linux file "
              "system such as ext4, XFS or Btrfs. Images on this volume can still be imported.");
    // An unknown type is refused too, with a message that names no volume kind.
    EXPECT_EQ(refusalOn(std::nullopt), "Veltrane could not examine the volume this folder is on. Choose another folder.");
}
