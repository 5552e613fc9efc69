// Names already in an export folder: relative paths that keep every character of
// each name whatever form the folder was given in, links listed but not followed,
// and case folding by volume type.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Builds real folders on disk, lists them through existingOutputNames and compares the relative
// paths that come back. Listings are sorted first, because directory order is not fixed. Path
// arithmetic is tested apart from the disk with made-up absolute paths, and the case rule with
// made-up volume types. The locked-folder test does its walk in an unprivileged child process and
// gets the listing back as one string.
std::vector<std::string> sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Sub/a.jpg, a hidden file, and a link to a folder elsewhere that holds a file.
struct ExportFolder {
    // Must stay declared before folder, whose initialiser uses it.
    TemporaryDirectory base;
    fs::path folder = base / "Exports";

    // Linked lies inside the export folder and leads out of it, so following it would bring in
    // outside.jpg. Shortcut lies beside the folder and leads to it, which gives the tests a second
    // way in without adding an entry to the listing.
    ExportFolder()
    {
        fs::create_directories(folder / "Sub");
        writeFile(folder / "Sub" / "a.jpg", "jpeg");
        writeFile(folder / ".hidden", "");
        fs::create_directories(base / "Elsewhere");
        writeFile(base / "Elsewhere" / "outside.jpg", "jpeg");
        fs::create_directory_symlink(base / "Elsewhere", folder / "Linked");
        fs::create_directory_symlink(folder, base / "Shortcut");
    }
};

} // namespace

TEST(ExistingOutputNames, RelativePathsKeepEveryCharacterOfTheName)
{
    struct Case {
        const char* folder;
        const char* item;
        std::optional<std::string> relative;
    };
    // Both paths are brought to a standard form before they are compared: "/photos/x/../out"
    // becomes "/photos/out", and "/photos/out/../a.jpg" becomes "/photos/a.jpg", which is no
    // longer below the folder. The comparison has to go by whole components, or "/photos/outer"
    // would pass as lying inside "/photos/out".
    const std::vector<Case> cases = {
        {"/", "/Sub", "Sub"},
        {"/", "/Sub/a.jpg", "Sub/a.jpg"},
        {"/photos/out", "/photos/out/a.jpg", "a.jpg"},
        {"/photos/out/", "/photos/out/Sub/a.jpg", "Sub/a.jpg"},
        {"/photos/./out", "/photos/out/a.jpg", "a.jpg"},
        {"/photos/x/../out", "/photos/out/a.jpg", "a.jpg"},
        {"/photos/out", "/photos/out//Sub/./a.jpg", "Sub/a.jpg"},
        // Not below the folder: a sibling that shares its prefix, the folder itself, a parent.
        {"/photos/out", "/photos/outer/a.jpg", std::nullopt},
        {"/photos/out", "/photos/out", std::nullopt},
        {"/photos/out", "/photos/out/", std::nullopt},
        {"/photos/out", "/photos", std::nullopt},
        {"/photos/out", "/photos/out/../a.jpg", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(existingOutputNames::relativePath(c.folder, c.item), c.relative) << c.folder << " " << c.item;
}

TEST(ExistingOutputNames, StandardFormHasNoTrailingSeparator)
{
    EXPECT_EQ(existingOutputNames::standardised("/photos/out/"), fs::path("/photos/out"));
    EXPECT_EQ(existingOutputNames::standardised("/photos/./out/../out"), fs::path("/photos/out"));
    EXPECT_EQ(existingOutputNames::standardised("/"), fs::path("/"));
    // A relative path is resolved against the current directory, so the result is absolute.
    EXPECT_EQ(existingOutputNames::standardised("relative/out"), fs::current_path() / "relative/out");
}

TEST(ExistingOutputNames, ListsEveryItemHiddenOnesAndLinksWithoutFollowingThem)
{
    const ExportFolder fixture;
    // In byte order, as sorted() leaves them: "." comes before the capitals, and "Sub" before
    // "Sub/a.jpg". Linked appears as a name with nothing beneath it.
    const std::vector<std::string> expected{".hidden", "Linked", "Sub", "Sub/a.jpg"};
    // The folder as given, with a trailing separator, through a link, and with a detour.
    for (const fs::path& given : {fixture.folder, fs::path(fixture.folder.string() + "/"), fixture.base / "Shortcut",
                                  fixture.base / "Elsewhere" / ".." / "Exports"}) {
        // The volume type is passed in, so the result does not depend on which file system holds
        // the temporary folder's type name.
        const DestinationFacts facts = existingOutputNames::facts(given, "ext4");
        EXPECT_EQ(sorted(facts.existingRelativePaths), expected) << given;
        EXPECT_EQ(facts.folderPath, existingOutputNames::standardised(given).string()) << given;
        EXPECT_EQ(facts.folderPath.back() == '/', false) << given;
        EXPECT_EQ(facts.maxNameBytes, 255);
        EXPECT_TRUE(facts.caseSensitive);
    }
}

TEST(ExistingOutputNames, AFolderThatCannotBeWalkedGivesNoNames)
{
    const TemporaryDirectory base;
    // A missing folder, a plain file and an empty folder all give an empty list without throwing,
    // so a caller cannot tell them apart from the result.
    EXPECT_TRUE(existingOutputNames::walk(base / "missing").empty());
    writeFile(base / "file", "x");
    EXPECT_TRUE(existingOutputNames::walk(base / "file").empty());
    fs::create_directory(base / "empty");
    EXPECT_TRUE(existingOutputNames::walk(base / "empty").empty());
}

TEST(ExistingOutputNames, AFolderThatCannotBeReadIsListedAndTheWalkGoesOn)
{
    const TemporaryDirectory base;
    // The child runs without the owner's rights, so it needs the read and execute bits for others
    // to list the base folder at all.
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const char* name : {"A-locked", "B-open", "C-locked"}) {
        fs::create_directories(base / name / "inner");
        writeFile(base / name / "inner" / "a.jpg", "jpeg");
    }
    // With the bits for others gone, the child still sees this folder's name in its parent but
    // cannot list what is inside.
    fs::permissions(base / "A-locked", fs::perms::owner_all);
    fs::permissions(base / "C-locked", fs::perms::owner_all);
    // The walk needs a process without privileges because root reads folders whatever their mode.
    // Where such a child cannot be run, notRun holds the reason and the test is skipped.
    const veltrane::testing::ChildOutcome outcome = veltrane::testing::runUnprivileged([&] {
        std::string listed;
        for (const std::string& path : sorted(existingOutputNames::walk(base.path())))
            listed += path + ";";
        return listed;
    });
    if (!outcome.notRun.empty())
        GTEST_SKIP() << outcome.notRun;
    // The locked folders are named without their "inner", while B-open is listed to its full
    // depth.
    EXPECT_EQ(outcome.output, "A-locked;B-open;B-open/inner;B-open/inner/a.jpg;C-locked;");
}

TEST(ExistingOutputNames, CaseFoldingFollowsTheVolumeType)
{
    struct Case {
        std::optional<std::string> type;
        bool folderFolds;
        bool sensitive;
    };
    // Either sign is enough to make names case-insensitive: a folding volume type, as with vfat,
    // or a folder that folds by itself, as with ext4 and true. A type that could not be read also
    // counts as insensitive.
    const std::vector<Case> cases = {
        {"ext4", false, true},   {"xfs", false, true},        {"btrfs", false, true},  {"tmpfs", false, true},
        {"nfs4", false, true},   {"fuse.sshfs", false, true}, {"vfat", false, false},  {"msdos", false, false},
        {"exfat", false, false}, {"ntfs", false, false},      {"ntfs3", false, false}, {"cifs", false, false},
        {"smb3", false, false},  {"ext4", true, false},       {"f2fs", true, false},   {std::nullopt, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(existingOutputNames::caseSensitive(c.type, c.folderFolds), c.sensitive)
            << c.type.value_or("(unread)") << " " << c.folderFolds;
}

TEST(ExistingOutputNames, AnOrdinaryFolderDoesNotFoldCase)
{
    const TemporaryDirectory base;
    EXPECT_FALSE(existingOutputNames::folderFoldsCase(base.path()));
    EXPECT_FALSE(existingOutputNames::folderFoldsCase(base / "missing"));
    // The folder itself does not fold case, so this answer comes from the volume type alone.
    EXPECT_FALSE(existingOutputNames::facts(base.path(), "vfat").caseSensitive);
    EXPECT_FALSE(existingOutputNames::facts(base.path(), std::nullopt).caseSensitive);
}
