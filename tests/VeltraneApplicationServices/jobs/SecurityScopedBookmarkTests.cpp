/*
 * Tests bookmarks that remember a folder by path and file identity, and the Bin folder rules that
 * help find one that was moved. A bookmark is made from a real folder, the folder is then changed
 * on disk, and resolving the saved bytes must give a location with a stale flag or throw an
 * EngineError. XDG_DATA_HOME points into a temporary folder, so the home Bin is found there and
 * not in the user's own data. Steps that need other rights or a fresh GLib run in a child process,
 * which reports back as a string.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/system/Trash.h"
#include "VeltraneApplicationServices/jobs/BinFolders.h"
#include "VeltraneApplicationServices/jobs/SecurityScopedBookmark.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::ScopedEnvironmentVariable;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace veltrane {
void PrintTo(const securityScopedBookmark::Resolved& resolved, std::ostream* out)
{
    *out << resolved.url << (resolved.isStale ? " (stale)" : "");
}
} // namespace veltrane

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the outcome into text so a test can compare success and failure alike. Only EngineError is
// caught; another exception type leaves the helper and fails the test by itself.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
        return "no error";
    } catch (const EngineError& error) {
        return error.description();
    }
}

const std::string resolutionRefused =
    "permissionDenied: The remembered location is no longer accessible. Choose it again.";

FileIdentity identityOf(const fs::path& path)
{
    // The struct keyword is needed because stat also names a function. The braces zero the result,
    // so a failed call, which does not end the test, still leaves defined values to read.
    struct ::stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return FileIdentity::of(status);
}

// A folder "Exports" in a parent folder, with the user's data (and so the home
// Bin) in a temporary folder too.
struct BookmarkFixture {
    TemporaryDirectory root;
    fs::path data = root / "data";
    fs::path parent = root / "parent";
    fs::path folder = parent / "Exports";
    // Declared after data because members are initialised in declaration order and the value is
    // taken from that path. Resolving must happen while the fixture lives, or the home Bin would
    // be looked for elsewhere.
    ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", data.string()};

    BookmarkFixture()
    {
        fs::create_directories(folder);
        fs::create_directories(data);
    }
};

} // namespace

TEST(SecurityScopedBookmark, TheBlobRecordsPathAndIdentityAndRefusesEveryOtherShape)
{
    const securityScopedBookmark::Contents contents{"/home/ada/Exports", FileIdentity{2049, 1234567}};
    const Bytes encoded = securityScopedBookmark::encode(contents);
    EXPECT_EQ(securityScopedBookmark::decode(encoded), contents);
    // The 17 characters of the magic fill bytes 0 to 16, which puts the version at byte 17, the
    // one the "version 2" case edits.
    EXPECT_EQ(std::string(encoded.begin(), encoded.begin() + 17), "veltrane.bookmark");

    const auto edited = [&](const std::function<void(Bytes&)>& edit) {
        Bytes bytes = encoded;
        edit(bytes);
        return bytes;
    };
    // The last three blobs come from encode itself: it writes a relative, NUL-bearing or empty
    // path without complaint, and decode is the one that must refuse it. "Header only" stops after
    // 41 bytes, where the path would begin. The NUL case passes the length 9 explicitly, since a
    // plain literal would end at the NUL after 7 characters.
    const std::vector<std::pair<std::string, Bytes>> refused{
        {"empty", {}},
        {"garbage", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"another magic", edited([](Bytes& bytes) { bytes[0] = 'W'; })},
        {"version 2", edited([](Bytes& bytes) { bytes[17] = 2; })},
        {"cut short", edited([](Bytes& bytes) { bytes.pop_back(); })},
        {"trailing byte", edited([](Bytes& bytes) { bytes.push_back('x'); })},
        {"header only", Bytes(encoded.begin(), encoded.begin() + 41)},
        {"relative path", securityScopedBookmark::encode({"home/ada", FileIdentity{1, 2}})},
        {"NUL in the path", securityScopedBookmark::encode({std::string("/home/a\0b", 9), FileIdentity{1, 2}})},
        {"empty path", securityScopedBookmark::encode({"", FileIdentity{1, 2}})},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_FALSE(securityScopedBookmark::decode(bytes)) << name;
        // Malformed bytes give the same message as a folder that is gone, so a caller cannot tell
        // the two apart from the error text.
        EXPECT_EQ(errorOf([&] { (void)securityScopedBookmark::resolve(bytes); }), resolutionRefused) << name;
    }
}

TEST(SecurityScopedBookmark, CreatingNeedsSomethingThatCanBeExamined)
{
    TemporaryDirectory root;
    const std::string refused = "permissionDenied: A bookmark could not be created for the selected location.";
    EXPECT_EQ(errorOf([&] { (void)securityScopedBookmark::bookmarkData(root / "absent"); }), refused);
    EXPECT_EQ(errorOf([&] { (void)securityScopedBookmark::bookmarkData(""); }), refused);

    // The path is kept absolute and lexically normal, without a trailing separator.
    fs::create_directories(root / "a" / "b");
    const auto decoded =
        securityScopedBookmark::decode(securityScopedBookmark::bookmarkData(root.path() / "a" / "." / "b" / ""));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->path, root / "a" / "b");
    EXPECT_EQ(decoded->identity, identityOf(root / "a" / "b"));

    // A folder behind one the user may not search; root would see through the permission bits.
    fs::create_directories(root / "locked" / "inside");
    // Others may pass through the temporary root but not through "locked", so the refusal comes
    // from that one folder. Without the execute bit on the root, the child would already fail one
    // level higher and the test would prove less.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(root / "locked", fs::perms::owner_all);
    const auto outcome = veltrane::testing::runUnprivileged([&] {
        return errorOf([&] { (void)securityScopedBookmark::bookmarkData(root / "locked" / "inside"); });
    });
    // No output means the child did not run, and the reason is then shown as a skip. The checks
    // above have already counted by this point.
    if (!outcome.output)
        GTEST_SKIP() << outcome.notRun;
    EXPECT_EQ(*outcome.output, refused);
}

TEST(SecurityScopedBookmark, ResolvesByPathThenByIdentity)
{
    struct Case {
        std::string name;
        // Changes the folder after it was bookmarked; returns where it should resolve ("" for a refusal).
        std::function<fs::path(BookmarkFixture&)> change;
        bool stale;
    };
    // A path that still exists wins, even if another folder or a plain file now sits there; the
    // differing identity only makes the result stale. When the path is gone, the identity is
    // looked for beside the old place and in the Bin, which finds "Renamed" and "Exports.2" but
    // not a folder moved to "elsewhere". In the last case the link leads to the right folder, yet
    // a link in the Bin does not count as the folder itself.
    const std::vector<Case> cases{
        {"unchanged", [](BookmarkFixture& f) { return f.folder; }, false},
        {"renamed in place",
         [](BookmarkFixture& f) {
             fs::rename(f.folder, f.parent / "Renamed");
             return f.parent / "Renamed";
         },
         true},
        {"another folder took its name, the old one still beside it",
         [](BookmarkFixture& f) {
             fs::rename(f.folder, f.parent / "Old");
             fs::create_directory(f.folder);
             return f.folder;
         },
         true},
        {"moved into the home Bin",
         [](BookmarkFixture& f) {
             fs::create_directories(f.data / "Trash" / "files");
             fs::rename(f.folder, f.data / "Trash" / "files" / "Exports.2");
             return f.data / "Trash" / "files" / "Exports.2";
         },
         true},
        {"replaced by a file",
         [](BookmarkFixture& f) {
             // Made before the folder goes, so it cannot take over the folder's inode number.
             veltrane::testing::writeFile(f.root / "file", "not a folder");
             fs::remove(f.folder);
             fs::rename(f.root / "file", f.folder);
             return f.folder;
         },
         true},
        {"removed",
         [](BookmarkFixture& f) {
             fs::remove(f.folder);
             return fs::path();
         },
         false},
        {"moved to another parent",
         [](BookmarkFixture& f) {
             fs::create_directory(f.root / "elsewhere");
             fs::rename(f.folder, f.root / "elsewhere" / "Exports");
             return fs::path();
         },
         false},
        {"a link to it in the Bin",
         [](BookmarkFixture& f) {
             fs::rename(f.folder, f.root / "kept");
             fs::create_directories(f.data / "Trash" / "files");
             fs::create_directory_symlink(f.root / "kept", f.data / "Trash" / "files" / "Exports");
             return fs::path();
         },
         false},
    };
    for (const Case& testCase : cases) {
        BookmarkFixture fixture;
        const Bytes data = securityScopedBookmark::bookmarkData(fixture.folder);
        const fs::path expected = testCase.change(fixture);
        // An empty path stands for a refusal, so the case's stale value is not looked at here.
        if (expected.empty()) {
            EXPECT_EQ(errorOf([&] { (void)securityScopedBookmark::resolve(data); }), resolutionRefused)
                << testCase.name;
            continue;
        }
        // Assigned inside the action so an unexpected refusal shows its message; the comparison
        // after it then sees a default value.
        securityScopedBookmark::Resolved resolved;
        EXPECT_EQ(errorOf([&] { resolved = securityScopedBookmark::resolve(data); }), "no error") << testCase.name;
        EXPECT_EQ(resolved, (securityScopedBookmark::Resolved{expected, testCase.stale})) << testCase.name;
    }
}

TEST(SecurityScopedBookmark, FindsAFolderTheBinTookThroughGio)
{
    BookmarkFixture fixture;
    const Bytes data = securityScopedBookmark::bookmarkData(fixture.folder);
    // GLib reads HOME and XDG_DATA_HOME once per process, so the move runs in a child of its own.
    const auto outcome = veltrane::testing::runInChild([&] {
        ::setenv("HOME", fixture.root.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", fixture.data.c_str(), 1);
        platform::trash::moveToTrash(fixture.folder);
        return std::string("moved");
    });
    // If the child did not run, its reason takes the place of the output and appears in the
    // failure message.
    ASSERT_EQ(outcome.output.value_or(outcome.notRun), "moved");
    const auto resolved = securityScopedBookmark::resolve(data);
    EXPECT_TRUE(resolved.isStale);
    // Only the folder is compared, so the test does not depend on the name the item is given in
    // the Bin.
    EXPECT_EQ(resolved.url.parent_path(), fixture.data / "Trash" / "files");
    EXPECT_TRUE(binFolders::contains(resolved.url));
}

TEST(BinFolders, AreTheHomeBinAndTheVolumeTopsOfTheItem)
{
    TemporaryDirectory root;
    const ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", (root / "data").string());
    const std::string uid = std::to_string(::getuid());

    const auto folders = binFolders::itemFolders(root.path(), static_cast<std::uint64_t>(identityOf(root.path()).device));
    ASSERT_GE(folders.size(), 3U);
    EXPECT_EQ(folders[0], root / "data" / "Trash" / "files");
    // Entry 0 is the home Bin; after it come pairs for one volume top, the shared .Trash first and
    // the per-user one second. Three steps up from /mnt/usb/.Trash/1000/files give /mnt/usb, from
    // which both names are rebuilt. The size check above guarantees at least one pair.
    for (std::size_t index = 1; index + 1 < folders.size(); index += 2) {
        const fs::path top = folders[index].parent_path().parent_path().parent_path();
        EXPECT_EQ(folders[index], top / ".Trash" / uid / "files");
        EXPECT_EQ(folders[index + 1], top / (".Trash-" + uid) / "files");
    }

    // A relative XDG_DATA_HOME is ignored, as the freedesktop rules say.
    const ScopedEnvironmentVariable relative("XDG_DATA_HOME", "relative/data");
    const ScopedEnvironmentVariable home("HOME", root.path().string());
    EXPECT_EQ(binFolders::userDataFolder(), root / ".local" / "share");
}

TEST(BinFolders, ContainsJudgesThePathsText)
{
    TemporaryDirectory root;
    const ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", (root / "data").string());
    const std::string uid = std::to_string(::getuid());
    // The /media and /home paths need not exist, because only the text is judged. Whole path
    // components must match, so "Trashcan" and ".Trashy" are outside, and a folder named Trash
    // counts only directly under the data folder. The Trash folder itself is inside. A per-user
    // Bin with another user's number, here the own one plus 1, is not.
    const std::vector<std::pair<fs::path, bool>> cases{
        {"/media/usb/.Trash/" + uid + "/files/Exports", true},
        {"/media/usb/.Trash-" + uid + "/files/Exports", true},
        {"/media/usb/.Trash-" + std::to_string(::getuid() + 1) + "/files/Exports", false},
        {root / "data" / "Trash" / "files" / "Exports", true},
        {root / "data" / "Trash", true},
        {root / "data" / "Trashcan" / "Exports", false},
        {root / "data" / "Exports" / "Trash", false},
        {"/home/ada/.Trashy/Exports", false},
        {"/home/ada/Pictures/Exports", false},
    };
    for (const auto& [path, inBin] : cases)
        EXPECT_EQ(binFolders::contains(path), inBin) << path;
}
