/*
 * Checks the sweep that deletes leftover staging files from an output folder, and the naming rule
 * that decides which files it may touch. The sweep tests build a real temporary folder, backdate
 * its files relative to one fixed `now`, run `removeStaleStagingFiles` with a limit of an hour,
 * then compare the returned count with what is left on disk. Failures come either from
 * `ScriptedCalls`, which makes chosen system calls fail, or from real folder permissions under an
 * unprivileged user. The last test needs no files and checks the name functions directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "tests/VeltraneApplicationServices/publishing/PublisherTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::ScriptedCalls;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// In seconds; serves both as the sweep's age limit and as the unit for the ages given to files.
constexpr double hour = 3600;
const std::string uuid = "0F3C2A10-7B4D-4E8F-9A61-2C5D8E7F1B03";
const std::string stagingName = ".veltrane-staging-" + uuid;

// Sets the modification time (of the link itself, for a link) to now minus ageSeconds.
void age(const fs::path& path, Clock::time_point now, std::chrono::nanoseconds ageSeconds)
{
    // Split below into whole seconds and the remainder, as timespec wants: 1'500'000'000 ns
    // becomes 1 s and 500'000'000 ns.
    const auto modified = std::chrono::duration_cast<std::chrono::nanoseconds>((now - ageSeconds).time_since_epoch());
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(modified.count() / 1'000'000'000), static_cast<long>(modified.count() % 1'000'000'000)}};
    // A fatal assertion in a helper returns only from the helper, so the calling test carries on
    // after recording the failure.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Converts through a double so that ages can be negative: -60 gives a modification time one minute
// after `now`.
std::chrono::nanoseconds seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

} // namespace

TEST(StagingSweep, RemovesOnlyStaleRegularFilesOfTheStagingShape)
{
    TemporaryDirectory folder;
    TemporaryDirectory elsewhere;
    // Setting the ages and sweeping must use the same instant, otherwise the row aged exactly one
    // hour would drift past the limit and be removed.
    const auto now = Clock::now();
    fs::create_directories(folder / "sub" / "deeper");

    struct Row {
        fs::path path;
        double ageSeconds;
        bool removed;
    };
    const Row files[] = {
        {folder / (stagingName + ".jpg"), hour + 1, true},
        {folder / stagingName, hour + 1, true},                               // no extension
        {folder / (".veltrane-staging-" + uuid + ".tar.gz"), hour + 1, true}, // extension not examined
        {folder / (".veltrane-staging-..." + uuid + ".png"), hour + 1, true}, // leading full stops skipped
        {folder / ".veltrane-staging-0f3c2a10-7b4d-4e8f-9a61-2c5d8e7f1b03.webp", hour + 1, true}, // lower case
        {folder / "sub" / (stagingName + ".jpg"), 2 * hour, true},
        {folder / "sub" / "deeper" / (stagingName + ".png"), 2 * hour, true},
        {folder / ("." + stagingName), hour + 1, false}, // not the prefix
        {folder / (".veltrane-staging-" + uuid.substr(1) + ".jpg"), hour + 1, false},
        {folder / (".veltrane-staging-" + uuid + "X.jpg"), hour + 1, false},
        {folder / ".veltrane-staging-photo.jpg", hour + 1, false},
        {folder / "photo.jpg", 10 * hour, false},
        {folder / ("sub/" + stagingName + ".gif"), hour, false}, // exactly the limit stays
        {folder / ("sub/" + stagingName + ".bmp"), hour - 1, false},
        {folder / ("sub/" + stagingName + ".tif"), -60, false}, // modified in the future
        {elsewhere / (stagingName + ".jpg"), 2 * hour, false},  // reached only through a link
    };
    for (const Row& row : files) {
        // Writing comes first because it resets the modification time that `age` then sets.
        writeFile(row.path, "staged");
        age(row.path, now, seconds(row.ageSeconds));
    }
    // A folder and links that have the staging shape stay; a link is never followed.
    fs::create_directory(folder / (stagingName + ".dir"));
    writeFile(folder / (stagingName + ".dir") / (stagingName + ".jpg"), "inside");
    age(folder / (stagingName + ".dir") / (stagingName + ".jpg"), now, seconds(2 * hour));
    // Aged after the file inside it was created, since adding an entry updates a folder's own
    // modification time.
    age(folder / (stagingName + ".dir"), now, seconds(2 * hour));
    fs::create_symlink(folder / "photo.jpg", folder / (stagingName + ".link.jpg"));
    age(folder / (stagingName + ".link.jpg"), now, seconds(2 * hour));
    fs::create_directory_symlink(elsewhere.path(), folder / "sub" / "linked-folder");
    ASSERT_EQ(::mkfifo((folder / (stagingName + ".fifo")).c_str(), 0600), 0);
    age(folder / (stagingName + ".fifo"), now, seconds(2 * hour));

    // Seven rows are marked removed, and the eighth is the stale file inside the folder that
    // itself has the staging shape.
    EXPECT_EQ(OutputPublisher().removeStaleStagingFiles(folder.path(), now, hour), 8);
    // `symlink_status` looks at the entry itself, without following a link.
    for (const Row& row : files)
        EXPECT_EQ(fs::exists(fs::symlink_status(row.path)), !row.removed) << row.path;
    EXPECT_TRUE(fs::is_directory(folder / (stagingName + ".dir")));
    EXPECT_FALSE(fs::exists(folder / (stagingName + ".dir") / (stagingName + ".jpg"))) << "inside it is swept";
    EXPECT_TRUE(fs::is_symlink(folder / (stagingName + ".link.jpg")));
    EXPECT_TRUE(fs::exists(folder / (stagingName + ".fifo")));
}

// Six stale files, three in each folder. The scripted failures match on the bare name, so they hit
// both folders: `.b` cannot be unlinked, `.c` cannot be examined, and only the two `.a` files
// count.
TEST(StagingSweep, CountsOnlyTheRemovalsThatSucceeded)
{
    TemporaryDirectory folder;
    const auto now = Clock::now();
    fs::create_directory(folder / "sub");
    for (const char* extension : {".a", ".b", ".c"}) {
        writeFile(folder / (stagingName + extension), "x");
        age(folder / (stagingName + extension), now, seconds(2 * hour));
        writeFile(folder / "sub" / (stagingName + extension), "x");
        age(folder / "sub" / (stagingName + extension), now, seconds(2 * hour));
    }
    // Shared with the publisher, so the test can still read the descriptor counts after the
    // temporary publisher is gone.
    auto calls = std::make_shared<ScriptedCalls>();
    calls->fail("unlinkat", EBUSY, stagingName + ".b");
    calls->fail("fstatat", EIO, stagingName + ".c");
    EXPECT_EQ(OutputPublisher(calls).removeStaleStagingFiles(folder.path(), now, hour), 2);
    for (const fs::path& inside : {folder.path(), folder / "sub"}) {
        EXPECT_FALSE(fs::exists(inside / (stagingName + ".a")));
        EXPECT_TRUE(fs::exists(inside / (stagingName + ".b")));
        EXPECT_TRUE(fs::exists(inside / (stagingName + ".c")));
    }
    // Only successful opens are counted, so a descriptor left open on a failure path would make
    // the two differ.
    EXPECT_EQ(calls->opened(), calls->closed());

    // A missing folder yields 0 rather than an error.
    EXPECT_EQ(OutputPublisher().removeStaleStagingFiles(folder / "missing", now, hour), 0);
    auto unreadable = std::make_shared<ScriptedCalls>();
    // Four stale files still remain here, so the 0 comes from the failed listing and not from an
    // empty folder.
    unreadable->fail("readDirectory", EIO);
    EXPECT_EQ(OutputPublisher(unreadable).removeStaleStagingFiles(folder.path(), now, hour), 0);
    EXPECT_EQ(unreadable->opened(), unreadable->closed());
}

TEST(StagingSweep, AFileWithoutPermissionToRemoveIsSkipped)
{
    TemporaryDirectory folder;
    const auto now = Clock::now();
    fs::create_directory(folder / "locked");
    for (const fs::path& path : {folder / (stagingName + ".jpg"), folder / "locked" / (stagingName + ".jpg")}) {
        writeFile(path, "x");
        age(path, now, seconds(2 * hour));
    }
    // Removing a file needs write permission on its folder, not on the file, so handing over the
    // top folder is enough to make its file removable.
    ASSERT_EQ(::chown(folder.path().c_str(), veltrane::testing::unprivilegedUser, veltrane::testing::unprivilegedUser),
              0);
    ASSERT_EQ(::chmod((folder / "locked").c_str(), 0755), 0); // root's folder: others may look, not remove
    // The count travels back as text, hence the comparison with "1" below.
    const auto outcome = veltrane::testing::runUnprivileged(
        [&] { return std::to_string(OutputPublisher().removeStaleStagingFiles(folder.path(), now, hour)); });
    // No output means the sweep was not run, so the test is skipped with the given reason instead
    // of failing.
    if (!outcome.output)
        GTEST_SKIP() << outcome.notRun;
    EXPECT_EQ(*outcome.output, "1");
    EXPECT_FALSE(fs::exists(folder / (stagingName + ".jpg")));
    EXPECT_TRUE(fs::exists(folder / "locked" / (stagingName + ".jpg")));
}

// The prefix is matched case-sensitively and a UUID must follow it; stops alone do not count. When
// a name is built, only the last extension is kept, with its case: `archive.tar.GZ` gives `.GZ`. A
// leading stop or a trailing one gives no extension.
TEST(StagingSweep, StagingShape)
{
    EXPECT_TRUE(OutputPublisher::hasStagingShape(stagingName));
    EXPECT_TRUE(OutputPublisher::hasStagingShape(stagingName + "."));
    EXPECT_FALSE(OutputPublisher::hasStagingShape(".veltrane-staging-"));
    EXPECT_FALSE(OutputPublisher::hasStagingShape(".veltrane-staging-..."));
    EXPECT_FALSE(OutputPublisher::hasStagingShape(".Veltrane-staging-" + uuid));
    EXPECT_EQ(OutputPublisher::stagingName("photo.jpg", *platform::Uuid::parse(uuid)), stagingName + ".jpg");
    EXPECT_EQ(OutputPublisher::stagingName("archive.tar.GZ", *platform::Uuid::parse(uuid)), stagingName + ".GZ");
    EXPECT_EQ(OutputPublisher::stagingName("README", *platform::Uuid::parse(uuid)), stagingName);
    EXPECT_EQ(OutputPublisher::stagingName(".hidden", *platform::Uuid::parse(uuid)), stagingName);
    EXPECT_EQ(OutputPublisher::stagingName("trailing.", *platform::Uuid::parse(uuid)), stagingName);
}
