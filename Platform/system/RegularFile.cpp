/*
 * Opens a path, refuses whatever is not a regular file, and reads it in blocks, hashing on the way
 * if asked. Sequential reads go through readOnce(), which moves the file position and feeds the
 * digest; readAt() does neither. The digest therefore covers only what was read in sequence since
 * opening, which is why readWhole() and sha256Of() read to the end before they take it.
 */
#include "Platform/system/RegularFile.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "Platform/system/MemoryBacking.h"

namespace veltrane::platform {

namespace {

// Large enough that a big file costs few system calls, small enough that a
// caller's check between blocks comes often.
constexpr std::size_t readBlock = std::size_t{1} << 20;

} // namespace

RegularFile::RegularFile(const std::filesystem::path& path, Digest digest, std::shared_ptr<FileSystemCalls> calls)
    : calls_(std::move(calls)), path_(path)
{
    descriptor_ = calls_->open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor_ < 0)
        fail(Failure::Reason::cannotOpen, errno, "open");
    if (calls_->fstat(descriptor_, &status_) != 0) {
        // Saved first, as close may overwrite errno. The descriptor is closed by hand because a
        // constructor that throws never reaches its destructor.
        const int error = errno;
        calls_->close(descriptor_);
        descriptor_ = -1;
        fail(Failure::Reason::cannotOpen, error, "stat");
    }
    if (!S_ISREG(status_.st_mode)) {
        calls_->close(descriptor_);
        descriptor_ = -1;
        fail(Failure::Reason::notRegular, S_ISDIR(status_.st_mode) ? EISDIR : EINVAL, "not a regular file:");
    }
    ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Whether sha_ holds a value is what switches hashing on in readOnce().
    if (digest == Digest::sha256)
        sha_.emplace();
}

RegularFile::~RegularFile()
{
    if (descriptor_ >= 0)
        calls_->close(descriptor_);
}

void RegularFile::fail(Failure::Reason reason, int errnoValue, const char* action) const
{
    throw Failure(reason, errnoValue, std::string(action) + " " + path_.string() + ": " + std::strerror(errnoValue));
}

std::size_t RegularFile::readOnce(std::uint8_t* into, std::size_t count)
{
    // Repeats only when a signal interrupted the call before any byte arrived. The result may be
    // shorter than count, and 0 means the end of the file.
    for (;;) {
        const ssize_t got = calls_->read(descriptor_, into, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(Failure::Reason::cannotRead, errno, "read");
        if (sha_)
            sha_->update(std::span<const std::uint8_t>(into, static_cast<std::size_t>(got)));
        return static_cast<std::size_t>(got);
    }
}

std::size_t RegularFile::read(std::uint8_t* into, std::size_t count)
{
    // One system call may deliver less than was asked: for a count of 100, reads of 60 and 40
    // bytes take two rounds. Only a read of 0 bytes ends the loop early.
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = readOnce(into + done, count - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::size_t RegularFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        // off_t is signed, so a larger offset would not survive the cast below; it is treated as
        // lying past the end of the file.
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            break;
        const ssize_t got = calls_->pread(descriptor_, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(Failure::Reason::cannotRead, errno, "read");
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void RegularFile::readRestInto(std::vector<std::uint8_t>& bytes, std::size_t limit, const BetweenBlocks& betweenBlocks)
{
    const auto stated = static_cast<std::uint64_t>(std::max<off_t>(status_.st_size, 0));
    // Checking the bytes already held as well keeps filled at or below limit from here on, so that
    // limit - filled further down cannot wrap around.
    if (stated > limit || bytes.size() > limit)
        fail(Failure::Reason::tooLarge, EFBIG, "too large:");
    std::size_t filled = bytes.size();
    const auto expected = static_cast<std::size_t>(stated);
    // The stated length counts from the start of the file, so a vector that already holds the part
    // read earlier grows to the whole length, not by it.
    if (expected > filled) {
        bytes.reserve(expected);
        // Comes before resize, which writes zeros over the new bytes and would otherwise touch the
        // pages one by one.
        populateForWriting(bytes.data(), bytes.capacity());
        bytes.resize(expected);
    }
    // Past the stated length only a small buffer is offered, so the end of the
    // file costs no reallocation.
    std::array<std::uint8_t, std::size_t{1} << 16> beyond;
    for (;;) {
        if (betweenBlocks)
            betweenBlocks();
        // With 3 MiB stated, up to 1 MiB at a time goes straight into the vector. Once that is
        // full, reads go to the small buffer, where the first one normally returns 0 and ends the
        // loop.
        const bool within = filled < bytes.size();
        std::uint8_t* into = within ? bytes.data() + filled : beyond.data();
        const std::size_t want = within ? std::min(readBlock, bytes.size() - filled) : beyond.size();
        const std::size_t got = readOnce(into, want);
        if (got == 0)
            break;
        if (!within) {
            // With a limit of 100 and 90 bytes held, a read of 20 is refused because only 10 fit.
            // Subtracting, rather than adding got to filled, avoids overflow when the limit is
            // SIZE_MAX.
            if (got > limit - filled) {
                bytes.resize(filled);
                fail(Failure::Reason::tooLarge, EFBIG, "too large:");
            }
            bytes.insert(bytes.end(), beyond.begin(), beyond.begin() + static_cast<std::ptrdiff_t>(got));
        }
        filled += got;
    }
    // Cuts off the zeros left by the earlier resize when the file ended before its stated length.
    bytes.resize(filled);
}

void RegularFile::skipRest(const BetweenBlocks& betweenBlocks)
{
    // Left uninitialised, since only the bytes a read has filled are ever hashed.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(readBlock);
    for (;;) {
        if (betweenBlocks)
            betweenBlocks();
        if (readOnce(buffer.get(), readBlock) == 0)
            return;
    }
}

void RegularFile::forgetCachedPages() noexcept { ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_DONTNEED); }

std::string RegularFile::sha256()
{
    if (!sha_)
        throw PlatformError(PlatformError::Kind::invalidArgument, "the file was opened without a digest");
    std::string hex = sha_->finishHex();
    // A second call then throws, and anything read later is no longer hashed.
    sha_.reset();
    return hex;
}

RegularFile::Contents RegularFile::readWhole(const std::filesystem::path& path, std::size_t limit, Digest digest,
                                             std::shared_ptr<FileSystemCalls> calls)
{
    RegularFile file(path, digest, std::move(calls));
    Contents contents;
    contents.bytes = std::make_shared<std::vector<std::uint8_t>>();
    file.readRestInto(*contents.bytes, limit);
    if (digest == Digest::sha256)
        contents.sha256 = file.sha256();
    // Taken when the file was opened, so its st_size can differ from the number of bytes read if
    // the file changed meanwhile.
    contents.status = file.status();
    return contents;
}

std::string RegularFile::sha256Of(const std::filesystem::path& path, std::shared_ptr<FileSystemCalls> calls)
{
    RegularFile file(path, Digest::sha256, std::move(calls));
    file.skipRest();
    return file.sha256();
}

} // namespace veltrane::platform
