// The default export folder across launches: resolution on real folders (renamed,
// replaced, trashed, on a refused volume), a stale bookmark refreshed only for a
// usable folder, no access left open, and remembering that stores all or nothing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/system/Trash.h"
#include "VeltraneApplicationServices/jobs/SecurityScopedBookmark.h"
#include "VeltraneDirect/workspace/DefaultFolderState.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VolumeTypes.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::direct::testing::MemoryPreferenceStore;
using veltrane::testing::ScopedEnvironmentVariable;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace veltrane::direct {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// DefaultFolderState. Failed comparisons then show the state as JSON.
void PrintTo(const DefaultFolderState& state, std::ostream* out) { *out << state.toJson().dump(); }
} // namespace veltrane::direct

namespace {

const QString bookmarkKey = preferenceKeys::defaultExportFolderBookmark;
const QString pathKey = preferenceKeys::defaultExportFolderPath;

// The bare refusal text. Resolving reports it as it is, while remembering throws it with
// "invalidRequest: " in front and an issue tag behind.
std::string fatRefusal()
{
    return "Veltrane cannot export to this folder yet. It is on a FAT volume, and Veltrane’s safe publishing has so "
           "far been validated only on local Linux file systems. Choose a folder on a local Linux file system such "
           "as ext4, XFS or Btrfs. Images on this volume can still be imported.";
}

// Turns an outcome into text that can be compared whole. Only EngineError is caught; another
// exception leaves this function and fails the test.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
        return "no error";
    } catch (const EngineError& error) {
        return error.description();
    }
}

// Grants like the application's provider and remembers the most accesses open at once.
class CountingAccess : public ScopedAccessProvider {
public:
    std::int64_t mostOpen = 0;

protected:
    bool grants(const fs::path& url) override
    {
        const bool granted = ScopedAccessProvider::grants(url);
        // balance() does not yet count the access being granted here, hence the added 1: a first
        // grant at balance 0 records 1, and a refused one adds nothing.
        mostOpen = std::max(mostOpen, balance() + (granted ? 1 : 0));
        return granted;
    }
};

// A folder "Exports" in "parent", with the user's data (and so the home Bin) in
// the same temporary folder.
struct Launches {
    // Declaration order matters: the paths are built from root, dataHome from data, and services
    // from access. Destruction runs backwards, so the environment variable is put back before the
    // temporary folder goes.
    TemporaryDirectory root;
    fs::path data = root / "data";
    fs::path parent = root / "parent";
    fs::path folder = parent / "Exports";
    ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", data.string()};
    MemoryPreferenceStore store;
    std::shared_ptr<CountingAccess> access = std::make_shared<CountingAccess>();
    DefaultFolderServices services{OutputPublisher(), access};

    Launches()
    {
        fs::create_directories(folder);
        fs::create_directories(data);
    }

    void remember() { rememberDefaultFolder(store, folder, services); }

    // Moves the folder to the Bin as the file manager would, in a child because
    // GLib reads HOME and XDG_DATA_HOME once per process.
    void moveToBin()
    {
        const auto outcome = veltrane::testing::runInChild([&] {
            ::setenv("HOME", root.path().c_str(), 1);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            platform::trash::moveToTrash(folder);
            return std::string("moved");
        });
        // If the child did not run, notRun takes the place of the output, so the failure shows the
        // reason. An ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ(outcome.output.value_or(outcome.notRun), "moved");
        ASSERT_FALSE(fs::exists(folder));
    }

    // Replaces the folder by a file of the same name; the file is made first, so it
    // cannot take over the folder's inode number.
    void replaceByFile()
    {
        veltrane::testing::writeFile(root / "file", "not a folder");
        fs::remove(folder);
        fs::rename(root / "file", folder);
    }

    // Only the publisher's view of the volume changes; the disk does not. Call it after
    // remember(), which would otherwise refuse the folder and throw.
    void refuseVolume() { services.publisher = OutputPublisher(veltrane::testing::callsWithVolumeType(root.path(), "vfat")); }
};

} // namespace

TEST(DefaultFolderState, ResolvesFromWhatIsStoredAndWhatIsOnDisk)
{
    // One row of the table: prepare sets up the store and disk and returns the state that
    // resolving must then give.
    struct Case {
        std::string name;
        // Prepares the store and the disk; returns the expected state.
        std::function<DefaultFolderState(Launches&)> prepare;
        // Whether the stored bookmark is replaced by one of the folder as it is now.
        bool rewritten = false;
    };
    const std::vector<Case> cases{
        {"nothing stored", [](Launches&) { return DefaultFolderState::notSet(); }},
        {"a path without a bookmark",
         [](Launches& l) {
             // The bookmark decides whether a folder is set; a path alone counts as nothing
             // stored.
             l.store.setString(pathKey, QString::fromStdString(l.folder.string()));
             return DefaultFolderState::notSet();
         }},
        {"a bookmark stored as text",
         [](Launches& l) {
             // storeRaw puts text where bytes belong. A value of the wrong type reads as not set,
             // whereas bytes that make no bookmark, as in the next case, read as a folder not
             // found.
             l.store.storeRaw(bookmarkKey, QString("veltrane.bookmark"));
             return DefaultFolderState::notSet();
         }},
        {"garbage bytes",
         [](Launches& l) {
             // The length is given because the data starts with a zero byte, at which a plain C
             // string would end: 2 bytes and the 7 letters of "garbage" make 9.
             l.store.setBytes(bookmarkKey, QByteArray("\x00\x01garbage", 9));
             return DefaultFolderState::unavailable(std::string(defaultFolderNotFoundMessage));
         }},
        {"unchanged",
         [](Launches& l) {
             l.remember();
             return DefaultFolderState::available(l.folder);
         }},
        {"renamed in place",
         [](Launches& l) {
             l.remember();
             fs::rename(l.folder, l.parent / "Renamed");
             // The bookmark follows the folder to its new name, and the second argument is the
             // stored path it was moved from.
             return DefaultFolderState::available(l.parent / "Renamed", l.folder.string());
         },
         true},
        {"another folder took its name",
         [](Launches& l) {
             l.remember();
             fs::rename(l.folder, l.root / "Old");
             fs::create_directory(l.folder);
             // The folder now at the stored path wins over the original, which lives on as "Old".
             // No move is reported, but the bookmark is rewritten to fit the new folder.
             return DefaultFolderState::available(l.folder);
         },
         true},
        {"replaced by a file",
         [](Launches& l) {
             l.remember();
             l.replaceByFile();
             // Something still has the name but is no folder, so the message differs from that of
             // the removed folder below.
             return DefaultFolderState::unavailable(std::string(defaultFolderGoneMessage));
         }},
        {"removed",
         [](Launches& l) {
             l.remember();
             fs::remove(l.folder);
             return DefaultFolderState::unavailable(std::string(defaultFolderNotFoundMessage));
         }},
        {"moved to the Bin",
         [](Launches& l) {
             l.remember();
             l.moveToBin();
             return DefaultFolderState::unavailable(std::string(defaultFolderInBinMessage));
         }},
        {"on a FAT volume",
         [](Launches& l) {
             l.remember();
             l.refuseVolume();
             return DefaultFolderState::unavailable(fatRefusal());
         }},
        {"renamed on a FAT volume",
         [](Launches& l) {
             l.remember();
             fs::rename(l.folder, l.parent / "Renamed");
             l.refuseVolume();
             // The renamed folder would call for a new bookmark, but its volume is refused, so the
             // stored one must stay and rewritten keeps its default of false.
             return DefaultFolderState::unavailable(fatRefusal());
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets its own folders, store and access counter, so nothing carries over from
        // the case before.
        Launches launches;
        const DefaultFolderState expected = testCase.prepare(launches);
        // Taken after prepare, which writes to the store itself, so that only changes made by
        // resolving show up below.
        const std::optional<QByteArray> bookmarkBefore = launches.store.bytes(bookmarkKey);
        const std::optional<QString> pathBefore = launches.store.string(pathKey);

        EXPECT_EQ(resolveDefaultFolder(launches.store, launches.services), expected);

        // Whatever access resolving opened must be closed again, in the failing cases too. The
        // peak is checked as at most 1, because a case with nothing stored need not open one.
        EXPECT_EQ(launches.access->balance(), 0);
        EXPECT_LE(launches.access->mostOpen, 1);
        // The path stays even where the bookmark is rewritten. After a rename it still says
        // "Exports" while the new bookmark leads to "Renamed", and that difference lets later
        // launches report the move.
        EXPECT_EQ(launches.store.string(pathKey), pathBefore);
        const std::optional<QByteArray> bookmarkAfter = launches.store.bytes(bookmarkKey);
        if (!testCase.rewritten) {
            EXPECT_EQ(bookmarkAfter, bookmarkBefore);
            continue;
        }
        ASSERT_TRUE(bookmarkAfter);
        EXPECT_NE(bookmarkAfter, bookmarkBefore);
        // Each case marked rewritten expects an available folder; with another state std::get
        // would throw.
        const auto& folder = std::get<DefaultFolderState::Available>(expected.value).url;
        // Resolves the new bookmark by itself, without the stored path, to show that it leads to
        // the folder under its present name.
        EXPECT_EQ(securityScopedBookmark::resolve(std::span(reinterpret_cast<const std::uint8_t*>(bookmarkAfter->data()),
                                                            static_cast<std::size_t>(bookmarkAfter->size()))),
                  (securityScopedBookmark::Resolved{folder, false}));
        // The next launch finds it as it is, and still reports the move.
        EXPECT_EQ(resolveDefaultFolder(launches.store, launches.services), expected);
    }
}

TEST(DefaultFolderState, RememberingStoresTheBookmarkAndTheStandardPathOrNothing)
{
    Launches launches;
    // The "." and the empty last part give a path like "parent/./Exports/", which must be stored
    // as plain "parent/Exports".
    rememberDefaultFolder(launches.store, launches.parent / "." / "Exports" / "", launches.services);
    EXPECT_EQ(launches.store.string(pathKey), QString::fromStdString(launches.folder.string()));
    EXPECT_TRUE(launches.store.bytes(bookmarkKey));
    EXPECT_EQ(resolveDefaultFolder(launches.store, launches.services), DefaultFolderState::available(launches.folder));
    EXPECT_EQ(launches.access->balance(), 0);
    // The peak is exactly 1: remembering and resolving did open access, but never two at once.
    EXPECT_EQ(launches.access->mostOpen, 1);

    // Each refusal leaves what was stored before.
    const MemoryPreferenceStore& store = launches.store;
    // A copy of the write log, while store is a reference to the live one. Comparing the two also
    // catches a write that puts back the same value.
    const QStringList writesBefore = store.writes;
    const std::optional<QByteArray> bookmarkBefore = store.bytes(bookmarkKey);

    EXPECT_EQ(errorOf([&] { rememberDefaultFolder(launches.store, launches.root / "absent", launches.services); }),
              "permissionDenied: A bookmark could not be created for the selected location.");
    launches.refuseVolume();
    // "Other" really exists, so the volume is the only reason left to refuse it.
    fs::create_directory(launches.root / "Other");
    EXPECT_EQ(errorOf([&] { rememberDefaultFolder(launches.store, launches.root / "Other", launches.services); }),
              "invalidRequest: " + fatRefusal() + " [issue=volumeFormat]");
    // With nullopt the volume type cannot be told. That is refused too, with its own message but
    // the same issue tag as FAT.
    launches.services.publisher = OutputPublisher(veltrane::testing::callsWithVolumeType(launches.root.path(), std::nullopt));
    EXPECT_EQ(errorOf([&] { rememberDefaultFolder(launches.store, launches.root / "Other", launches.services); }),
              "invalidRequest: Veltrane could not examine the volume this folder is on. Choose another folder. "
              "[issue=volumeFormat]");

    // After three refusals the log, bookmark and path are still those of "Exports", and no access
    // is left open.
    EXPECT_EQ(store.writes, writesBefore);
    EXPECT_EQ(store.bytes(bookmarkKey), bookmarkBefore);
    EXPECT_EQ(store.string(pathKey), QString::fromStdString(launches.folder.string()));
    EXPECT_EQ(launches.access->balance(), 0);
}

TEST(DefaultFolderState, RememberingAFolderTheUserCannotReachStoresNothing)
{
    Launches launches;
    fs::create_directories(launches.root / "locked" / "Exports");
    // Others may pass through the temporary root but not through "locked", so it is "locked" that
    // stops the other user on the way to "Exports".
    fs::permissions(launches.root.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(launches.root / "locked", fs::perms::owner_all);
    // Root would see through the permission bits, so the attempt runs as another user.
    const auto outcome = veltrane::testing::runUnprivileged([&] {
        MemoryPreferenceStore store;
        const auto access = std::make_shared<CountingAccess>();
        const std::string error = errorOf([&] {
            rememberDefaultFolder(store, launches.root / "locked" / "Exports", DefaultFolderServices{OutputPublisher(), access});
        });
        // One string carries the error, the number of stored keys and the open accesses back, so
        // all three are checked in a single comparison.
        return error + " | keys " + std::to_string(store.keys().size()) + " | balance " +
               std::to_string(access->balance());
    });
    // No output means the attempt could not be run as another user here, so the test is skipped
    // with the reason and does not fail.
    if (!outcome.output)
        GTEST_SKIP() << outcome.notRun;
    EXPECT_EQ(*outcome.output,
              "permissionDenied: A bookmark could not be created for the selected location. | keys 0 | balance 0");
}

// Each case is an object with one key. The unavailable message sits under "_0", the folder is a
// file URL with its space written as %20, and movedFrom is a plain path that is left out when
// there was no move.
TEST(DefaultFolderState, ItsJsonFormNamesTheCase)
{
    EXPECT_EQ(DefaultFolderState::notSet().toJson(), Json::parse(R"({"notSet": {}})"));
    EXPECT_EQ(DefaultFolderState::unavailable("Gone.").toJson(), Json::parse(R"({"unavailable": {"_0": "Gone."}})"));
    EXPECT_EQ(DefaultFolderState::available("/home/ada/My Exports").toJson(),
              Json::parse(R"({"available": {"url": "file:///home/ada/My%20Exports"}})"));
    EXPECT_EQ(DefaultFolderState::available("/b", "/a").toJson(),
              Json::parse(R"({"available": {"url": "file:///b", "movedFrom": "/a"}})"));
}
