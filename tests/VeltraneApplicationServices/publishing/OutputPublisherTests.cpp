/*
 * Drives the publisher from choosing a destination to the finished file. A destination checks the
 * name, the source and the volume; stage writes the bytes under a unique temporary name in the
 * destination's folder, syncs them and reads them back; publish checks that file again, gives it
 * the final name without replacing anything, and confirms the result. The system calls go through
 * a ScriptedCalls object shared by fixture and publisher, where a test can fail, hook or count
 * them, and a scripted failure lasts until it is changed. Failures are compared as text made of
 * category, message and context.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "tests/VeltraneApplicationServices/publishing/PublisherTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::errorOf;
using veltrane::testing::readFile;
using veltrane::testing::ScriptedCalls;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// The same count and seed give the same bytes on each run, so contents can be compared and a
// failure repeated. Different seeds keep files apart that must not be mistaken for each other.
std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Built from two iterators, so zero bytes in the data do not cut the string short.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Looks at the folder itself and not below it, and goes by the name's prefix alone, so a staging
// file replaced by someone else's still counts.
std::vector<std::string> stagingFilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(OutputPublisher::stagingPrefix))
            names.push_back(entry.path().filename().string());
    return names;
}

// A mount table that puts every folder on a file system of the given type.
std::string mountTableOfType(const std::string& type) { return "1 0 0:0 / / rw - " + type + " none rw\n"; }

// One place to run the fixture's tests in; SetUp skips the test when the folder cannot be used or
// is on another type than the one required.
struct Volume {
    const char* label;
    const char* base;
    // The type the folder must be on for the case to mean anything; empty for any.
    const char* requiredType;
};

// Test names and logs show the volume's label.
void PrintTo(const Volume& volume, std::ostream* out) { *out << volume.label; }

const Volume volumes[] = {{"disk", "/var/tmp", ""}, {"tmpfs", "/dev/shm", "tmpfs"}};

} // namespace

// Each test runs on a disk file system and on tmpfs, with a source file whose
// bytes must be the same at the end, and checks that every descriptor the
// publisher opened was closed exactly once.
class OutputPublisherTest : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override
    {
        // Skipping here returns before folder_ is set, which is the case TearDown has to allow
        // for.
        if (!fs::is_directory(GetParam().base) || ::access(GetParam().base, W_OK) != 0)
            GTEST_SKIP() << GetParam().base << " is not a writable folder here";
        folder_ = std::make_unique<TemporaryDirectory>(GetParam().base);
        // A separate publisher without scripted calls reads the real mount table, and its
        // descriptors stay out of the fixture's counts.
        const auto type = OutputPublisher().volumeFormat(folder());
        ASSERT_TRUE(type);
        if (*GetParam().requiredType && *type != GetParam().requiredType)
            GTEST_SKIP() << GetParam().base << " is on " << *type;
        source = folder() / "source.jpg";
        sourceBytes = randomBytes(4096, 1);
        writeFile(source, text(sourceBytes));
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp was skipped, and then there may be no folder
        // and no source to check.
        if (!folder_)
            return;
        EXPECT_EQ(readFile(source), text(sourceBytes)) << "the source changed";
        // The test body's locals are gone by now, so destinations and staged outputs have had to
        // give back what they held. An output stored in a fixture member would still be alive here
        // and upset the count.
        EXPECT_EQ(calls->opened(), calls->closed()) << "a descriptor was not closed exactly once";
    }

    const fs::path& folder() const { return folder_->path(); }

    // Stages under a name in the test folder with folder creation turned off. The output keeps its
    // destination alive, so the caller can still reach it through destination() although the
    // pointer made here is dropped.
    std::shared_ptr<OutputPublisher::StagedOutput> staged(const std::string& name,
                                                          const std::vector<std::uint8_t>& bytes)
    {
        return publisher.stage(bytes, publisher.destination(folder() / name, source, false));
    }

    // Declared first and so destroyed last, after the publisher that works inside the folder.
    std::unique_ptr<TemporaryDirectory> folder_;
    fs::path source;
    std::vector<std::uint8_t> sourceBytes;
    // Must stay above publisher, whose initialiser uses it: members are initialised in the order
    // of declaration. The pointer is shared, so changes made by a test take effect in a publisher
    // that already exists.
    std::shared_ptr<ScriptedCalls> calls = std::make_shared<ScriptedCalls>();
    OutputPublisher publisher{calls};
};

INSTANTIATE_TEST_SUITE_P(Volumes, OutputPublisherTest, ::testing::ValuesIn(volumes),
                         [](const auto& info) { return std::string(info.param.label); });

// Destination

TEST_P(OutputPublisherTest, DestinationRefusesNamesFoldersAndTakenNames)
{
    writeFile(folder() / "taken.jpg", "existing");
    writeFile(folder() / "plain-file", "not a folder");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The link itself has to count as a taken name.
    fs::create_symlink(folder() / "nowhere", folder() / "dangling.jpg");
    fs::create_symlink(folder(), folder() / "folder-link.jpg");
    // A second name for the source's own inode. Comparing paths could not find this out; comparing
    // file identities does.
    fs::create_hard_link(source, folder() / "hard.jpg");
    fs::create_symlink(source, folder() / "soft.jpg");

    const std::string notValid = "invalidRequest: Destination file name is not valid.";
    const std::string reserved = "invalidRequest: Destination file name is reserved for staging files.";
    const std::string taken =
        "destinationConflict: A file already exists at the destination. Existing files are never replaced.";
    const std::string isSource =
        "invalidRequest: Destination resolves to the source file. Sources are never written to.";
    struct Row {
        fs::path destination;
        bool createFolder;
        std::string expected;
    };
    // The order of the checks shows in the rows. A reserved name is refused even when a folder may
    // be created, and the links to the source get the source message although their names are
    // taken too. In the last row the folder sub does not exist, so the kernel could not resolve
    // "sub/.."; the source is still recognised.
    const Row rows[] = {
        {folder() / "", false, notValid},
        {folder() / ".", false, notValid},
        {folder() / "..", false, notValid},
        {folder() / std::string("a\0b.jpg", 7), false, notValid},
        {folder() / ".veltrane-staging-", false, reserved},
        {folder() / ".veltrane-staging-anything.jpg", true, reserved},
        {folder() / "missing" / "out.jpg", false, "invalidRequest: Destination folder does not exist."},
        {folder() / "plain-file" / "out.jpg", false, "invalidRequest: Destination folder path is not a folder."},
        {folder() / "plain-file" / "sub" / "out.jpg", true, "invalidRequest: Could not create the destination folder."},
        {folder() / "taken.jpg", false, taken},
        {folder() / "dangling.jpg", false, taken},
        {folder() / "folder-link.jpg", false, taken},
        {folder() / "hard.jpg", false, isSource},
        {folder() / "soft.jpg", false, isSource},
        {source, false, isSource},
        {folder() / "sub" / ".." / "source.jpg", false, isSource},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination);
        EXPECT_EQ(errorOf([&] { (void)publisher.destination(row.destination, source, row.createFolder); }),
                  row.expected);
    }
    EXPECT_EQ(readFile(folder() / "taken.jpg"), "existing");
    // The refusals left nothing behind: no folder was made, and nothing was written through the
    // dangling link to its target.
    EXPECT_FALSE(fs::exists(folder() / "missing"));
    EXPECT_FALSE(fs::exists(folder() / "nowhere"));
}

TEST_P(OutputPublisherTest, DestinationURLsRefuseALastComponentThatIsNoSingleFileName)
{
    // Without the check, "a%2Fb.jpg" would open b.jpg in the folder a.
    fs::create_directory(folder() / "a");
    const FileURL sourceURL = FileURL::fromPath(source);
    // The folder is already percent-encoded here, so the names below are appended as URL text and
    // keep their escapes.
    const std::string base = FileURL::fromPath(folder()).text();
    for (const char* name : {"/a%2Fb.jpg", "/b%00.jpg", "/"}) {
        const FileURL url = *FileURL::fromText(base + name);
        EXPECT_EQ(errorOf([&] { (void)publisher.destination(url, sourceURL, false); }),
                  "invalidRequest: Destination file name is not valid.")
            << name;
    }
    // An escape that decodes to an ordinary character is accepted, and the file name is the
    // decoded one.
    const auto opened = publisher.destination(*FileURL::fromText(base + "/out%20put.jpg"), sourceURL, false);
    EXPECT_EQ(opened->fileName(), "out put.jpg");
    EXPECT_EQ(errorOf([&] { (void)publisher.destination(sourceURL, sourceURL, false); }),
              "invalidRequest: Destination resolves to the source file. Sources are never written to.");
}

TEST_P(OutputPublisherTest, DestinationOpensTheResolvedFolderAndCreatesMissingOnes)
{
    fs::create_directory(folder() / "real");
    fs::create_symlink(folder() / "real", folder() / "link");
    // The folder is reached through a symbolic link, but the destination reports the real folder
    // behind it.
    const auto destination = publisher.destination(folder() / "link" / "out.webp", source, false);
    EXPECT_EQ(destination->fileURL(), fs::canonical(folder()) / "real" / "out.webp");
    EXPECT_EQ(destination->fileName(), "out.webp");
    EXPECT_EQ(destination->directoryURL(), fs::canonical(folder()) / "real");
    // The word struct is needed because the function stat hides the type of the same name.
    struct ::stat status { };
    ASSERT_EQ(::stat((folder() / "real").c_str(), &status), 0);
    // The identity is that of the link's target, since stat follows links.
    EXPECT_EQ(destination->directoryIdentity(), FileIdentity::of(status));

    // A missing folder is made with its parents only when the first file is staged
    // in it: an output that fails before then leaves no empty folder behind.
    const auto created = publisher.destination(folder() / "a" / "b" / "c" / "out.png", source, true);
    EXPECT_FALSE(fs::exists(folder() / "a"));
    // No folder is open yet, and -1 says so. Code that needs the descriptor has to wait until
    // staging has made the folder.
    EXPECT_EQ(created->directoryDescriptor(), -1);
    (void)publisher.destination(folder() / "a" / "b" / "other.png", source, true);
    EXPECT_FALSE(fs::exists(folder() / "a"));
    // Staging makes a, b and c in one go; from then on the destination has a resolved path and an
    // identity.
    const auto output = publisher.stage(randomBytes(100, 3), created);
    EXPECT_TRUE(fs::is_directory(folder() / "a" / "b" / "c"));
    EXPECT_EQ(created->fileURL(), fs::canonical(folder()) / "a" / "b" / "c" / "out.png");
    struct ::stat made { };
    ASSERT_EQ(::stat((folder() / "a" / "b" / "c").c_str(), &made), 0);
    EXPECT_EQ(created->directoryIdentity(), FileIdentity::of(made));
    output->discard();
}

TEST_P(OutputPublisherTest, DestinationReportsEachFailingCallWithItsErrno)
{
    struct Row {
        const char* call;
        int errnoValue;
        fs::path destination;
        std::string expected;
    };
    // Two destinations lead to different calls: this one makes stage create a folder, while the
    // plain one below has its folder already, so opening and examining it can fail.
    const fs::path missing = folder() / "new" / "out.jpg";
    const fs::path plain = folder() / "out.jpg";
    // Failures to create the folder carry no errno in their text, the others do. They also have a
    // mapping of their own: EROFS from mkdir is an invalidRequest, while EROFS from the write
    // check on an existing folder is a permissionDenied with errno 30.
    const Row rows[] = {
        {"mkdir", ENOSPC, missing,
         "diskFull: No space left on the destination volume; could not create the destination folder."},
        {"mkdir", EDQUOT, missing,
         "diskFull: No space left on the destination volume; could not create the destination folder."},
        {"mkdir", EACCES, missing, "permissionDenied: Not permitted to create the destination folder."},
        {"mkdir", EPERM, missing, "permissionDenied: Not permitted to create the destination folder."},
        {"mkdir", EROFS, missing, "invalidRequest: Could not create the destination folder."},
        // The nearest existing folder, asked before the missing one is made at staging.
        {"faccessat", EACCES, missing, "permissionDenied: Not permitted to create the destination folder."},
        {"realpath", ELOOP, plain,
         "invalidRequest: The destination path is not usable; could not open the destination folder. [errno=40]"},
        {"open", EMFILE, plain, "internalFailure: Could not open the destination folder. [errno=24]"},
        {"fstat", EIO, plain, "internalFailure: Could not examine the destination folder. [errno=5]"},
        {"fstatat", EACCES, plain, "permissionDenied: Not permitted to examine the destination. [errno=13]"},
        {"fstatat", ENAMETOOLONG, plain,
         "invalidRequest: The destination path is not usable; could not examine the destination. [errno=36]"},
        {"faccessat", EROFS, plain, "permissionDenied: Not permitted to write to the destination folder. [errno=30]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + std::to_string(row.errnoValue));
        // A fresh script for each row, so no failure carries over to the next and the descriptors
        // are counted row by row.
        auto failing = std::make_shared<ScriptedCalls>();
        failing->fail(row.call, row.errnoValue);
        const OutputPublisher failingPublisher(failing);
        // Destination and stage run inside one check because a folder that does not exist yet is
        // created by stage; a failing mkdir would not show in destination alone.
        EXPECT_EQ(errorOf([&] {
                      (void)failingPublisher.stage(randomBytes(10, 1),
                                                   failingPublisher.destination(row.destination, source, true));
                  }),
                  row.expected);
        // Some rows fail after the folder was opened, fstat for one, and the descriptor must be
        // closed on that path as well.
        EXPECT_EQ(failing->opened(), failing->closed());
    }
}

TEST_P(OutputPublisherTest, VolumeFormatComesFromTheMountTable)
{
    const std::string refusal =
        "invalidRequest: Veltrane cannot export to this folder yet: it is on a volume format (vfat) on which "
        "Veltrane's safe publishing has not been validated. Choose a folder on a local Linux file system such as "
        "ext4, XFS or Btrfs. Images can still be read from this volume. [issue=volumeFormat, volumeFormat=vfat]";
    calls->mountTable = mountTableOfType("vfat");
    EXPECT_EQ(errorOf([&] { (void)publisher.destination(folder() / "out.jpg", source, false); }), refusal);
    // A folder that does not exist yet is judged by its nearest existing ancestor, before anything is created.
    EXPECT_EQ(errorOf([&] { (void)publisher.destination(folder() / "new" / "deeper" / "out.jpg", source, true); }),
              refusal);
    EXPECT_FALSE(fs::exists(folder() / "new"));

    // Asking for the format does not judge it: volumeFormat returns the type for a folder that
    // does not exist yet, and the refusal is left to destination.
    calls->mountTable = mountTableOfType("nfs4");
    EXPECT_EQ(publisher.volumeFormat(folder() / "new" / "deeper"), "nfs4");
    calls->mountTable = mountTableOfType("btrfs");
    EXPECT_EQ(errorOf([&] { (void)publisher.destination(folder() / "out.jpg", source, false); }), "no error");
    // With no table to look in, the format is unknown, and an unknown format refuses the
    // destination instead of letting it through.
    calls->mountTable = std::optional<std::string>();
    EXPECT_EQ(errorOf([&] { (void)publisher.destination(folder() / "out.jpg", source, false); }),
              "invalidRequest: The destination volume could not be examined. [issue=volumeFormat]");

    // The folder's own device decides when the table lists it, whatever the path says.
    struct ::stat status { };
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    // The lines follow the kernel's mountinfo layout: id, parent, major:minor, root, mount point,
    // options, a dash, then type and device. By path only the first line fits the folder and would
    // give ext4; the second line has the folder's device number but lies at /elsewhere, and its
    // exfat wins.
    calls->mountTable = "1 0 0:0 / / rw - ext4 /dev/x rw\n2 1 " + std::to_string(major(status.st_dev)) + ":" +
                        std::to_string(minor(status.st_dev)) + " / /elsewhere rw - exfat /dev/y rw\n";
    EXPECT_EQ(publisher.volumeFormat(folder()), "exfat");

    EXPECT_TRUE(OutputPublisher::supportedVolumeTypes().contains("ext4"));
    EXPECT_TRUE(OutputPublisher::supportedVolumeTypes().contains("tmpfs"));
    EXPECT_FALSE(OutputPublisher::supportedVolumeTypes().contains("vfat"));
}

// Stage

TEST_P(OutputPublisherTest, StageWritesReadsBackAndNamesTheStagingFile)
{
    const auto bytes = randomBytes(3 << 20, 2);
    const auto destination = publisher.destination(folder() / "photo.final.jpg", source, false);
    // Two outputs are staged for one destination, so their staging names must differ even though
    // the final name is the same.
    const auto first = publisher.stage(bytes, destination);
    const auto second = publisher.stage(bytes, destination);
    EXPECT_EQ(first->readBack(), bytes);
    EXPECT_NE(first->stagedName(), second->stagedName());
    for (const auto& staged : {first, second}) {
        const std::string& name = staged->stagedName();
        // The 18 characters of the prefix, 36 of the UUID and 4 of ".jpg" make 58. Only the last
        // extension of photo.final.jpg is carried over.
        ASSERT_EQ(name.size(), 18u + 36u + 4u);
        EXPECT_TRUE(name.starts_with(".veltrane-staging-"));
        EXPECT_TRUE(name.ends_with(".jpg"));
        const std::string uuid = name.substr(18, 36);
        EXPECT_TRUE(platform::Uuid::parse(uuid));
        // Digits pass as well; what is ruled out is the lower-case form of the hexadecimal
        // letters.
        EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos) << "upper case";
        EXPECT_EQ(staged->stagedURL(), destination->directoryURL() / name);
        struct ::stat status { };
        // lstat does not follow links, so a symbolic link at the staging name would not pass for
        // the file.
        ASSERT_EQ(::lstat(staged->stagedURL().c_str(), &status), 0);
        EXPECT_EQ(staged->identity(), FileIdentity::of(status));
        EXPECT_EQ(
            status.st_mode & 0777, 0644 & ~[] {
                // The mask can be read only by setting it, so it is set to 0 and put back at once.
                // With a mask of 022 the expected mode stays 0644; with 077 it is 0600. The mask
                // belongs to the whole process, so no other thread should create files meanwhile.
                const mode_t mask = ::umask(0);
                ::umask(mask);
                return mask;
            }());
    }
    // readBack is the publisher's own copy of the content; this reads the file again by its path.
    EXPECT_EQ(readFile(first->stagedURL()), text(bytes));

    // No extension, no trailing full stop.
    const auto plain = staged("README", {});
    // A name without an extension gives prefix and UUID alone, 54 characters. The empty byte list
    // also shows that nothing to write is no error.
    EXPECT_EQ(plain->stagedName().size(), 18u + 36u);
    EXPECT_TRUE(plain->readBack().empty());
    plain->discard();
    EXPECT_FALSE(fs::exists(plain->stagedURL()));
}

TEST_P(OutputPublisherTest, FreeSpaceMustCoverTheBytes)
{
    const auto bytes = randomBytes(10000, 3);
    // The two numbers are multiplied: 10 times 1000 is 10000 bytes, exactly what is needed, and
    // that is enough. Below, 9999 times 1 is one byte short.
    calls->capacity = std::pair<std::uint64_t, std::uint64_t>{10, 1000};
    EXPECT_EQ(errorOf([&] { (void)staged("exact.jpg", bytes); }), "no error");
    calls->capacity = std::pair<std::uint64_t, std::uint64_t>{9999, 1};
    EXPECT_EQ(errorOf([&] { (void)staged("short.jpg", bytes); }),
              "diskFull: The destination volume does not have enough free space. [availableBytes=9999, "
              "requiredBytes=10000]");
    // The refused output never got as far as a staging file. The accepted one is still there
    // although its object is gone: dropping a StagedOutput does not remove its file, discard does.
    EXPECT_EQ(stagingFilesIn(folder()).size(), 1u) << "only the staged exact.jpg";
    calls->capacity.reset();
    // The scripted capacity is taken back first, so that the query is made and fails. A volume
    // that cannot tell its free space is not refused for that.
    calls->fail("fstatvfs", ENOSYS);
    EXPECT_EQ(errorOf([&] { (void)staged("unknown.jpg", bytes); }), "no error") << "an unanswered query is skipped";
}

TEST_P(OutputPublisherTest, StageFailuresRemoveTheStagingFileOnceIdentified)
{
    const auto bytes = randomBytes(100000, 4);
    struct Row {
        const char* call;
        int errnoValue;
        std::string expected;
        bool stagingFileLeft;
    };
    // Each row stops staging at a later step: creating the file, examining it, writing, syncing
    // and reading back. From the moment the file's identity is known, a failure removes it before
    // the error is reported.
    const Row rows[] = {
        {"createExclusive", EEXIST,
         "destinationConflict: A file already exists; could not create the staging file. [errno=17]", false},
        {"createExclusive", EACCES, "permissionDenied: Not permitted to create the staging file. [errno=13]", false},
        // Without its identity the new empty file cannot be removed safely; the sweep takes it later.
        {"fstat", EIO, "internalFailure: Could not examine the staging file. [errno=5]", true},
        {"write", ENOSPC,
         "diskFull: No space left on the destination volume; could not write the staging file. [errno=28]", false},
        {"write", EDQUOT,
         "diskFull: No space left on the destination volume; could not write the staging file. [errno=122]", false},
        {"fsync", EIO, "internalFailure: Could not sync the staging file. [errno=5]", false},
        {"pread", EIO, "internalFailure: Could not read back the staging file. [errno=5]", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + std::to_string(row.errnoValue));
        const auto destination = publisher.destination(folder() / "out.jpg", source, false);
        // Set only now because opening the destination uses fstat too; set earlier, that row would
        // fail on the folder and not on the staging file.
        calls->fail(row.call, row.errnoValue);
        EXPECT_EQ(errorOf([&] { (void)publisher.stage(bytes, destination); }), row.expected);
        // An errno of 0 takes the failure back, so the next row can open its destination.
        calls->fail(row.call, 0);
        const auto left = stagingFilesIn(folder());
        EXPECT_EQ(left.size(), row.stagingFileLeft ? 1u : 0u);
        // A file left by one row would be counted in the next, so leftovers are removed by hand.
        for (const auto& name : left)
            fs::remove(folder() / name);
    }
    // None of the failures touched the final name.
    EXPECT_FALSE(fs::exists(folder() / "out.jpg"));
}

TEST_P(OutputPublisherTest, FoldersMadeForAnOutputThatFailsAreRemovedAgain)
{
    const auto bytes = randomBytes(50000, 7);
    // Each failure of staging, and a failure after it (the staging file
    // discarded), leaves neither the staging file nor a folder made for it.
    struct Row {
        // The call to fail, its errno and, where given, the argument it must be called with for
        // the failure to apply.
        const char* call;
        int errnoValue;
        std::optional<std::string> argument;
    };
    // The first row limits the failure to the inner folder. The outer one, made, is then created
    // before the error occurs, and has to be taken away again.
    const Row rows[] = {
        {"mkdir", ENOSPC, (folder() / "made" / "deeper").string()},
        {"createExclusive", ENOSPC, std::nullopt},
        {"write", ENOSPC, std::nullopt},
        {"fsync", EIO, std::nullopt},
        {"pread", EIO, std::nullopt},
        {"", 0, std::nullopt}, // staged, then discarded by a later failure
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        {
            // The inner block matters: destination and output must both be released before the
            // folder is checked, since the folder may stay for as long as something could still
            // publish into it.
            const auto destination = publisher.destination(folder() / "made" / "deeper" / "out.jpg", source, true);
            if (*row.call)
                calls->fail(row.call, row.errnoValue, row.argument);
            std::shared_ptr<OutputPublisher::StagedOutput> staged;
            const std::string error = errorOf([&] { staged = publisher.stage(bytes, destination); });
            calls->fail(row.call, 0);
            // An error is expected exactly when the row scripts a failing call; the last row must
            // stage without one.
            EXPECT_EQ(error == "no error", !*row.call) << error;
            if (staged)
                staged->discard();
        }
        EXPECT_FALSE(fs::exists(folder() / "made"));
    }

    // Outputs staging into the same made folder: it stays while any of them may
    // still publish into it, goes when the last one fails, and stays with what
    // was published.
    for (const bool publishes : {false, true}) {
        SCOPED_TRACE(publishes ? "one publishes" : "both fail");
        {
            auto first = publisher.destination(folder() / "shared" / "a.jpg", source, true);
            auto stagedFirst = publisher.stage(bytes, first);
            // Folder creation is off here because staging the first output has already made
            // shared. This destination still counts as a user of the folder.
            const auto second = publisher.destination(folder() / "shared" / "b.jpg", source, false);
            {
                const auto third = publisher.destination(folder() / "shared" / "c.jpg", source, false);
                // A third output fails and leaves while the first two are still in play, which
                // must not take the folder away from them.
                calls->fail("createExclusive", ENOSPC);
                EXPECT_NE(errorOf([&] { (void)publisher.stage(bytes, third); }), "no error");
                calls->fail("createExclusive", 0);
            }
            stagedFirst->discard();
            // Both handles have to go, because a staged output keeps its destination alive. After
            // this the second destination is the only one left that uses the folder.
            stagedFirst.reset();
            first.reset();
            EXPECT_TRUE(fs::is_directory(folder() / "shared")) << "the second output may still stage into it";
            const auto stagedSecond = publisher.stage(bytes, second);
            if (publishes)
                (void)publisher.publish(*stagedSecond, fileDigest::sha256(bytes));
            else
                stagedSecond->discard();
        }
        // After the block nobody holds the folder: it is gone if both outputs failed, and remains
        // if b.jpg was published into it.
        EXPECT_EQ(fs::exists(folder() / "shared"), publishes);
        if (publishes) {
            EXPECT_EQ(readFile(folder() / "shared" / "b.jpg"), text(bytes));
        }
    }
    // A folder that was there before is never removed, empty or not.
    fs::create_directory(folder() / "existing");
    {
        const auto destination = publisher.destination(folder() / "existing" / "out.jpg", source, false);
        publisher.stage(bytes, destination)->discard();
    }
    EXPECT_TRUE(fs::is_directory(folder() / "existing"));
}

// On a real volume that is full: the destination's own folder, made for the
// staging file, goes again with it, whichever step ran out of room.
TEST(OutputPublisherFullVolume, AFailedStagingLeavesNoEmptyFolder)
{
    const TemporaryDirectory mountPoint("/var/tmp");
    struct Row {
        const char* label;
        std::string options;
        fs::path destination;
        std::size_t bytes;
        std::string expected;
    };
    // With nr_inodes=2 the volume's root takes one inode and the first folder the other. That
    // leaves none for the staging file in the second row, and none for Square inside Shop in the
    // third. In the last row 256k is 262144 bytes, so 100000 pass the free-space check and the
    // write is what fails.
    const Row rows[] = {
        {"no room for the bytes", "size=64k", "Instagram/out.jpg", 200000,
         "diskFull: The destination volume does not have enough free space."},
        {"no inode for the staging file", "size=1m,nr_inodes=2", "Instagram/out.jpg", 1000,
         "diskFull: No space left on the destination volume; could not create the staging file. [errno=28]"},
        {"no inode for the inner folder", "size=1m,nr_inodes=2", "Shop/Square/out.jpg", 1000,
         "diskFull: No space left on the destination volume; could not create the destination folder."},
        {"the volume fills while the bytes are written", "size=256k", "Instagram/out.jpg", 100000,
         "diskFull: No space left on the destination volume; could not write the staging file. [errno=28]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The callback hands its result back as a string, so the error and the names of leftover
        // files are packed into one text and taken apart below.
        const auto outcome = veltrane::testing::runOnSmallVolume(mountPoint.path(), row.options, [&] {
            const fs::path root = mountPoint.path();
            // A source that exists on its own and takes no room on the small volume.
            const fs::path source = "/proc/self/exe";
            auto calls = std::make_shared<ScriptedCalls>();
            // Someone else takes the rest of the volume between the free-space check and the write.
            calls->on("write", [&](std::string_view) {
                // Only the row with 100000 bytes fills the volume, and only at its first write;
                // later writes find the filler there. Returning 0 lets the real write go ahead, so
                // the error comes from the volume and not from the script.
                if (row.bytes != 100000 || fs::exists(root / "filler"))
                    return 0;
                std::ofstream filler(root / "filler", std::ios::binary);
                const std::string block(4096, 'x');
                // Writes blocks of 4096 bytes until one fails. The flush hands each block to the
                // volume at once, so a lack of room shows in the stream's state and ends the loop.
                while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
                    filler.flush();
                return 0;
            });
            const OutputPublisher publisher(calls);
            std::string error = errorOf([&] {
                (void)publisher.stage(randomBytes(row.bytes, 8), publisher.destination(root / row.destination,
                                                                                      source, true));
            });
            std::string left;
            // Goes through the volume at every depth and leaves out the filler, so empty folders
            // are found as well as staging files.
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.path().filename() != "filler")
                    left += " " + entry.path().lexically_relative(root).string();
            return error + (left.empty() ? "" : " | left:" + left);
        });
        // Having no output means the volume could not be set up here, which is no failure of the
        // publisher.
        if (!outcome.output)
            GTEST_SKIP() << "no volume of our own here: " << outcome.notRun;
        // A comparison of the beginning only, because the byte counts after the first message
        // depend on the volume. Leftovers come after the message and would slip through, so they
        // are looked for separately.
        EXPECT_TRUE(outcome.output->starts_with(row.expected)) << *outcome.output;
        EXPECT_EQ(outcome.output->find("| left:"), std::string::npos) << *outcome.output;
    }
}

TEST_P(OutputPublisherTest, StageRetriesInterruptionsAndShortWritesAndRefusesAShortReadBack)
{
    const auto bytes = randomBytes(250000, 5);
    int interruptions = 3;
    // The first three writes are interrupted with EINTR and must be repeated without losing or
    // doubling any bytes; after that the hook lets the calls through.
    calls->on("write", [&](std::string_view) { return interruptions-- > 0 ? EINTR : 0; });
    calls->on("pread", [&](std::string_view) { return interruptions-- > 0 ? EINTR : 0; });
    // No write takes more than 4093 bytes, so 250000 bytes need 62 writes: 61 full ones make
    // 249673, and 327 bytes remain. Taking the first short write for the whole would lose the
    // rest.
    calls->writeLimit = 4093;
    const auto done = staged("out.jpg", bytes);
    EXPECT_EQ(done->readBack(), bytes);
    EXPECT_EQ(readFile(done->stagedURL()), text(bytes));
    done->discard();

    // Someone truncates the staging file between the sync and the read-back.
    calls->writeLimit = 0;
    // The hook runs before the real read, so the file has 125000 bytes when it is read back and
    // ends too early. Cutting it again on further reads changes nothing.
    calls->on("pread", [&](std::string_view) {
        for (const auto& name : stagingFilesIn(folder()))
            fs::resize_file(folder() / name, bytes.size() / 2);
        return 0;
    });
    EXPECT_EQ(errorOf([&] { (void)staged("out.jpg", bytes); }),
              "verificationFailed: The staging file is shorter than the encoded output.");
    // The shortened file is still removed, since its identity does not depend on its length.
    EXPECT_TRUE(stagingFilesIn(folder()).empty());
}

// Publish

TEST_P(OutputPublisherTest, PublishRenamesExclusivelyAndConfirmsTheFile)
{
    const auto bytes = randomBytes(2 << 20, 6);
    const auto output = staged("out.jpg", bytes);
    fs::path observed;
    // The third argument is an observer that receives the final path. It runs between the rename
    // and the last check, a gap that later tests use to disturb the published file.
    const auto receipt = publisher.publish(*output, fileDigest::sha256(bytes), [&](const fs::path& url) {
        observed = url;
        EXPECT_TRUE(fs::exists(url)) << "the observer runs after the rename";
    });
    // The receipt names the method used and says whether the folder has moved since the
    // destination was opened.
    EXPECT_EQ(receipt, (OutputPublisher::Receipt{"renameat2(RENAME_NOREPLACE)", false}));
    EXPECT_EQ(observed, output->destination()->fileURL());
    EXPECT_EQ(readFile(folder() / "out.jpg"), text(bytes));
    EXPECT_TRUE(stagingFilesIn(folder()).empty());

    // Zero bytes stage and publish an empty file.
    const auto empty = staged("empty.png", {});
    EXPECT_EQ(publisher.publish(*empty, fileDigest::sha256(std::span<const std::uint8_t>{})).method,
              OutputPublisher::exclusiveRenameMethod);
    // Nothing to publish is not treated as a failure: the file exists, with a length of 0.
    EXPECT_EQ(fs::file_size(folder() / "empty.png"), 0u);
}

TEST_P(OutputPublisherTest, ChangesBetweenStageAndPublishAreRefusedWithoutTouchingAnyFile)
{
    const auto bytes = randomBytes(70000, 7);
    const std::string digest = fileDigest::sha256(bytes);

    { // An intruder takes the final name.
        // The name was free when the destination was opened, so that check passed. It is the
        // exclusive step at publishing that notices the intruder, and the message differs from the
        // one for a name taken at the start.
        const auto output = staged("intruder.jpg", bytes);
        writeFile(folder() / "intruder.jpg", "someone else's");
        EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, digest); }),
                  "destinationConflict: A file appeared at the destination during processing. Existing files are "
                  "never replaced.");
        EXPECT_EQ(readFile(folder() / "intruder.jpg"), "someone else's");
        output->discard();
    }
    { // The staging file is replaced by another with the same name.
        const auto output = staged("replaced.jpg", bytes);
        fs::remove(output->stagedURL());
        // The new file has the same name and the same bytes, so length and digest would both
        // match. The refusal has to come from the file's identity.
        writeFile(output->stagedURL(), text(bytes));
        EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, digest); }),
                  "verificationFailed: The staging file was replaced after verification; nothing was published.");
        EXPECT_FALSE(fs::exists(folder() / "replaced.jpg"));
        output->discard();
        EXPECT_TRUE(fs::exists(output->stagedURL())) << "a file that is not ours is never removed";
        // Cleaned up by hand, because discard rightly left it alone and the check at the end of
        // the test expects no staging files.
        fs::remove(output->stagedURL());
    }
    { // The staging file grows by one byte.
        const auto output = staged("grown.jpg", bytes);
        // Appending keeps the inode, so the identity still matches and the content check has to
        // find the extra byte.
        std::ofstream(output->stagedURL(), std::ios::app | std::ios::binary) << 'x';
        EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, digest); }),
                  "verificationFailed: The staging file's content changed after verification; nothing was "
                  "published.");
        EXPECT_FALSE(fs::exists(folder() / "grown.jpg"));
        output->discard();
    }
    { // One byte of the staging file changes, its length does not.
        const auto output = staged("flipped.jpg", bytes);
        {
            // Opening for reading as well as writing keeps the content; opening for writing alone
            // would empty the file. The block closes the stream, so the change has reached the
            // file before publish looks at it.
            std::fstream file(output->stagedURL(), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(bytes.size() / 2));
            // Flips the lowest bit of the byte at offset 35000. Identity and length stay the same,
            // so only the digest can tell.
            file.put(static_cast<char>(bytes[bytes.size() / 2] ^ 0x01));
        }
        EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, digest); }),
                  "verificationFailed: The staging file's content changed after verification; nothing was "
                  "published.");
        EXPECT_FALSE(fs::exists(folder() / "flipped.jpg"));
        output->discard();
    }
    { // The expected digest is not the one of the staged bytes.
        const auto output = staged("other.jpg", bytes);
        // The file is untouched here and the caller's digest is the wrong one. Publish trusts what
        // it is given as the reference, so the message is that of a changed file.
        EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, fileDigest::sha256(sourceBytes)); }),
                  "verificationFailed: The staging file's content changed after verification; nothing was "
                  "published.");
        output->discard();
    }
    EXPECT_TRUE(stagingFilesIn(folder()).empty());
}

TEST_P(OutputPublisherTest, APublishedFileThatChangesIsReportedAndLeftInPlace)
{
    const auto bytes = randomBytes(5000, 8);
    const std::string digest = fileDigest::sha256(bytes);
    {
        const auto output = staged("tampered.jpg", bytes);
        const auto error = errorOf([&] {
            (void)publisher.publish(*output, digest, [](const fs::path& url) {
                // Appends after the rename and before the last check. The output is visible under
                // its final name by then, so the error reports it and does not take it back.
                std::ofstream(url, std::ios::app | std::ios::binary) << 'x';
            });
        });
        EXPECT_EQ(error, "verificationFailed: The published file's content changed after verification. It was left "
                         "in place and must be checked. [issue=publicationUnconfirmed]");
        EXPECT_EQ(readFile(folder() / "tampered.jpg"), text(bytes) + "x");
        // The staging name went with the rename, so a late discard finds nothing under it and must
        // not go after the published file.
        output->discard();
        EXPECT_TRUE(fs::exists(folder() / "tampered.jpg")) << "a published file is never removed";
    }
    {
        const auto output = staged("swapped.jpg", bytes);
        const auto error = errorOf([&] {
            (void)publisher.publish(*output, digest, [&](const fs::path& url) {
                // The verified file moves away and another takes its name. The last check compares
                // the file at the name with the one that was staged, and finds a different
                // identity.
                fs::rename(url, folder() / "moved-away.jpg");
                writeFile(url, "swapped in");
            });
        });
        EXPECT_EQ(error, "verificationFailed: After publication the destination name no longer refers to the "
                         "verified file. The file there was left untouched. [issue=publicationUnconfirmed]");
        EXPECT_EQ(readFile(folder() / "swapped.jpg"), "swapped in");
        // The verified file itself is unharmed under its new name, for the publisher looked only
        // at the destination name.
        EXPECT_EQ(readFile(folder() / "moved-away.jpg"), text(bytes));
    }
}

TEST_P(OutputPublisherTest, ARenamedFolderStillReceivesTheOutput)
{
    fs::create_directory(folder() / "before");
    const auto bytes = randomBytes(1000, 9);
    const auto output = publisher.stage(bytes, publisher.destination(folder() / "before" / "out.jpg", source, false));
    // The path used for staging is no longer valid. Publishing still works because it goes through
    // the open folder and not through its path.
    fs::rename(folder() / "before", folder() / "after");
    const auto receipt = publisher.publish(*output, fileDigest::sha256(bytes));
    // The true in the receipt reports the move, so the caller knows that the path it asked for is
    // out of date.
    EXPECT_EQ(receipt, (OutputPublisher::Receipt{"renameat2(RENAME_NOREPLACE)", true}));
    EXPECT_EQ(readFile(folder() / "after" / "out.jpg"), text(bytes));
    EXPECT_FALSE(fs::exists(folder() / "before"));
}

// A folder held for a run of outputs: renamed, each output still goes into it,
// below it too, and says where it is now; deleted, nothing is made again at its
// path and every output is refused with the one sentence, whether the folder
// went before staging or between staging and publishing.
TEST_P(OutputPublisherTest, AHeldFolderIsFollowedWhenMovedAndNeverMadeAgainWhenDeleted)
{
    const auto bytes = randomBytes(3000, 12);
    const std::string digest = fileDigest::sha256(bytes);
    const fs::path chosen = folder() / "exports";
    const fs::path renamed = folder() / "renamed";
    const std::string gone = "invalidRequest: " + std::string(OutputPublisher::exportFolderGoneMessage);
    // The four rows combine what happens to the folder with when it happens.
    struct Row {
        const char* label;
        bool deleted;
        bool beforeStaging;
    };
    const Row rows[] = {{"renamed before staging", false, true},
                        {"renamed before publishing", false, false},
                        {"deleted before staging", true, true},
                        {"deleted before publishing", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The row before may have left folders at both paths, so each row starts without them.
        fs::remove_all(chosen);
        fs::remove_all(renamed);
        fs::create_directories(chosen / "existing");
        // Holding ties the run to this one folder, whatever stands at its path later. It gives
        // nothing when there is no such folder.
        const auto held = publisher.holdFolder(chosen);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->whereabouts(), OutputPublisher::HeldFolder::Whereabouts::inPlace);
        // A publisher bound to the held folder. Callers go on naming outputs below the chosen
        // path, and it works out where these belong in the held folder.
        const OutputPublisher within = publisher.within(held);
        // In the folder itself, in a folder below it, and in one made for its output.
        const std::vector<fs::path> relatives{"top.jpg", "existing/below.jpg", "Size 1/made.jpg"};
        // The destinations are opened before the folder is renamed or deleted, so each has to
        // notice the change on its own.
        std::vector<std::shared_ptr<OutputPublisher::Destination>> destinations;
        for (const fs::path& relative : relatives)
            destinations.push_back(within.destination(chosen / relative, source, true));
        const auto act = [&] {
            if (row.deleted)
                fs::remove_all(chosen);
            else
                fs::rename(chosen, renamed);
        };
        if (row.beforeStaging)
            act();
        // A staging error stays in its slot, because publishing is tried only for outputs that
        // were staged. Either way errors ends up with one result per output.
        std::vector<std::string> errors(relatives.size(), "no error");
        std::vector<std::shared_ptr<OutputPublisher::StagedOutput>> staged(relatives.size());
        for (std::size_t i = 0; i < relatives.size(); ++i)
            errors[i] = errorOf([&] { staged[i] = within.stage(bytes, destinations[i]); });
        if (!row.beforeStaging)
            act();
        std::vector<OutputPublisher::Receipt> receipts(relatives.size());
        for (std::size_t i = 0; i < relatives.size(); ++i)
            if (staged[i])
                errors[i] = errorOf([&] { receipts[i] = within.publish(*staged[i], digest); });

        // Size 1 may be created for an output, but only inside the held folder. With that folder
        // deleted, creating parents would bring back the chosen path, so the output is refused.
        if (row.deleted) {
            for (const std::string& error : errors)
                EXPECT_EQ(error, gone);
            EXPECT_FALSE(fs::exists(chosen)) << "a deleted folder is never made again";
            EXPECT_EQ(held->whereabouts(), OutputPublisher::HeldFolder::Whereabouts::gone);
            EXPECT_FALSE(held->currentPath());
            // Refused from the start for the outputs that come after.
            EXPECT_EQ(errorOf([&] { (void)within.destination(chosen / "later.jpg", source, true); }), gone);
            EXPECT_FALSE(fs::exists(chosen));
        } else {
            EXPECT_EQ(held->whereabouts(), OutputPublisher::HeldFolder::Whereabouts::moved);
            // ASSERT guards the dereference in the next line.
            ASSERT_TRUE(held->currentPath());
            EXPECT_EQ(*held->currentPath(), fs::canonical(renamed));
            for (std::size_t i = 0; i < relatives.size(); ++i) {
                EXPECT_EQ(errors[i], "no error");
                // The move is reported for the outputs in subfolders too, although it was a folder
                // above them that was renamed.
                EXPECT_TRUE(receipts[i].directoryMoved);
                EXPECT_EQ(readFile(renamed / relatives[i]), text(bytes));
                // Where the file is, not where it was meant to be.
                EXPECT_EQ(destinations[i]->fileURL(), fs::canonical(renamed) / relatives[i]);
            }
            EXPECT_FALSE(fs::exists(chosen)) << "the old path is never made again";
            // A new folder at the old path is not the folder held: outputs still go to the held one.
            fs::create_directory(chosen);
            EXPECT_EQ(held->whereabouts(), OutputPublisher::HeldFolder::Whereabouts::moved);
            // Named below the old path, yet Size 2 is created in the renamed folder. Going by the
            // path would have put the file into the new, unrelated folder.
            const auto later = within.destination(chosen / "Size 2" / "later.jpg", source, true);
            (void)within.publish(*within.stage(bytes, later), digest);
            EXPECT_EQ(readFile(renamed / "Size 2" / "later.jpg"), text(bytes));
            EXPECT_TRUE(fs::is_empty(chosen));
        }
    }
    // A folder that is missing, or is not a folder, is not held.
    fs::remove_all(chosen);
    EXPECT_FALSE(publisher.holdFolder(chosen));
    writeFile(chosen, "a file");
    EXPECT_FALSE(publisher.holdFolder(chosen));
}

TEST_P(OutputPublisherTest, WithoutExclusiveRenameTheOutputIsLinkedAndTheStagingNameRemoved)
{
    const auto bytes = randomBytes(30000, 10);
    const std::string digest = fileDigest::sha256(bytes);
    // These errors mean that the file system or the kernel does not offer the exclusive rename, so
    // publishing falls back to a hard link. Like the rename, linkat fails if the name exists, so
    // nothing is replaced.
    for (const int refusal : {EINVAL, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(refusal);
        const std::string name = "linked-" + std::to_string(refusal) + ".jpg";
        calls->fail("renameNoReplace", refusal);
        const auto output = staged(name, bytes);
        EXPECT_EQ(publisher.publish(*output, digest), (OutputPublisher::Receipt{"linkat+unlinkat", false}));
        EXPECT_EQ(readFile(folder() / name), text(bytes));
        EXPECT_TRUE(stagingFilesIn(folder()).empty());
        // One link left means the staging name was removed after linking; with it the count would
        // be 2.
        EXPECT_EQ(fs::hard_link_count(folder() / name), 1u);
    }

    calls->fail("renameNoReplace", EINVAL);
    // With both ways refused there is nothing left that could not replace a file, so publish gives
    // up. The error carries both numbers, 1 for EPERM from the link and 22 for EINVAL from the
    // rename.
    calls->fail("linkat", EPERM);
    auto output = staged("nowhere.jpg", bytes);
    EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, digest); }),
              "internalFailure: The destination volume supports neither exclusive rename nor hard links, so the "
              "output cannot be published safely. [linkErrno=1, renameErrno=22]");
    EXPECT_FALSE(fs::exists(folder() / "nowhere.jpg"));
    EXPECT_EQ(stagingFilesIn(folder()).size(), 1u) << "the conversion removes it, not publish";
    output->discard();

    // A file appears between the refused rename and the link.
    calls->on("linkat", [&](std::string_view name) {
        writeFile(folder() / std::string(name), "arrived first");
        return 0;
    });
    output = staged("late.jpg", bytes);
    EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, digest); }),
              "destinationConflict: A file appeared at the destination during processing. Existing files are never "
              "replaced.");
    EXPECT_EQ(readFile(folder() / "late.jpg"), "arrived first");
    output->discard();

    // EIO does not say that the rename is unsupported, so there is no fallback. Had linkat been
    // called, the hook above would have created broken.jpg and the message would be the one for a
    // conflict.
    calls->fail("renameNoReplace", EIO);
    output = staged("broken.jpg", bytes);
    EXPECT_EQ(errorOf([&] { (void)publisher.publish(*output, digest); }),
              "internalFailure: Could not publish the output. [errno=5]");
    output->discard();
    EXPECT_TRUE(stagingFilesIn(folder()).empty());
}

// The destinations are opened and the files staged while the name is still free, so none of the
// eight is refused early and the contest is decided in publish alone.
TEST_P(OutputPublisherTest, OfEightRacersForOneNameExactlyOnePublishes)
{
    constexpr int racers = 8;
    std::vector<std::shared_ptr<OutputPublisher::StagedOutput>> outputs;
    std::vector<std::string> digests;
    for (int i = 0; i < racers; ++i) {
        // Length and seed differ for each racer, 20000 bytes with seed 20 up to 20007 with seed
        // 27, so the digest of the final file tells who won.
        const auto bytes = randomBytes(20000 + i, 20 + i);
        outputs.push_back(staged("contested.jpg", bytes));
        digests.push_back(fileDigest::sha256(bytes));
    }
    std::vector<std::string> outcomes(racers);
    // Holds the threads until all eight have arrived, so that the calls to publish overlap as much
    // as possible.
    std::barrier start(racers);
    {
        // A jthread joins when it is destroyed, so at the end of this block the racers are done
        // and their outcomes can be read. Each thread writes only its own element, which needs no
        // lock.
        std::vector<std::jthread> threads;
        for (int i = 0; i < racers; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                outcomes[i] = errorOf([&] { (void)publisher.publish(*outputs[i], digests[i]); });
            });
    }
    int winner = -1;
    for (int i = 0; i < racers; ++i) {
        if (outcomes[i] == "no error") {
            // A second success would mean that one output replaced another.
            EXPECT_EQ(winner, -1) << "two racers published";
            winner = i;
        } else {
            EXPECT_EQ(outcomes[i], "destinationConflict: A file appeared at the destination during processing. "
                                   "Existing files are never replaced.");
            outputs[i]->discard();
        }
    }
    ASSERT_NE(winner, -1);
    // The file must belong to the racer that was told it had won, not just to any of them.
    EXPECT_EQ(fileDigest::sha256(folder() / "contested.jpg"), digests[winner]);
    EXPECT_TRUE(stagingFilesIn(folder()).empty());
}

TEST_P(OutputPublisherTest, RemoveStagingFileTouchesOnlyItsOwnStagingName)
{
    const auto output = staged("out.jpg", randomBytes(10, 11));
    // The destination belongs to the output, so this reference is good for as long as output
    // lives.
    const auto& destination = *output->destination();
    // Not a staging name: never removed, even with the right identity.
    fs::rename(output->stagedURL(), folder() / "renamed.jpg");
    // Name and identity must both fit. Here the file is the right one but lacks the staging
    // prefix, so it stays.
    publisher.removeStagingFile("renamed.jpg", output->identity(), destination);
    EXPECT_TRUE(fs::exists(folder() / "renamed.jpg"));
    // A staging name that is another file now.
    writeFile(output->stagedURL(), "another");
    // discard can be called again and again: it looks afresh at what is under the staging name
    // each time, and leaves it alone if it is not the staged file.
    output->discard();
    EXPECT_EQ(readFile(output->stagedURL()), "another");
    fs::remove(output->stagedURL());
    // A link at the staging name to our file is not our file.
    fs::create_symlink(folder() / "renamed.jpg", output->stagedURL());
    output->discard();
    // Following the link would lead to the staged file and a matching identity, so the check has
    // to look at the link itself.
    EXPECT_TRUE(fs::is_symlink(output->stagedURL()));
    fs::remove(output->stagedURL());
    // Back under its name it goes.
    fs::rename(folder() / "renamed.jpg", output->stagedURL());
    output->discard();
    EXPECT_FALSE(fs::exists(output->stagedURL()));
}

TEST_P(OutputPublisherTest, DigestNeedsExactlyTheExpectedLength)
{
    // One byte more than 1 MiB, 1048577 bytes, so reading in blocks of a power of two up to that
    // size leaves a single byte for the last block.
    const auto bytes = randomBytes((1 << 20) + 1, 12);
    writeFile(folder() / "sample", text(bytes));
    // Opened by the test itself and closed below, so it does not enter the counts of the scripted
    // calls.
    const int descriptor = ::open((folder() / "sample").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const auto length = static_cast<std::int64_t>(bytes.size());
    // The same descriptor serves all the calls here, because pread takes its own offset and does
    // not move the one of the file.
    EXPECT_EQ(publisher.digest(descriptor, length), fileDigest::sha256(bytes));
    // Reading just the expected bytes would not notice a longer file; the digest also has to make
    // sure that nothing follows them.
    EXPECT_EQ(publisher.digest(descriptor, length - 1), std::nullopt) << "the file is longer";
    EXPECT_EQ(publisher.digest(descriptor, length + 1), std::nullopt) << "the file is shorter";
    int interruptions = 2;
    // Two interruptions are retried and the digest comes out the same.
    calls->on("pread", [&](std::string_view) { return interruptions-- > 0 ? EINTR : 0; });
    EXPECT_EQ(publisher.digest(descriptor, length), fileDigest::sha256(bytes));
    calls->fail("pread", EIO);
    // A read error gives no digest instead of throwing, so the caller sees the same result as for
    // a wrong length.
    EXPECT_EQ(publisher.digest(descriptor, length), std::nullopt);
    ::close(descriptor);
}

// Refusals that need a process without root's privileges or a read-only mount

TEST_P(OutputPublisherTest, UnprivilegedRefusalsCarryTheirErrno)
{
    // Permission bits do not hold back root, so the refusals have to be provoked as another user.
    // That user needs the folder for its own to create something in it.
    ASSERT_EQ(::chown(folder().c_str(), veltrane::testing::unprivilegedUser, veltrane::testing::unprivilegedUser), 0);
    // The other user must be able to read the source, which it does not own.
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    const auto outcome = veltrane::testing::runUnprivileged([&] {
        // Created by the unprivileged user and then set to 0555, so even its owner may not write
        // into it.
        fs::create_directory(folder() / "locked");
        ::chmod((folder() / "locked").c_str(), 0555);
        // Without scripted calls, so the errno values come from the kernel.
        const OutputPublisher plain;
        // Two errors are joined with a line break because the callback returns one string. The
        // second names a folder that does not exist; destination judges it by locked, the nearest
        // one that does, and refuses before anything is staged.
        return errorOf([&] { (void)plain.destination(folder() / "locked" / "out.jpg", source, false); }) + "\n" +
               errorOf([&] { (void)plain.destination(folder() / "locked" / "new" / "out.jpg", source, true); });
    });
    // No output means the switch to the other user could not be made here.
    if (!outcome.output)
        GTEST_SKIP() << outcome.notRun;
    EXPECT_EQ(*outcome.output, "permissionDenied: Not permitted to write to the destination folder. [errno=13]\n"
                               "permissionDenied: Not permitted to create the destination folder.");
}

TEST_P(OutputPublisherTest, AReadOnlyMountIsRefusedAtDestination)
{
    fs::create_directory(folder() / "mounted");
    // A read-only mount refuses writing whatever the permission bits say. The errno is therefore
    // 30, EROFS, where the locked folder above gave 13, EACCES.
    const auto outcome = veltrane::testing::runWithReadOnlyFolder(folder() / "mounted", [&] {
        return errorOf([&] { (void)OutputPublisher().destination(folder() / "mounted" / "out.jpg", source, false); });
    });
    if (!outcome.output)
        GTEST_SKIP() << outcome.notRun;
    EXPECT_EQ(*outcome.output, "permissionDenied: Not permitted to write to the destination folder. [errno=30]");
}

TEST(OutputPublisherErrors, ErrnoMapping)
{
    struct Row {
        int errnoValue;
        std::string expected;
    };
    // The second argument of engineError completes the sentence, as in "Not permitted to act" or
    // "could not act". The errno chooses the category: permissions, an unusable path, a taken name
    // or a full disk; EIO fits none of these and becomes an internalFailure. The numbers in the
    // texts are those of Linux.
    const Row rows[] = {
        {EPERM, "permissionDenied: Not permitted to act. [errno=1]"},
        {EACCES, "permissionDenied: Not permitted to act. [errno=13]"},
        {EROFS, "permissionDenied: Not permitted to act. [errno=30]"},
        {ENOENT, "invalidRequest: The destination path is not usable; could not act. [errno=2]"},
        {ENOTDIR, "invalidRequest: The destination path is not usable; could not act. [errno=20]"},
        {ELOOP, "invalidRequest: The destination path is not usable; could not act. [errno=40]"},
        {ENAMETOOLONG, "invalidRequest: The destination path is not usable; could not act. [errno=36]"},
        {EILSEQ, "invalidRequest: The destination path is not usable; could not act. [errno=84]"},
        {EEXIST, "destinationConflict: A file already exists; could not act. [errno=17]"},
        {ENOSPC, "diskFull: No space left on the destination volume; could not act. [errno=28]"},
        {EDQUOT, "diskFull: No space left on the destination volume; could not act. [errno=122]"},
        {EIO, "internalFailure: Could not act. [errno=5]"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OutputPublisher::engineError(row.errnoValue, "act").description(), row.expected);
}
