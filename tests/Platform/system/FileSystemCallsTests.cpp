/*
 * Runs the real system calls against a temporary folder, addressing entries by name relative to an
 * open directory descriptor. Creating and renaming must fail with EEXIST when the name is taken,
 * and leave what holds the name untouched.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "Platform/system/FileSystemCalls.h"
#include "tests/support/TemporaryDirectory.h"

using veltrane::platform::FileSystemCalls;
using veltrane::testing::readFile;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;

TEST(FileSystemCalls, ExclusiveCreateRefusesAnyExistingNameEvenADanglingLink)
{
    TemporaryDirectory folder;
    writeFile(folder / "taken", "old");
    // The link's target doesn't exist, so a check that follows links would take the name for free.
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    const auto calls = FileSystemCalls::system();
    const int directory = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    for (const char* name : {"taken", "dangling"}) {
        SCOPED_TRACE(name);
        // Cleared on each pass, so that the EEXIST seen below comes from this call and not from
        // the previous name.
        errno = 0;
        EXPECT_EQ(calls->createExclusive(directory, name, 0644), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    // Had the create followed the link, the file would have appeared here, at the link's target.
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    const int created = calls->createExclusive(directory, "fresh", 0600);
    ASSERT_GE(created, 0);
    EXPECT_EQ(std::filesystem::status(folder / "fresh").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::close(created);
    ::close(directory);
}

TEST(FileSystemCalls, RenameNeverReplacesAndReadDirectoryListsEveryEntry)
{
    TemporaryDirectory folder;
    writeFile(folder / "a", "first");
    writeFile(folder / "b", "second");
    const auto calls = FileSystemCalls::system();
    const int directory = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    errno = 0;
    EXPECT_EQ(calls->renameNoReplace(directory, "a", "b"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(folder / "b"), "second");
    EXPECT_EQ(calls->renameNoReplace(directory, "a", "c"), 0);
    EXPECT_EQ(readFile(folder / "c"), "first");

    std::filesystem::create_directory(folder / "sub");
    std::vector<FileSystemCalls::DirectoryEntry> entries;
    ASSERT_EQ(calls->readDirectory(directory, entries), 0);
    // A directory is read in no fixed order, so the names are compared as a set.
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.name);
    // "." and ".." are not reported, and "a" is gone because it was renamed to "c".
    EXPECT_EQ(names, (std::set<std::string>{"b", "c", "sub"}));
    ::close(directory);
}
