/*
 * Exercises RegularFile: reading a file whole or in pieces, hashing it without keeping the bytes,
 * enforcing a size limit and reporting failures. Each test works in its own temporary folder, and
 * a thrown Failure is turned into a plain pair of reason and errno for comparison. Conditions that
 * a real file does not show on demand, such as interrupted reads or a stated size that no longer
 * holds, come from a calls object passed in, whose read and fstat can be scripted.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Platform/system/RegularFile.h"
#include "Platform/system/Sha256.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using veltrane::platform::FileSystemCalls;
using veltrane::platform::RegularFile;
using veltrane::platform::Sha256;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
using Reason = RegularFile::Failure::Reason;

// The system's calls, with read and fstat open to change.
class ScriptedCalls : public FileSystemCalls {
public:
    // Replaces the real read when set; while it is empty, reads go to the base class.
    std::function<ssize_t(int, void*, std::size_t)> onRead;
    // Edits the result of a real fstat instead of replacing it, so fields a test leaves alone,
    // such as the file type, stay true.
    std::function<void(struct ::stat&)> onStat;

    ssize_t read(int descriptor, void* bytes, std::size_t count) override
    {
        return onRead ? onRead(descriptor, bytes, count) : FileSystemCalls::read(descriptor, bytes, count);
    }
    int fstat(int descriptor, struct ::stat* status) override
    {
        const int result = FileSystemCalls::fstat(descriptor, status);
        // After a failed fstat there is no status to edit, so the hook is skipped and the error
        // result passes on unchanged.
        if (result == 0 && onStat)
            onStat(*status);
        return result;
    }
};

struct Refusal {
    Reason reason;
    int errnoValue;
};

// Runs the given call and returns why it was refused. If nothing is thrown, the test is marked as
// failed and a filler pair is returned so the caller can go on. An exception of another type is
// not caught here and reaches the caller.
Refusal refusalOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const RegularFile::Failure& failure) {
        return {failure.reason(), failure.errnoValue()};
    }
    ADD_FAILURE() << "no failure";
    return {Reason::cannotOpen, 0};
}

TEST(RegularFile, ReadsWholeWithDigestAndStatusOrHashesWithoutKeeping)
{
    TemporaryDirectory folder;
    // Larger than one read block, so the read crosses blocks.
    std::string text(3 * (1 << 20) + 17, '\0');
    // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks whose size
    // is a power of two: a block lost, repeated or swapped would change the text. The 17 extra
    // bytes make the length 3145745, which leaves a short last block.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7919 % 251);
    writeFile(folder / "photo.jpg", text);
    const std::string expected = Sha256::hex(std::string_view(text));

    const RegularFile::Contents contents =
        RegularFile::readWhole(folder / "photo.jpg", RegularFile::noLimit, RegularFile::Digest::sha256);
    EXPECT_EQ(std::string(contents.bytes->begin(), contents.bytes->end()), text);
    EXPECT_EQ(contents.sha256, expected);
    EXPECT_EQ(contents.status.st_size, static_cast<off_t>(text.size()));
    // Without a request for a digest the field stays empty.
    EXPECT_TRUE(RegularFile::readWhole(folder / "photo.jpg").sha256.empty());
    EXPECT_EQ(RegularFile::sha256Of(folder / "photo.jpg"), expected);

    // Leading bytes first, then the rest: the digest still covers the whole file.
    RegularFile file(folder / "photo.jpg", RegularFile::Digest::sha256);
    std::vector<std::uint8_t> bytes(64);
    EXPECT_EQ(file.read(bytes.data(), bytes.size()), 64u);
    // The vector arrives with 64 bytes in it and must leave with the whole file, so the rest is
    // appended after what is already there.
    file.readRestInto(bytes);
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(file.sha256(), expected);

    writeFile(folder / "empty.jpg", "");
    EXPECT_TRUE(RegularFile::readWhole(folder / "empty.jpg").bytes->empty());
    // A link to a regular file is read through.
    std::filesystem::create_symlink("photo.jpg", folder / "link.jpg");
    EXPECT_EQ(RegularFile::readWhole(folder / "link.jpg").bytes->size(), text.size());
}

// Nothing but a regular file is read, and none of these takes a noticeable time:
// a blocking open of the FIFO would wait for a writer for ever, the device never ends.
TEST(RegularFile, RefusesEverySpecialFileAtOnce)
{
    TemporaryDirectory folder;
    // Listed in the order makeSpecialFiles returns them, since the loop pairs the two lists by
    // index. The symlink loop and the socket already fail in open and carry its errno; the other
    // kinds are refused for what they are.
    const struct {
        const char* kind;
        Refusal expected;
    } cases[] = {
        {"FIFO", {Reason::notRegular, EINVAL}},    {"device", {Reason::notRegular, EINVAL}},
        {"symlink loop", {Reason::cannotOpen, ELOOP}}, {"folder", {Reason::notRegular, EISDIR}},
        {"socket", {Reason::cannotOpen, ENXIO}},
    };
    const auto files = veltrane::testing::makeSpecialFiles(folder.path());
    // Fatal on a mismatch, because a longer list of files would index past the end of cases.
    ASSERT_EQ(files.size(), std::size(cases));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].kind);
        ASSERT_EQ(files[i].kind, cases[i].kind);
        // Both ways of reading must refuse alike. The lambdas hold i by reference, which works
        // because they run within the same pass of the loop.
        for (const auto& read : std::initializer_list<std::function<void()>>{
                 [&] { (void)RegularFile::readWhole(files[i].path); },
                 [&] { (void)RegularFile::sha256Of(files[i].path); }}) {
            const auto start = std::chrono::steady_clock::now();
            const Refusal refusal = refusalOf(read);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_EQ(refusal.reason, cases[i].expected.reason);
            EXPECT_EQ(refusal.errnoValue, cases[i].expected.errnoValue);
        }
    }
    const Refusal missing = refusalOf([&] { (void)RegularFile::readWhole(folder / "missing.jpg"); });
    EXPECT_EQ(missing.reason, Reason::cannotOpen);
    EXPECT_EQ(missing.errnoValue, ENOENT);
}

TEST(RegularFile, LimitRefusesAStatedSizeAndAFileThatGrowsPastIt)
{
    TemporaryDirectory folder;
    writeFile(folder / "big.json", std::string(1000, 'x'));
    // The limit is inclusive: 1000 bytes pass a limit of 1000 and are refused at 999.
    EXPECT_EQ(RegularFile::readWhole(folder / "big.json", 1000).bytes->size(), 1000u);
    const Refusal stated = refusalOf([&] { (void)RegularFile::readWhole(folder / "big.json", 999); });
    EXPECT_EQ(stated.reason, Reason::tooLarge);
    EXPECT_EQ(stated.errnoValue, EFBIG);

    // The size fstat gave is a hint: a file that has grown since is cut at the limit.
    auto calls = std::make_shared<ScriptedCalls>();
    // The status now claims 10 bytes for a file of 1000, so a check of the stated size alone would
    // let it through a limit of 999. The bytes have to be counted as they are read.
    calls->onStat = [](struct ::stat& status) { status.st_size = 10; };
    EXPECT_EQ(RegularFile::readWhole(folder / "big.json", 1000, RegularFile::Digest::none, calls).bytes->size(),
              1000u);
    EXPECT_EQ(refusalOf([&] { (void)RegularFile::readWhole(folder / "big.json", 999, RegularFile::Digest::none, calls); })
                  .reason,
              Reason::tooLarge);
    // And one that has shrunk ends where it ends.
    calls->onStat = [](struct ::stat& status) { status.st_size = 5000; };
    // The result must have the 1000 bytes that were read, not the 5000 that were announced.
    EXPECT_EQ(RegularFile::readWhole(folder / "big.json", 5000, RegularFile::Digest::none, calls).bytes->size(),
              1000u);
}

TEST(RegularFile, RetriesInterruptedReadsAndReportsFailedOnes)
{
    TemporaryDirectory folder;
    writeFile(folder / "photo.jpg", "abcdef");
    auto calls = std::make_shared<ScriptedCalls>();
    int interruptions = 3;
    // Reports EINTR three times, then hands out the file. An interrupted read has delivered
    // nothing, so the retry must neither lose nor repeat a byte; the text and the digest would
    // show either.
    calls->onRead = [&](int descriptor, void* bytes, std::size_t count) -> ssize_t {
        if (interruptions > 0) {
            --interruptions;
            errno = EINTR;
            return -1;
        }
        // One byte at a time: every short read is taken up again.
        return ::read(descriptor, bytes, std::min<std::size_t>(count, 1));
    };
    const auto contents = RegularFile::readWhole(folder / "photo.jpg", RegularFile::noLimit,
                                                 RegularFile::Digest::sha256, calls);
    EXPECT_EQ(std::string(contents.bytes->begin(), contents.bytes->end()), "abcdef");
    EXPECT_EQ(contents.sha256, Sha256::hex(std::string_view("abcdef")));

    // Unlike EINTR, this error must end the read: the script never succeeds, so a reader that
    // tried again would loop for ever.
    calls->onRead = [](int, void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    const Refusal failed = refusalOf([&] { (void)RegularFile::sha256Of(folder / "photo.jpg", calls); });
    EXPECT_EQ(failed.reason, Reason::cannotRead);
    EXPECT_EQ(failed.errnoValue, EIO);
}

TEST(RegularFile, ACheckBetweenBlocksStopsALongRead)
{
    TemporaryDirectory folder;
    // 5 << 20 is 5242880 bytes, enough for the check to be called three times; in a much smaller
    // file the read could end before the throw.
    writeFile(folder / "photo.jpg", std::string(5 << 20, 'x'));
    RegularFile file(folder / "photo.jpg");
    std::vector<std::uint8_t> bytes;
    int blocks = 0;
    // The exception from the check must come out of readRestInto with its type intact, and the
    // count of exactly 3 shows that no further check ran after it.
    EXPECT_THROW(file.readRestInto(bytes, RegularFile::noLimit,
                                   [&] {
                                       if (++blocks == 3)
                                           throw std::runtime_error("stopped");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(blocks, 3);
}

} // namespace
