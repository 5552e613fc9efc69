#pragma once
// One way to read a user's file. The path may name anything by now: a FIFO
// whose open would wait for a writer, a device that never ends, a folder, a
// socket. So the file is opened without blocking (and never as a controlling
// terminal), and anything fstat does not call a regular file is refused before
// a byte is read. What is read may be hashed as it arrives, so a digest never
// needs a second pass, and kept whole within a limit or let go.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/system/FileSystemCalls.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/Sha256.h"

namespace veltrane::platform {

class RegularFile {
public:
    // Every refusal of a file. A PlatformError of kind ioFailure whose errnoValue
    // is the system's reason: EISDIR for a folder and EINVAL for anything else
    // that is not a regular file, EFBIG for a file beyond the caller's limit.
    class Failure : public PlatformError {
    public:
        enum class Reason {
            cannotOpen, // open or fstat failed
            notRegular, // a folder, FIFO, device or socket
            cannotRead, // read failed
            tooLarge,   // more bytes than the caller's limit
        };
        Failure(Reason reason, int errnoValue, const std::string& what)
            : PlatformError(Kind::ioFailure, what, errnoValue), reason_(reason)
        {
        }
        Reason reason() const noexcept { return reason_; }

    private:
        Reason reason_;
    };

    enum class Digest { none, sha256 };

    // A file read whole.
    struct Contents {
        std::shared_ptr<std::vector<std::uint8_t>> bytes;
        // The SHA-256 of the bytes in lower-case hexadecimal; empty unless asked for.
        std::string sha256;
        // The status of the file that was read, taken from its open descriptor.
        struct ::stat status { };
    };

    // Called before every block read, so that a caller can stop a long read by throwing.
    using BetweenBlocks = std::function<void()>;

    static constexpr std::size_t noLimit = SIZE_MAX;

    // Opens path and checks what it is; throws Failure (cannotOpen, notRegular).
    explicit RegularFile(const std::filesystem::path& path, Digest digest = Digest::none,
                         std::shared_ptr<FileSystemCalls> calls = FileSystemCalls::system());
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    const struct ::stat& status() const noexcept { return status_; }

    // Up to count bytes; fewer only where the file ends. Throws Failure(cannotRead).
    std::size_t read(std::uint8_t* into, std::size_t count);
    // Up to count bytes from offset, wherever the reading stands; fewer only where
    // the file ends. Not hashed, and the sequential reading is not moved. Throws
    // Failure(cannotRead).
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count);

    // The rest of the file appended to bytes. The buffer is sized once from the
    // file's stated length and backed in one call rather than a fault per page;
    // the length is a hint only, as the file may shrink or grow while it is read.
    // Throws Failure(tooLarge) once bytes would hold more than limit bytes (at
    // once when the stated length is already beyond it); std::bad_alloc passes through.
    void readRestInto(std::vector<std::uint8_t>& bytes, std::size_t limit = noLimit,
                      const BetweenBlocks& betweenBlocks = {});

    // The rest of the file read, hashed if asked for, and let go.
    void skipRest(const BetweenBlocks& betweenBlocks = {});
    // Asks the kernel to drop the file's cached pages: a large file read once
    // for its digest would otherwise stay charged to the process's memory
    // cgroup as page cache, which the memory budget counts as taken.
    void forgetCachedPages() noexcept;

    // The SHA-256 of every byte read so far, as lower-case hexadecimal; only for
    // a file opened with Digest::sha256, and only once.
    std::string sha256();

    // The whole file.
    static Contents readWhole(const std::filesystem::path& path, std::size_t limit = noLimit,
                              Digest digest = Digest::none,
                              std::shared_ptr<FileSystemCalls> calls = FileSystemCalls::system());
    // The SHA-256 of the whole file, its bytes read and let go.
    static std::string sha256Of(const std::filesystem::path& path,
                                std::shared_ptr<FileSystemCalls> calls = FileSystemCalls::system());

private:
    [[noreturn]] void fail(Failure::Reason reason, int errnoValue, const char* action) const;
    std::size_t readOnce(std::uint8_t* into, std::size_t count);

    std::shared_ptr<FileSystemCalls> calls_;
    std::filesystem::path path_;
    int descriptor_ = -1;
    struct ::stat status_ { };
    std::optional<Sha256> sha_;
};

} // namespace veltrane::platform
