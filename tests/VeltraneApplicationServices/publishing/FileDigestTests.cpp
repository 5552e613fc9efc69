/*
 * Checks the SHA-256 of files and byte buffers against the sha256sum tool, the errors for paths
 * that cannot be read, and the comparison of file identities. Random contents are written to a
 * temporary folder, then hashed from disk and from memory. Errors are turned into text by
 * describe(), which also lets the unprivileged run hand back its outcome as a string. Tests that
 * need the tool or another user are skipped where these are not to be had.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/publishing/FileIdentity.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::TemporaryDirectory;

namespace {

// Gives an empty string when the command cannot be started or prints nothing, which then fails the
// comparison with a real digest.
std::string sha256sum(const std::filesystem::path& file)
{
    std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    // The tool prints the 64 hex digits first and the file name after them, so a long path cut off
    // by the buffer does no harm.
    return read ? std::string(line, 64) : std::string();
}

// The same seed gives the same bytes on each run, so a failure can be repeated. The cast keeps the
// low eight bits of each number.
std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Returns "no error" when nothing is thrown, so a missing refusal shows up as a readable mismatch.
std::string describe(const std::function<void()>& action)
{
    try {
        action();
        return "no error";
    } catch (const EngineError& error) {
        return error.description();
    }
}

constexpr std::size_t mebibyte = 1 << 20;

} // namespace

TEST(FileDigest, FileAndBytesAgreeWithSha256sumAcrossBlockBoundaries)
{
    if (!veltrane::testing::toolAvailable("sha256sum"))
        GTEST_SKIP() << "sha256sum is not installed";
    TemporaryDirectory folder;
    // The sizes lie one byte below, at and above 1 MiB (1048576 bytes), and the last ends in a
    // partial block of 17 bytes after three full ones.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, mebibyte - 1, mebibyte, mebibyte + 1, 3 * mebibyte + 17}) {
        SCOPED_TRACE(size);
        const auto bytes = randomBytes(size, static_cast<unsigned>(size));
        const auto file = folder / ("sample-" + std::to_string(size));
        veltrane::testing::writeFile(file, std::string(bytes.begin(), bytes.end()));
        const std::string fromFile = fileDigest::sha256(file);
        EXPECT_EQ(fromFile, sha256sum(file));
        EXPECT_EQ(fileDigest::sha256(bytes), fromFile);
        EXPECT_EQ(fromFile.size(), 64u);
        EXPECT_EQ(fromFile.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(fileDigest::sha256(std::span<const std::uint8_t>{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileDigest, OnlyRegularFilesAreRead)
{
    TemporaryDirectory folder;
    // Must succeed: without the FIFO the path would simply be missing and would give the same
    // error for another reason.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::string cannotRead = "invalidInput: File cannot be read.";
    // A FIFO without a writer would block a plain open for ever; a device would never end.
    for (const std::filesystem::path& path :
         {folder / "missing", folder.path(), folder / "pipe", std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(describe([&] { (void)fileDigest::sha256(path); }), cannotRead);
    }
}

TEST(FileDigest, UnreadableFileIsPermissionDenied)
{
    TemporaryDirectory folder;
    // The unprivileged user must own the folder to create a file in it. Another user is needed
    // because root can read a file whatever its mode.
    ASSERT_EQ(::chown(folder.path().c_str(), veltrane::testing::unprivilegedUser, veltrane::testing::unprivilegedUser),
              0);
    const auto outcome = veltrane::testing::runUnprivileged([&] {
        const auto file = folder / "private.jpg";
        veltrane::testing::writeFile(file, "bytes");
        ::chmod(file.c_str(), 0);
        // Mode 0 denies reading even to the file's owner, so this open fails for the user who has
        // just written it.
        return describe([&] { (void)fileDigest::sha256(file); });
    });
    if (!outcome.output)
        GTEST_SKIP() << outcome.notRun;
    EXPECT_EQ(*outcome.output, "permissionDenied: File cannot be read: permission denied.");
}

TEST(FileIdentity, EqualOnlyWhenDeviceAndInodeAreEqual)
{
    EXPECT_EQ((FileIdentity{3, 42}), (FileIdentity{3, 42}));
    EXPECT_NE((FileIdentity{3, 42}), (FileIdentity{4, 42}));
    EXPECT_NE((FileIdentity{3, 42}), (FileIdentity{3, 43}));
    // Linux device numbers are 64-bit; the top bit survives the signed field.
    struct ::stat status { };
    // Setting all the bits gives the largest device number, which reads as -1 in the signed field.
    status.st_dev = ~dev_t{0};
    status.st_ino = 7;
    EXPECT_EQ(FileIdentity::of(status), (FileIdentity{-1, 7}));
}
